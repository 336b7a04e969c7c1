// Tables for the page's pure helpers: sizes, colours, invoice amounts.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  cardSizeText, storageSizeText, confidenceText, displayCategoryName, plural, numberText, fileCountText, nameParts,
} from '../../ui/lib/format.mjs';
import { categoryColor, nameHash, isGreyish, tint, kPalette } from '../../ui/lib/colors.mjs';
import { parseInvoiceAmount, normalizeNumber } from '../../ui/lib/invoice.mjs';
import { detailChips, footerParts, iconKind, clusterChip } from '../../ui/lib/card.mjs';
import { trimApiKey } from '../../ui/lib/api_key.mjs';

test('size texts of the card and of the storage figures', () => {
  const cases = [
    [cardSizeText, 0, '0 B'], [cardSizeText, 1023, '1023 B'], [cardSizeText, 1024, '1.0 KB'],
    [cardSizeText, 1536, '1.5 KB'], [cardSizeText, 1048575, '1024.0 KB'], [cardSizeText, 1048576, '1.0 MB'],
    [cardSizeText, 5 * 1024 ** 3, '5120.0 MB'],
    [storageSizeText, undefined, '0 B'], [storageSizeText, 0, '0 B'], [storageSizeText, -5, '0 B'],
    [storageSizeText, 1, '1 B'], [storageSizeText, 1023, '1023 B'], [storageSizeText, 1024, '1.0 KB'],
    [storageSizeText, 150 * 1024, '150 KB'], [storageSizeText, 99.94 * 1024, '99.9 KB'],
    [storageSizeText, 1048576, '1.0 MB'], [storageSizeText, 1024 ** 3, '1.0 GB'],
    [storageSizeText, 1024 ** 4, '1.0 TB'], [storageSizeText, 2048 * 1024 ** 4, '2048 TB'],
  ];
  for (const [fn, input, expected] of cases) {
    assert.equal(fn(input), expected, `${fn.name}(${input})`);
  }
});

test('confidence, plural and display names', () => {
  assert.equal(confidenceText(0.876), '88% confident');
  assert.equal(confidenceText(1), '100% confident');
  assert.equal(confidenceText(0), 'Unclassified');
  assert.equal(confidenceText(undefined), 'Unclassified');
  assert.equal(plural(1), '');
  assert.equal(plural(0), 's');
  assert.equal(plural(2), 's');
  assert.equal(displayCategoryName('tax_document'), 'Tax Document');
  assert.equal(displayCategoryName('__a__b_'), 'A B');
  assert.equal(displayCategoryName(''), '');
  // The dashboard and Categories show the same label for a stored name.
  assert.equal(displayCategoryName('medical_bills'), 'Medical Bills');
  assert.equal(displayCategoryName('unclassified'), 'Unclassified');
});

test('figures are grouped by digits', () => {
  const cases = [[5007, 'en-US', '5,007'], [1234567, 'en-US', '1,234,567'], [999, 'en-US', '999'], [0, 'en-US', '0'],
    [5007, 'de-DE', '5.007'], [-12000, 'en-US', '-12,000'], ['7', 'en-US', '7'], [undefined, 'en-US', ''], ['x', 'en-US', 'x']];
  for (const [value, locale, expected] of cases) assert.equal(numberText(value, locale), expected, `${value} in ${locale}`);
  assert.equal(fileCountText(1), '1 file');
  assert.equal(fileCountText(5007), `${numberText(5007)} files`);
});

test('a file name keeps its extension in one piece', () => {
  const cases = [['NetpresseInvoice.pdf', ['NetpresseInvoice', '.pdf']], ['archive.tar.gz', ['archive.tar', '.gz']],
    ['README', ['README', '']], ['.bashrc', ['.bashrc', '']], ['a.verylongextension', ['a.verylongextension', '']], ['', ['', '']]];
  for (const [filename, parts] of cases) assert.deepEqual(nameParts(filename), parts, filename);
});

// Reference hash with exact integers, independent of the implementation's 32-bit tricks.
function referenceHash(text) {
  let h = 0n;
  for (let i = 0; i < text.length; i += 1) h = (h * 31n + BigInt(text.charCodeAt(i))) % 2n ** 32n;
  return Number(h);
}

test('category colours: fixed names, stored colours, palette by hash', () => {
  const custom = [
    { name: 'medical', color: '#ff0066' },
    { name: 'greyed', color: '#8a8a8a' },
    { name: 'nohash', color: 'ff0066' },
    { name: 'named', color: 'red' },
  ];
  const paletteOf = (name) => kPalette[referenceHash(name.toLowerCase()) % 15];
  const cases = [
    ['', '#8a8a8a'], [null, '#8a8a8a'], [undefined, '#8a8a8a'],
    ['Invoice', '#22c55e'], ['OTHER', '#94a3b8'], ['tax_document', '#f59e0b'],
    ['medical', '#ff0066'], ['nohash', '#ff0066'],
    ['greyed', paletteOf('greyed')], ['named', paletteOf('named')],
    ['constructor', paletteOf('constructor')], ['__proto__', paletteOf('__proto__')],
    ['medical_bills', '#3b82f6'], ['Travel', '#f97316'], ['receipts', '#ec4899'],
  ];
  for (const [name, expected] of cases) {
    assert.equal(categoryColor(name, custom), expected, `categoryColor(${name})`);
  }
});

test('name hash stays unsigned at and above 2^31', () => {
  for (const name of ['medical_bills', 'receipts', 'travel', 'ünïcode', 'a'.repeat(40), 'x', '']) {
    const h = nameHash(name);
    assert.equal(h, referenceHash(name), name);
    assert.ok(h >= 0 && h < 2 ** 32, name);
  }
  assert.ok(nameHash('medical_bills') >= 2 ** 31);
});

test('greyish colours and tints', () => {
  const cases = [['#8a8a8a', true], ['#808f80', true], ['#809080', false], ['22c55e', false], ['red', true], ['#fff', true], ['', true]];
  for (const [color, expected] of cases) assert.equal(isGreyish(color), expected, color);
  assert.equal(tint('#22c55e', 0.12), 'rgba(34, 197, 94, 0.12)');
  assert.equal(tint('22c55e', 0.14), 'rgba(34, 197, 94, 0.14)');
  assert.equal(tint('red', 0.12), 'red');
});

test('number normalisation', () => {
  const cases = [
    ['1.234,50', '1234.50'], ['1,234.50', '1234.50'], ['1234,50', '1234.50'], ['1.234.567', '1234.567'],
    ['12.50', '12.50'], [' 1 234,50 ', '1234.50'], ['1\u00a0234.50', '1234.50'], ['1,234,567.89', '1234567.89'],
    ['1.234.567,89', '1234567.89'], ['', ''],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeNumber(input), expected, JSON.stringify(input));
});

test('invoice-amount fallback', () => {
  const cases = [
    ['', null],
    ['Total due: € 1.234,50', { amount: '1234.50', currency: 'EUR' }],
    ['Subtotal 100.00 EUR', { amount: '100.00', currency: 'EUR' }],
    ['Total: 80.00\nGrand total: $ 99.99', { amount: '99.99', currency: 'USD' }],
    ['Grand total: £12.00\nTotal 50.00', { amount: '12.00', currency: 'GBP' }],
    ['Amount due 1,200.00 usd\nTotal 5.00', { amount: '1200.00', currency: 'USD' }],
    ['Total 42.00', { amount: '42.00', currency: null }],
    ['Total incl. VAT 99.00 EUR', { amount: '99.00', currency: 'EUR' }],
    ['Tax total 5.00\nnothing else', null],
    ['Paid in full, thanks', null],
    ['Invoice 2024\nWe owe 15,00 GBP in total', { amount: '15.00', currency: 'GBP' }],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseInvoiceAmount(text), expected, JSON.stringify(text));
});

test('file card chips and footer', () => {
  const base = { filename: 'a.pdf', extension: 'pdf', size_bytes: 1536, confidence: 0.876 };
  const cases = [
    [{ ...base, category: 'invoice', summary: 'Total due: € 1.234,50', entities: '{"vendor":"ACME","dates":[" 2024-01-02 "]}' },
      [['Vendor', 'ACME'], ['Amount', '1234.50 EUR'], ['Date', '2024-01-02']]],
    [{ ...base, category: 'invoice', summary: 'Subtotal 100.00 EUR', entities: null }, [['Amount', '100.00 EUR']]],
    [{ ...base, category: 'contract', summary: 'Total due: € 1.234,50', entities: 'not json' }, []],
    [{ ...base, category: 'invoice', summary: 'Total 9.00 EUR', entities: '{"total_amount":"10","currency":"USD","invoice_number":"7"}', document_date: ' 2023-05-06 ' },
      [['Amount', '10 USD'], ['Inv#', '7'], ['Date', '2023-05-06']]],
    [{ ...base, category: 'invoice', summary: 'Total 42.00', entities: '{"currency":"CHF"}' }, [['Amount', '42.00 CHF']]],
  ];
  for (const [file, expected] of cases) {
    assert.deepEqual(detailChips(file).map((c) => [c.label, c.value]), expected, file.summary);
  }
  assert.deepEqual(footerParts(base), ['1.5 KB', '.PDF', '88% confident']);
  assert.deepEqual(footerParts({ extension: 'txt', size_bytes: 10, confidence: 0 }), ['10 B', '.TXT', 'Unclassified']);
  assert.deepEqual(['PNG', 'jpeg', 'docx', 'txt', 'md', ''].map(iconKind), ['image', 'image', 'document', 'document', 'generic', 'generic']);
  assert.equal(clusterChip({ category: 'invoice', cluster: 'invoice' }), '');
  assert.equal(clusterChip({ category: 'invoice', cluster: 'acme' }), 'acme');
});

test('the API key loses the white space around it and keeps what the back end must refuse', () => {
  const cases = [
    ['sk-plain', 'sk-plain'], ['  sk-a  ', 'sk-a'], ['\tsk-b\r\n', 'sk-b'],
    ['\u00a0sk-c\u3000', 'sk-c'], ['\u0085sk-d\u2028\u2029', 'sk-d'], ['sk with space', 'sk with space'],
    // Not white space: left for the back end to refuse, never silently taken away.
    ['\ufeffsk-e', '\ufeffsk-e'], ['sk-f\u200b', 'sk-f\u200b'], ['sk\u0085g', 'sk\u0085g'],
    ['', ''], [undefined, ''],
  ];
  for (const [typed, expected] of cases) {
    assert.equal(trimApiKey(typed), expected, JSON.stringify(typed));
  }
});
