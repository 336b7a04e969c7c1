// A grid of cards that puts only the rows near the visible part of the window in the page, so a
// library of any size scrolls and re-renders as quickly as a small one. The grid keeps its full
// height (room above and below the drawn rows), so the page scrolls as if every card were there;
// short lists are drawn whole.
import { html } from '../html.mjs';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from '../vendor/hooks.mjs';
import { kWindowFrom, windowRows } from '../lib/window.mjs';

const kMargin = 800; // px drawn beyond the visible part, above and below
const kFirstGuess = 190; // px, a card's height before any has been measured

function columnsOf(grid) {
  const tracks = getComputedStyle(grid).gridTemplateColumns;
  return Math.max(1, tracks && tracks !== 'none' ? tracks.split(' ').length : 1);
}

function rowGapOf(grid) {
  return parseFloat(getComputedStyle(grid).rowGap) || 0;
}

// items: the list in order; renderItem(item): its card, keyed.
export function WindowedGrid({ items, renderItem, className = 'file-list' }) {
  const windowed = items.length > kWindowFrom;
  const ref = useRef(null);
  const heights = useRef(new Map()); // row -> measured px, for the current items and columns
  const [layout, setLayout] = useState({ columns: 1, gap: 0, viewTop: 0, viewBottom: 0, measured: 0 });

  // Where the window's visible part lies in the grid, and the grid's columns.
  const look = useCallback(() => {
    const grid = ref.current;
    if (!grid) return;
    const top = grid.getBoundingClientRect().top;
    const columns = columnsOf(grid);
    const gap = rowGapOf(grid);
    setLayout((old) => {
      const next = { ...old, columns, gap, viewTop: -top, viewBottom: window.innerHeight - top };
      if (columns !== old.columns) {
        heights.current = new Map();
        next.measured = 0;
      }
      const same = next.columns === old.columns && next.gap === old.gap
        && next.viewTop === old.viewTop && next.viewBottom === old.viewBottom;
      return same ? old : next;
    });
  }, []);

  useEffect(() => {
    if (!windowed) return undefined;
    let frame = 0;
    const soon = () => {
      if (frame === 0) frame = requestAnimationFrame(() => { frame = 0; look(); });
    };
    look();
    window.addEventListener('scroll', soon, { passive: true });
    window.addEventListener('resize', soon);
    return () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      window.removeEventListener('scroll', soon);
      window.removeEventListener('resize', soon);
    };
  }, [windowed, look]);

  // Another list: its rows have heights of their own.
  useLayoutEffect(() => {
    heights.current = new Map();
    setLayout((old) => ({ ...old, measured: 0 }));
  }, [items]);

  const columns = layout.columns;
  const rows = Math.ceil(items.length / columns);
  let guess = kFirstGuess;
  if (heights.current.size > 0) {
    let sum = 0;
    for (const h of heights.current.values()) sum += h;
    guess = sum / heights.current.size;
  }
  const heightOf = (row) => heights.current.get(row) ?? guess;
  const range = windowed
    ? windowRows({ rows, heightOf, gap: layout.gap, viewTop: layout.viewTop, viewBottom: layout.viewBottom, margin: kMargin })
    : { first: 0, last: rows - 1, before: 0, after: 0 };
  const shown = items.slice(range.first * columns, (range.last + 1) * columns);

  // The drawn rows' real heights replace the guesses; a change is drawn again.
  useLayoutEffect(() => {
    const grid = ref.current;
    if (!windowed || !grid) return;
    let changed = false;
    const cells = grid.children;
    for (let i = 0; i < cells.length; i += columns) {
      const row = range.first + i / columns;
      const h = cells[i].getBoundingClientRect().height;
      if (h > 0 && heights.current.get(row) !== h) {
        heights.current.set(row, h);
        changed = true;
      }
    }
    if (changed) setLayout((old) => ({ ...old, measured: old.measured + 1 }));
  });

  const style = windowed ? { paddingTop: `${range.before}px`, paddingBottom: `${range.after}px` } : {};
  return html`
    <div class=${className} ref=${ref} style=${style} data-windowed=${windowed ? 'true' : 'false'}>
      ${shown.map(renderItem)}
    </div>`;
}
