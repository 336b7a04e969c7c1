// axe-core in the page: the violations a screen-reader or low-vision user would meet, as short
// lines that name the rule, its impact and the first nodes.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axe = require('axe-core');

const kTags = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
// Moderate by axe's own grading, but each one leaves a screen-reader user lost.
const kAlsoFail = new Set(['heading-order', 'landmark-one-main', 'region', 'page-has-heading-one']);

export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axe.source); // through the debugger: the page's CSP allows no inline script
  // Contrast is judged only on what is on screen: the window grows to hold the whole page.
  const size = page.viewportSize();
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  if (height > size.height) await page.setViewportSize({ width: size.width, height: Math.min(height, 4000) });
  const found = await page.evaluate((tags) => window.axe.run(document, { runOnly: { type: 'tag', values: tags } })
    .then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact,
      nodes: v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1, 2).join('')}`),
      count: v.nodes.length,
    }))), kTags);
  await page.setViewportSize(size);
  return found
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || kAlsoFail.has(v.id))
    .map((v) => `${v.id} (${v.impact}, ${v.count} nodes): ${v.nodes.join(' | ')}`);
}

// The page as it stands in both themes (switched in place, no reload), with its shots at two
// sizes when QV_SHOTS_DIR names a folder. Resolves with the violations of both.
export async function themedViolations(page, name) {
  const problems = [];
  const before = await page.getAttribute('html', 'data-theme');
  await page.mouse.move(1010, 590); // off the rail, which widens under the pointer
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    for (const line of await axeViolations(page)) problems.push(`${theme}-${name}: ${line}`);
    const dir = process.env.QV_SHOTS_DIR;
    if (!dir) continue;
    fs.mkdirSync(dir, { recursive: true });
    const size = page.viewportSize();
    for (const [width, height] of [[1024, 600], [1280, 800]]) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: path.join(dir, `${theme}-${name}-${width}x${height}.png`) });
    }
    await page.setViewportSize(size);
  }
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t ?? 'dark'), before);
  return problems;
}
