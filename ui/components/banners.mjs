// Progress banners shown above the current view while indexing or classification runs.
import { html } from '../html.mjs';

export function indexingText(progress) {
  if (!progress) return 'Indexing files...';
  const counter = `Indexing files... ${progress.current}/${progress.total}`;
  return progress.file ? `${counter} — ${progress.file}` : counter;
}

export function Banners({ isIndexing, indexProgress, isClassifying, classifyProgress }) {
  if (!isIndexing && !isClassifying) return null;
  return html`
    <div class="banners">
      ${isIndexing && html`
        <div class="banner" data-testid="indexing-banner" role="status">
          <span class="status-pill">Indexing</span>
          <span class="banner-text">${indexingText(indexProgress)}</span>
        </div>`}
      ${isClassifying && html`
        <div class="banner" data-testid="classify-banner" role="status">
          <span class="status-pill">AI Classifying</span>
          <span class="banner-text">${`AI is classifying files... ${classifyProgress.current}/${classifyProgress.total}`}</span>
        </div>`}
    </div>`;
}
