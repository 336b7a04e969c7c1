// A failure as the user sees it: plain words, what to do, the raw text behind a disclosure, and
// a retry. While the back end cannot be reached, the retry runs by itself every few seconds.
import { html } from '../html.mjs';
import { useEffect, useRef } from '../vendor/hooks.mjs';
import { Icon } from './icons.mjs';
import { isUnreachable, plainError } from '../lib/errors.mjs';
import { shownText } from '../lib/bidi.mjs';

const kReconnectMs = 3000;

// Calls retry every few seconds while active; the latest retry is used.
export function useReconnect(active, retry) {
  const latest = useRef(retry);
  latest.current = retry;
  useEffect(() => {
    if (!active) return undefined;
    const timer = setInterval(() => latest.current(), kReconnectMs);
    return () => clearInterval(timer);
  }, [active]);
}

export function ErrorDetails({ raw }) {
  if (!raw) return null;
  return html`
    <details class="error-details">
      <summary>Details</summary>
      <pre class="mono">${shownText(raw)}</pre>
    </details>`;
}

// title: what failed ("Could not load the activity log."); error: the failure, or text and raw
// already in words; onRetry, onDismiss optional.
export function ErrorNotice({ title, error, text: givenText, raw: givenRaw, onRetry, onDismiss, testId = 'error-notice' }) {
  const plain = givenText === undefined ? plainError(error) : { text: givenText, raw: givenRaw ?? '' };
  const { text, raw } = plain;
  const unreachable = givenText === undefined && isUnreachable(error);
  return html`
    <div class="notice error-notice" role="alert" data-testid=${testId} data-unreachable=${unreachable ? 'true' : 'false'}>
      <${Icon} name=${unreachable ? 'database' : 'warning'} />
      <div class="notice-body">
        ${title && html`<strong>${title}</strong>`}
        <p>${shownText(text)}</p>
        <${ErrorDetails} raw=${raw} />
      </div>
      <div class="notice-actions">
        ${onRetry && html`<button type="button" class="btn btn-sm" onClick=${onRetry}><${Icon} name="refresh" size="sm" />Retry</button>`}
        ${onDismiss && html`<button type="button" class="icon-button" title="Dismiss" aria-label="Dismiss" onClick=${onDismiss}><${Icon} name="close" size="sm" /></button>`}
      </div>
    </div>`;
}
