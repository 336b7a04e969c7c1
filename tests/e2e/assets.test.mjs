// What the test host serves of the page: the index with its hooks, the modules, the images, the CSP.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { TestHost, missingPrerequisite, tempDir } from './support/host.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();

describe('embedded page', { skip }, () => {
  let host;
  before(async () => { host = await TestHost.start(tempDir('data')); });
  after(async () => host?.stop());

  const get = (route) => fetch(`${host.origin}${route}`);

  test('the index page carries the strict policy, the theme script and the root', async () => {
    const response = await get('/');
    assert.equal(response.status, 200);
    const page = await response.text();
    assert.match(page, /<title>Quelvora<\/title>/);
    assert.match(page, /<link rel="icon" href="\/logo.png"/);
    assert.match(page, /<script src="\/theme-init.js"><\/script>/);
    assert.match(page, /<div id="root"><\/div>/);
    assert.match(page, /default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'/);
    assert.doesNotMatch(page, /\sstyle="|<script>|\son[a-z]+="/, 'no inline script, style or handler');
  });

  test('modules, vendor modules, style sheet and images are served with their types', async () => {
    const cases = [
      ['/app.mjs', /javascript/], ['/bridge.js', /javascript/], ['/theme-init.js', /javascript/],
      ['/styles.css', /text\/css/], ['/logo.png', /image\/png/], ['/quelvora-icon.png', /image\/png/],
      ['/vendor/preact.mjs', /javascript/], ['/vendor/hooks.mjs', /javascript/], ['/vendor/htm.mjs', /javascript/],
    ];
    for (const [route, type] of cases) {
      const response = await get(route);
      assert.equal(response.status, 200, route);
      assert.match(response.headers.get('content-type') ?? '', type, route);
    }
    const hooks = await (await get('/vendor/hooks.mjs')).text();
    assert.doesNotMatch(hooks, /from\s*["']preact["']/, 'hooks import Preact by a relative address');
  });
});
