// Progress banners shown above the current view while indexing or classification runs.
import { html } from '../html.mjs';
import { classifyingText, indexingBarWidth, indexingParts } from '../lib/progress.mjs';
import { Phrase } from './outside-text.mjs';

export function Banners({ isIndexing, indexProgress, isClassifying, classifyProgress }) {
  if (!isIndexing && !isClassifying) return null;
  return html`
    <div class="banners">
      ${isIndexing && html`
        <div class="banner" data-testid="indexing-banner" role="status">
          <span class="spinner" aria-hidden="true"></span>
          <span class="status-pill">Indexing</span>
          <span class="banner-text"><${Phrase} parts=${indexingParts(indexProgress)} /></span>
          <span class="bar-track banner-bar" aria-hidden="true">
            <span class="bar-fill" style=${{ width: `${indexingBarWidth(indexProgress)}%` }}></span>
          </span>
        </div>`}
      ${isClassifying && html`
        <div class="banner" data-testid="classify-banner" role="status">
          <span class="spinner" aria-hidden="true"></span>
          <span class="status-pill">AI Classifying</span>
          <span class="banner-text">${classifyingText(classifyProgress)}</span>
        </div>`}
    </div>`;
}
