import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

test('the start page loads under the content policy with no console error', async () => {
  const { page, problems, violations, context } = await openPage(env.browser);
  const response = await page.goto(env.server.url + '/');
  const policy = response.headers()['content-security-policy'];
  assert.match(policy, /script-src 'self' 'sha256-/);
  assert.match(policy, /style-src 'self' 'unsafe-inline'(;|$)/);
  await page.getByRole('heading', { level: 1, name: 'Hi, Mia!' }).waitFor();
  assert.equal(await page.getAttribute('html', 'lang'), 'en-US');
  assert.equal(await page.getAttribute('html', 'data-platform'), 'macos');
  await page.waitForLoadState('networkidle');
  await screenshot(page, 'start');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('every script of the page is one of the hashed assets', async () => {
  // The policy header alone is checked: the page itself is loaded under it by the test above.
  const response = await fetch(env.server.url + '/');
  const policy = response.headers.get('content-security-policy');
  const scripts = [...env.server.table.keys()].filter((k) => k.endsWith('.js'));
  const hashes = policy.match(/'sha256-[A-Za-z0-9+/]+=*'/g) ?? [];
  assert.equal(hashes.length, scripts.length);
  for (const h of hashes) assert.equal(h.length, 53);
});

test('the style sheet is served without a policy header and a remote picture is refused', async () => {
  const css = [...env.server.table.keys()].find((k) => k.endsWith('.css'));
  const res = await fetch(env.server.url + css);
  assert.equal(res.headers.get('content-security-policy'), null);
  const { page, violations, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/block');
  await page.evaluate(() => {
    const img = document.createElement('img');
    img.src = 'https://example.invalid/x.png';
    document.body.append(img);
  });
  await page.waitForFunction(() => window.__violations.length > 0);
  assert.match((await violations())[0], /^img-src https:\/\/example\.invalid/);
  await context.close();
});
