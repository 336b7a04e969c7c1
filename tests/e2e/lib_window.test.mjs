// The rows a long grid of cards draws, and the room that stands for the others.
import test from 'node:test';
import assert from 'node:assert/strict';

import { windowRows } from '../../ui/lib/window.mjs';

test('the rows near the visible part are drawn, the others stand as room above and below', () => {
  const even = () => 100;
  const cases = [
    // view, gap, margin, rows -> first, last, before, after
    { what: 'top of a long grid', rows: 1000, view: [0, 500], gap: 10, margin: 0, want: [0, 4, 0, 995 * 110] },
    { what: 'margin below the view', rows: 1000, view: [0, 500], gap: 10, margin: 250, want: [0, 6, 0, 993 * 110] },
    { what: 'middle, a row cut at the top counts', rows: 1000, view: [5550, 6050], gap: 10, margin: 0,
      want: [50, 55, 50 * 110, 944 * 110] },
    { what: 'the last rows', rows: 1000, view: [109500, 110000], gap: 10, margin: 0, want: [995, 999, 995 * 110, 0] },
    { what: 'scrolled past a grid that shrank', rows: 3, view: [5000, 5500], gap: 10, margin: 0, want: [2, 2, 220, 0] },
    { what: 'above the grid: its first row', rows: 1000, view: [-2000, -1000], gap: 10, margin: 0, want: [0, 0, 0, 999 * 110] },
    { what: 'empty', rows: 0, view: [0, 500], gap: 10, margin: 100, want: [0, -1, 0, 0] },
  ];
  for (const c of cases) {
    const r = windowRows({ rows: c.rows, heightOf: even, gap: c.gap, viewTop: c.view[0], viewBottom: c.view[1], margin: c.margin });
    assert.deepEqual([r.first, r.last, r.before, r.after], c.want, c.what);
  }
});

test('room plus drawn rows is always the whole grid, whatever the heights', () => {
  const heights = Array.from({ length: 300 }, (_, i) => 80 + ((i * 37) % 140));
  const heightOf = (row) => heights[row];
  const whole = heights.reduce((a, b) => a + b, 0) + 12 * (heights.length - 1);
  for (let top = -3000; top < whole + 3000; top += 733) {
    const r = windowRows({ rows: heights.length, heightOf, gap: 12, viewTop: top, viewBottom: top + 800, margin: 400 });
    let drawn = 0;
    for (let row = r.first; row <= r.last; row += 1) drawn += heights[row] + (row > r.first ? 12 : 0);
    assert.equal(r.before + drawn + r.after, whole, `view at ${top}`);
  }
});
