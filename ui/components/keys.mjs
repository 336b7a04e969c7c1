// Arrow keys that move the focus along a list of items (cards, rows, options): Down and Right go
// to the next, Up and Left to the previous, Home and End to the ends.
const kSteps = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };

// selector: the focusable element of each item, within the element that gets the handler.
export function arrowKeys(selector, { horizontal = true } = {}) {
  return (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const items = [...event.currentTarget.querySelectorAll(selector)];
    const at = items.indexOf(document.activeElement);
    if (at < 0) return;
    let next = null;
    if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else if (kSteps[event.key] && (horizontal || event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
      next = Math.min(items.length - 1, Math.max(0, at + kSteps[event.key]));
    }
    if (next === null) return;
    event.preventDefault();
    items[next].focus();
  };
}
