import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, rgb, screenshot, startBrowser } from './harness.mjs';
import { frames } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const WINDOW_LIGHT = rgb('#faf8f3');
const WINDOW_DARK = rgb('#111220');
const SIDEBAR = rgb('#181b30');

async function colours(page) {
  return page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    window: getComputedStyle(document.body).backgroundColor,
    sidebar: getComputedStyle(document.querySelector('nav')).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }));
}

async function ready(page) {
  await page.goto(env.server.url + '/');
  await page.getByRole('heading', { level: 1 }).waitFor();
}

test('with the system appearance the theme follows the system, at once', async () => {
  const { page, problems, context } = await openPage(env.browser, { colorScheme: 'dark' });
  await ready(page);
  assert.deepEqual(await colours(page), { theme: 'dark', window: WINDOW_DARK, sidebar: SIDEBAR, scheme: 'dark' });
  await screenshot(page, 'theme-dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
  assert.deepEqual(await colours(page), { theme: 'light', window: WINDOW_LIGHT, sidebar: SIDEBAR, scheme: 'light' });
  await screenshot(page, 'theme-light');
  assert.deepEqual(problems, []);
  await context.close();
});

for (const [appearance, system, theme] of [
  ['dark', 'light', 'dark'],
  ['light', 'dark', 'light'],
  ['system', 'light', 'light'],
]) {
  test(`appearance ${appearance} on a ${system} system gives the ${theme} theme`, async () => {
    const { page, context } = await openPage(env.browser, { colorScheme: system, storage: { 'wexa.appearance': JSON.stringify(appearance) } });
    await ready(page);
    const c = await colours(page);
    assert.equal(c.theme, theme);
    assert.equal(c.window, theme === 'dark' ? WINDOW_DARK : WINDOW_LIGHT);
    // Only the system appearance follows a change of the system's mode.
    // Checked once the page has heard the change: a listener of the test's own, added after
    // the page's, hears it after them.
    const flipped = system === 'dark' ? 'light' : 'dark';
    await page.evaluate(() => {
      window.__heard = false;
      matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => { window.__heard = true; });
    });
    await page.emulateMedia({ colorScheme: flipped });
    await page.waitForFunction(() => window.__heard);
    await frames(page);
    const after = appearance === 'system' ? flipped : theme;
    assert.equal((await colours(page)).theme, after);
    await context.close();
  });
}

test('a root element without data-theme shows the light values', async () => {
  const { page, context } = await openPage(env.browser, { colorScheme: 'dark' });
  await ready(page);
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  assert.equal((await colours(page)).window, WINDOW_LIGHT);
  await context.close();
});
