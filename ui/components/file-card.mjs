// One file of the library: category bar and chip, summary, detail chips, size and confidence.
import { html } from '../html.mjs';
import { useState } from '../vendor/hooks.mjs';
import { api, errorText } from '../api.mjs';
import { Icon } from './icons.mjs';
import { categoryColor, tint } from '../lib/colors.mjs';
import { detailChips, footerParts, iconKind, clusterChip } from '../lib/card.mjs';
import { name, shownName, shownText } from '../lib/bidi.mjs';
import { displayCategoryName } from '../lib/format.mjs';
import { FileName, Name, Phrase } from './outside-text.mjs';

export function FileCard({ file, categories, showActions = true, selected = false, onSelect }) {
  const category = file.category ?? '';
  const color = category ? categoryColor(category, categories) : null;
  const cardStyle = color ? { '--cat': color, '--cat-tint': tint(color, 0.12) } : {};
  const cluster = clusterChip(file);
  const [size, ext, confidence] = footerParts(file);
  const [openError, setOpenError] = useState('');

  const open = (event) => {
    event.stopPropagation();
    setOpenError('');
    api.openFile(file.path).catch((error) => {
      console.error('Failed to open file:', error);
      setOpenError(`Could not open this file: ${errorText(error)}`);
    });
  };

  return html`
    <article class=${`file-card${selected ? ' selected' : ''}`} style=${cardStyle}
      data-file-id=${file.id} onClick=${() => onSelect && onSelect(file)}>
      <span class="file-card-bar" aria-hidden="true"></span>
      <div class="file-card-head">
        <span class="file-card-icon"><${Icon} name=${iconKind(file.extension)} /></span>
        <div>
          ${onSelect
            ? html`<button type="button" class="file-card-name file-card-select" aria-pressed=${selected ? 'true' : 'false'}
                onClick=${(event) => { event.stopPropagation(); onSelect(file); }}><${FileName} text=${file.filename} /></button>`
            : html`<div class="file-card-name"><${FileName} text=${file.filename} /></div>`}
          ${(category || cluster) && html`
            <div class="chips">
              ${category && html`<span class="chip category"><${Icon} name="tag" size="sm" /><${Name} text=${displayCategoryName(category)} /></span>`}
              ${cluster && html`<span class="chip cluster"><${Name} text=${cluster} /></span>`}
            </div>`}
        </div>
      </div>
      ${file.summary && html`<p class="file-card-summary">${shownText(file.summary)}</p>`}
      ${detailChips(file).length > 0 && html`
        <div class="chips details">
          ${detailChips(file).map((chip) => html`<span class="chip detail"><span><${Phrase} parts=${[`${chip.label}: `, name(chip.value)]} /></span></span>`)}
        </div>`}
      <footer class="file-card-footer">
        <span>${size}</span><span>•</span><span><${Name} text=${ext} /></span><span>•</span><span>${confidence}</span>
        ${showActions && html`
          <button type="button" class="btn btn-sm" aria-label=${`Open ${shownName(file.filename)}`} onClick=${open}>
            <${Icon} name="external" size="sm" />Open</button>`}
      </footer>
      ${openError && html`<p class="file-card-error" role="alert">${shownText(openError)}</p>`}
    </article>`;
}
