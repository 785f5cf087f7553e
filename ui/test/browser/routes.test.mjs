import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

// Each route with the heading its page shows in English.
const ROUTES = [
  ['/', 'Hi, Mia!'],
  ['/rules', 'Rules'],
  ['/focus', 'Focus'],
  ['/stars', 'My stars'],
  ['/stats', 'Statistics'],
  ['/settings', 'Settings'],
];

test('every route resolves to its page inside the app shell', async () => {
  const { page, problems, violations, context } = await openPage(env.browser);
  for (const [path, heading] of ROUTES) {
    await page.goto(env.server.url + path);
    await page.getByRole('heading', { level: 1, name: heading }).waitFor();
    assert.equal(await page.locator('nav:not(main nav)').count(), 1, path);
    await screenshot(page, `route${path === '/' ? '-home' : path.replace('/', '-')}`);
  }
  // A paired device on /pair sees the self-test under the plain header, without the sidebar.
  await page.goto(env.server.url + '/pair');
  await page.getByRole('heading', { level: 1, name: 'Checking that Wexa works' }).waitFor();
  assert.equal(await page.getByRole('navigation').count(), 0);
  await screenshot(page, 'route-pair');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the block window shows its page bare', async () => {
  const { page, problems, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/block?state=blocked');
  await page.getByRole('heading', { level: 1 }).waitFor();
  assert.equal(await page.getByRole('navigation').count(), 0);
  await screenshot(page, 'route-block');
  assert.deepEqual(problems, []);
  await context.close();
});

test('links navigate inside the page and history goes back', async () => {
  const { page, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/?state=self');
  await page.getByRole('heading', { level: 1, name: 'Hi, Mia!' }).waitFor();
  await page.evaluate(() => { window.__samePage = true; });
  // A self device is offered statistics and rules; a child's is not.
  const nav = page.getByRole('navigation');
  await nav.getByRole('link', { name: 'Statistics' }).click();
  await page.getByRole('heading', { level: 1, name: 'Statistics' }).waitFor();
  await nav.getByRole('link', { name: 'Rules' }).click();
  await page.getByRole('heading', { level: 1, name: 'Rules' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/rules');
  await page.goBack();
  await page.getByRole('heading', { level: 1, name: 'Statistics' }).waitFor();
  assert.equal(await page.evaluate(() => window.__samePage), true);
  await page.goto(env.server.url + '/');
  await page.getByRole('heading', { level: 1, name: 'Hi, Mia!' }).waitFor();
  assert.equal(await nav.getByRole('link', { name: 'Statistics' }).count(), 0);
  assert.equal(await nav.getByRole('link', { name: 'Rules' }).count(), 0);
  await context.close();
});

test('an unpaired device is sent to /pair, replacing the history entry', async () => {
  const { page, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/');
  await page.goto(env.server.url + '/settings?state=unpaired');
  await page.getByRole('heading', { level: 1, name: "Let's set up Wexa" }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/pair');
  await page.goBack();
  await page.waitForURL((u) => u.pathname === '/');
  await context.close();
});

test('an unknown path shows the not-found text in the content area', async () => {
  const { page, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/no/such/page');
  await page.getByRole('main').getByText(/not found/i).waitFor();
  assert.equal(await page.getByRole('navigation').count(), 1);
  await context.close();
});
