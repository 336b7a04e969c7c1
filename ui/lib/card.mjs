// What a file card shows besides its name: detail chips, icon kind, footer. No DOM access.

import { parseInvoiceAmount } from './invoice.mjs';
import { cardSizeText, confidenceText } from './format.mjs';

// entities as an object; a text that does not parse counts as no entities.
export function parseEntities(text) {
  if (typeof text !== 'string' || text === '') return {};
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function textOf(value) {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

// [{label, value}] of the chips that have a value, in card order.
export function detailChips(file) {
  const entities = parseEntities(file?.entities);
  let amount = textOf(entities.total_amount);
  let currency = textOf(entities.currency);
  if (!amount && textOf(file?.category).toLowerCase().includes('invoice')) {
    const fallback = parseInvoiceAmount(textOf(file?.summary));
    if (fallback) {
      amount = fallback.amount;
      currency = currency || textOf(fallback.currency);
    }
  }
  const firstDate = Array.isArray(entities.dates) ? textOf(entities.dates[0]).trim() : '';
  const chips = [
    { label: 'Vendor', value: textOf(entities.vendor) },
    { label: 'Amount', value: amount && currency ? `${amount} ${currency}` : amount },
    { label: 'Inv#', value: textOf(entities.invoice_number) },
    { label: 'Date', value: textOf(file?.document_date).trim() || firstDate },
  ];
  return chips.filter((chip) => chip.value !== '');
}

export function iconKind(extension) {
  const ext = textOf(extension).toLowerCase();
  if (['png', 'jpg', 'jpeg'].includes(ext)) return 'image';
  if (['pdf', 'docx', 'txt'].includes(ext)) return 'document';
  return 'generic';
}

// The footer's texts in order: size, ".EXT", confidence.
export function footerParts(file) {
  return [
    cardSizeText(file?.size_bytes),
    `.${textOf(file?.extension).toUpperCase()}`,
    confidenceText(file?.confidence),
  ];
}

export function clusterChip(file) {
  const cluster = textOf(file?.cluster);
  return cluster && cluster !== textOf(file?.category) ? cluster : '';
}
