// Views whose parts from the family service are missing or of the wrong type: every page of
// the app shell still draws, with no error, and a removal afterwards reaches the pairing page.
// The cases share one page: each starts with a fresh load of the app and empty storage, and its
// view comes from the stand-in shell installed before any page script (the case's number is in
// the tab's session storage).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, RULES, fakeShell, settled } from './pages.mjs';

let env, shared;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

// Home and Rules draw nothing without rules: every case has some.
const SELF = { ...BASE_VIEW, kind: 'SELF' };

// name, the view's malformed parts
const CASES = [
  ['game: stars a number, no pendingRedemptions or recent', {
    game: { stars: 5, badges: [], tasks: [], rewards: [], pendingTasks: [], decidedRedemptions: [] },
  }],
  ['game: every part of the wrong type', {
    game: { stars: { balance: '12', streak: null }, badges: {}, tasks: 'none', rewards: [null, 4], pendingTasks: 1,
      pendingRedemptions: { id: 'p1' }, decidedRedemptions: null, recent: 'x' },
  }],
  ['game: items without their fields', {
    game: { stars: {}, badges: [{ code: 'first_task' }], tasks: [{ id: 't1', entry: 'done' }], rewards: [{ id: 'w1' }],
      pendingRedemptions: [{ id: 'p1' }], recent: [{}] },
  }],
  ['home: today missing, apps not a list, requests an object', {
    today: null, requests: { id: 'r1', status: 'PENDING' }, own: 'none', viewers: null, protection: 'ok',
  }],
  ['home: today\'s parts of the wrong type', {
    today: { date: 18, usedSec: 'lots', apps: [{ id: 'com.mojang.minecraft' }, 7] }, child: 'Mia',
  }],
  ['requests: items without their fields', {
    requests: [{ id: 'r1' }, { id: 'r2', minutes: '15', status: 'APPROVED', target: 'Minecraft', approvedMinutes: 'all' }, 'r3'],
  }],
  ['rules: lists missing', { rules: { version: 7, webFilter: 'STANDARD', leftSec: 600, dailyLimitSec: 3600 } }],
  ['rules: parts of the wrong type', {
    rules: { ...RULES, dailyLimitSec: '3600', limits: { id: 'x' }, schedules: [{ id: 's1', days: 'weekdays', start: 8 }, null],
      alwaysAllowed: [3, null], webFilterCategories: 'ADULT', active: { reason: 'NAP' }, next: 'soon', leftSec: 'some', extraSec: null,
      timezone: 42, free: 1 },
  }],
  ['rules: a block reason without its fields', {
    rules: { ...RULES, active: { reason: 'SCHEDULE' }, next: { kind: 'SLEEP' }, limits: [{ id: 'a' }] },
    blocked: { label: 'Minecraft' },
  }],
];

// The pages of the app shell's sidebar on a "SELF" device with a game: path, sidebar label.
const PAGES = [['/stats', 'Statistics'], ['/focus', 'Focus'], ['/rules', 'Rules'], ['/stars', 'My stars'], ['/settings', 'Settings'], ['/', 'Today']];

const views = CASES.map(([, parts]) => ({ ...SELF, rules: RULES, game: { stars: { balance: 1 } }, ...parts }));

/** The shared page, opened on the first use, with the view of the case numbered in the tab's
 *  session storage installed before any page script of each load. */
async function opened() {
  if (shared) return shared;
  shared = await openPage(env.browser);
  await shared.context.addInitScript({
    content: `(${fakeShell})({ view: (${JSON.stringify(views)})[Number(sessionStorage.getItem('wexa.test.case'))] })`,
  });
  await shared.page.goto(env.server.url + '/block');
  return shared;
}

for (const [index, [name]] of CASES.entries()) {
  test(`malformed ${name}: every page draws, and a removal reaches the pairing page`, async () => {
    const view = views[index];
    const { page, problems: all } = await opened();
    await page.evaluate((index) => {
      localStorage.clear();
      sessionStorage.setItem('wexa.test.case', String(index));
    }, index);
    const since = all.length;
    await page.goto(env.server.url + '/');
    assert.deepEqual(await page.evaluate(() => window.__WEXA_SHELL__.invoke('agent_state')), view);
    const nav = page.getByRole('navigation', { name: 'Wexa' });
    await nav.waitFor();
    const found = [];
    for (const [path, label] of PAGES) {
      await nav.getByRole('link', { name: label, exact: true }).click();
      await page.waitForURL((u) => u.pathname === path);
      await page.locator('main h1').first().waitFor();
      await settled(page);
      const text = await page.locator('main').innerText();
      if (await page.getByTestId('page-failed').count()) found.push(`${path}: the page failed`);
      if (/NaN|undefined|Infinity|\[object/.test(text)) found.push(`${path}: ${text.match(/.{0,30}(NaN|undefined|Infinity|\[object).{0,30}/)[0]}`);
    }
    await screenshot(page, `malformed-${index}`);
    assert.deepEqual(found, []);
    assert.deepEqual(all.slice(since), []);
    await page.evaluate((v) => window.__setView({ ...v, paired: false, removed: true }), view);
    await page.waitForURL((u) => u.pathname === '/pair');
    await page.getByText('A parent removed this computer from Wexa. Pair it again with a new code.').waitFor();
  });
}
