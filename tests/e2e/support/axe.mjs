// axe-core in the page: the violations a screen-reader or low-vision user would meet, as short
// lines that name the rule, its impact and the first nodes.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axe = require('axe-core');

const kTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
// Moderate by axe's own grading, but each one leaves a screen-reader user lost.
const kAlsoFail = new Set(['heading-order', 'landmark-one-main', 'region', 'page-has-heading-one']);

export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axe.source); // through the debugger: the page's CSP allows no inline script
  const found = await page.evaluate((tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags } })
    .then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact,
      nodes: v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('')}`),
      count: v.nodes.length,
    }))), kTags);
  return found
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || kAlsoFail.has(v.id))
    .map((v) => `${v.id} (${v.impact}, ${v.count} nodes): ${v.nodes.join(' | ')}`);
}
