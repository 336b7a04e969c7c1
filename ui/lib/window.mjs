// Which rows of a long grid of cards to put in the page: the rows that meet the visible part of
// the window, plus a margin, with the space the other rows take above and below. No DOM access.

// Lists up to this long are drawn whole.
export const kWindowFrom = 120;

// rows: the number of rows; heightOf(row): its height in px (measured or estimated); gap: the
// space between two rows; viewTop / viewBottom: the visible part, in px from the grid's top;
// margin: how far beyond it rows are drawn. Gives {first, last, before, after}: rows first to
// last (inclusive) are drawn, `before` px of room stand for the rows above them and `after` for
// those below; at least one row is drawn, none of an empty grid (first 0, last -1).
export function windowRows({ rows, heightOf, gap, viewTop, viewBottom, margin }) {
  if (rows <= 0) return { first: 0, last: -1, before: 0, after: 0 };
  const from = viewTop - margin;
  const to = viewBottom + margin;
  let top = 0;
  let first = -1;
  let last = rows - 1;
  let before = 0;
  for (let row = 0; row < rows; row += 1) {
    const bottom = top + heightOf(row);
    if (first < 0 && bottom >= from) {
      first = row;
      before = top;
    }
    if (first >= 0 && top > to) {
      last = row - 1;
      break;
    }
    top = bottom + gap;
  }
  if (first < 0) {
    // Scrolled past the end (the grid shrank): draw the last row.
    first = rows - 1;
    last = rows - 1;
    before = 0;
    for (let row = 0; row < first; row += 1) before += heightOf(row) + gap;
  }
  // At least one row, so the drawn part has a height to measure.
  if (last < first) last = first;
  let after = 0;
  for (let row = last + 1; row < rows; row += 1) after += gap + heightOf(row);
  return { first, last, before, after };
}
