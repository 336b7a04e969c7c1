// Renders ui/art/*.svg to the PNGs the page uses: node tests/e2e/tools/render-images.mjs
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import fs from 'node:fs';

const here = path.dirname(fileURLToPath(import.meta.url));
const art = path.join(here, '../../../ui/art');
const require = createRequire(path.join(here, '../package.json'));
const { chromium } = require('playwright-core');

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage();
for (const [source, target, size] of [['quelvora-icon.svg', 'quelvora-icon.png', 256], ['logo.svg', 'logo.png', 64]]) {
  const svg = fs.readFileSync(path.join(art, source), 'utf8');
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(`<body style="margin:0;background:transparent">${svg.replace('<svg ', `<svg style="display:block;width:${size}px;height:${size}px" `)}</body>`);
  await page.locator('svg').screenshot({ path: path.join(art, '..', target), omitBackground: true });
}
await browser.close();
