// Progress banners shown above the current view while indexing or classification runs. A screen
// reader hears the start of a run, about every tenth of the way and its end, from a live region
// that stays in the page after the banner goes, not each file's counter.
import { html } from '../html.mjs';
import { useEffect, useRef, useState } from '../vendor/hooks.mjs';
import {
  classifyingText, indexingBarWidth, indexingParts, kClassifyWords, kIndexingWords, runAnnouncement,
} from '../lib/progress.mjs';
import { Phrase } from './outside-text.mjs';

function useRunAnnouncement(words, running, progress) {
  const [text, setText] = useState('');
  const said = useRef(null);
  useEffect(() => {
    const next = runAnnouncement(words, running, progress, said.current);
    if (!next) return;
    said.current = next.key;
    if (next.text !== null) setText(next.text);
  }, [running, progress?.current, progress?.total]);
  return text;
}

export function Banners({ isIndexing, indexProgress, isClassifying, classifyProgress }) {
  const indexingSaid = useRunAnnouncement(kIndexingWords, isIndexing, indexProgress);
  const classifySaid = useRunAnnouncement(kClassifyWords, isClassifying, classifyProgress);
  return html`
    <div class="visually-hidden" aria-live="polite" data-testid="indexing-announcement">${indexingSaid}</div>
    <div class="visually-hidden" aria-live="polite" data-testid="classify-announcement">${classifySaid}</div>
    ${(isIndexing || isClassifying) && html`
      <div class="banners">
        ${isIndexing && html`
          <div class="banner" data-testid="indexing-banner">
            <span class="spinner" aria-hidden="true"></span>
            <span class="status-pill">Indexing</span>
            <span class="banner-text"><${Phrase} parts=${indexingParts(indexProgress)} /></span>
            <span class="bar-track banner-bar" aria-hidden="true">
              <span class="bar-fill" style=${{ width: `${indexingBarWidth(indexProgress)}%` }}></span>
            </span>
          </div>`}
        ${isClassifying && html`
          <div class="banner" data-testid="classify-banner">
            <span class="spinner" aria-hidden="true"></span>
            <span class="status-pill">AI Classifying</span>
            <span class="banner-text">${classifyingText(classifyProgress)}</span>
          </div>`}
      </div>`}`;
}
