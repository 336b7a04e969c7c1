// A side panel over a dimmed page that behaves as a modal dialog: it takes the focus when it
// opens, keeps Tab inside, closes on Escape and hands the focus back to where it came from.
import { html } from '../html.mjs';
import { useEffect, useRef } from '../vendor/hooks.mjs';

const kFocusable = 'button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), '
  + 'textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

function focusables(box) {
  return [...box.querySelectorAll(kFocusable)].filter((el) => el.getClientRects().length > 0);
}

// Focus that was on an element the page has since dropped goes to the fallback's first match.
// Focus the user has already put elsewhere (the rail) stays there.
function restoreFocus(box, previous, fallback) {
  const now = document.activeElement;
  if (now && now !== document.body && !box.contains(now)) return;
  if (previous && previous.isConnected && previous !== document.body) previous.focus();
  else document.querySelector(fallback)?.focus();
}

// onClose: Escape, the backdrop; null while closing is not allowed (a batch is running).
// labelId: the id of the element that names the dialog. returnFocus: where the focus goes when the
// element that opened the dialog is gone.
export function SidePanel({ className = '', labelId, testId, backdropTestId, onClose, returnFocus = 'main', children }) {
  const box = useRef(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    const previous = document.activeElement;
    const el = box.current;
    (el.querySelector('[data-autofocus]:not(:disabled)') ?? focusables(el)[0] ?? el).focus();
    return () => restoreFocus(el, previous, returnFocus);
  }, []);

  const onKeyDown = (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      closeRef.current?.();
      return;
    }
    if (event.key !== 'Tab') return;
    const list = focusables(box.current);
    if (list.length === 0) {
      event.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    const inside = box.current.contains(document.activeElement);
    if (event.shiftKey && (document.activeElement === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  };

  return html`
    <div class="backdrop" data-testid=${backdropTestId} onClick=${() => closeRef.current?.()}></div>
    <div class=${`side-panel ${className}`} role="dialog" aria-modal="true" aria-labelledby=${labelId}
      tabindex="-1" ref=${box} data-testid=${testId} onKeyDown=${onKeyDown}>
      ${children}
    </div>`;
}
