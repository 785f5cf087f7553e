// The home page, the block window and the ask dialog: the time card's cases, requests,
// the comparison line, the ask parameter, each block reason, and the dialog's failures.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, RULES, calls, fakeShell } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const rules = (more = {}) => ({ ...RULES, dailyLimitSec: 7200, leftSec: 3600, updatedBy: 'Anna', ...more });
const TODAY = '2026-03-18';

async function open(view, { path = '/', history, refuse, timezoneId = 'UTC' } = {}) {
  const { page, context, problems, violations } = await openPage(env.browser, { timezoneId, shell: [fakeShell, { view, history, refuse }] });
  await page.goto(env.server.url + path);
  return { page, context, problems, violations };
}
const setView = (page, view) => page.evaluate((v) => window.__setView(v), view);
const card = (page) => page.getByTestId('time-card-home');
const view = (more = {}, rulesMore = {}) => ({ ...BASE_VIEW, today: { date: TODAY, usedSec: 0, apps: [] }, rules: rules(rulesMore), ...more });

test('the time card, case by case, and what pausing hides', async () => {
  const { page, context, problems } = await open(view());
  await card(page).waitFor();
  const inFuture = new Date(Date.now() + 90 * 60_000).toISOString();
  const cases = [
    [view({}, { free: inFuture }), 'paused', /^Free time\nUntil .+\n/],
    [view({ rulesOff: true }, { free: inFuture }), 'paused', /^Rules are off on this computer\n(?!Until)/],
    [view({}, { active: { reason: 'DAILY_LIMIT' }, alwaysAllowed: ['Pages', 'Calculator'] }), 'blocked', /^Screen time is done for today\nYour time starts again tomorrow\.\nAlways allowed: Pages, Calculator$/],
    [view({}, { active: { reason: 'APP_BLOCKED', label: '' } }), 'blocked', /^ ?is turned off\nYour time starts again tomorrow\.$/],
    [view({}, { active: { reason: 'PAUSE', until: inFuture } }), 'blocked', /^Your parent paused screen time\nUntil /],
    [view({}, { leftSec: null }), 'noLimit', /^No time limit today\n/],
    [view({}, { dailyLimitSec: 3600, extraSec: 1800, leftSec: 0 }), 'ring', /^Today\nIncludes 30 min extra\n0 min\nleft today\n1 h 30 min of 1 h 30 min\nRules$/],
    [view({}, { dailyLimitSec: 7200, leftSec: 4500 }), 'ring', /^Today\n1 h 15 min\nleft today\n45 min of 2 h\nRules$/],
  ];
  for (const [v, kind, text] of cases) {
    await setView(page, v);
    await page.locator(`[data-case="${kind}"]`).waitFor();
    assert.match((await card(page).innerText()).replace(/\n+/g, '\n'), text, JSON.stringify(v.rules));
    const paused = kind === 'paused';
    // While paused: no ask button in the header, no coming-up card, requests or limits.
    assert.equal(await page.locator('main header').getByRole('button', { name: 'Ask for more time' }).count(), paused ? 0 : 1);
    assert.equal(await page.getByText('Coming up').count(), paused ? 0 : 1);
    assert.equal(await page.getByTestId('requests').count(), paused ? 0 : 1);
    await page.getByText('Used today').waitFor();
    await page.getByText('Apps today').waitFor();
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('requests: the first four, their texts and pills, and cancelling one', async () => {
  const r = (id, status, more = {}) => ({ id, minutes: 30, reason: null, status, createdAt: '2026-03-18T10:00:00Z', ...more });
  const requests = [
    r('a', 'PENDING', { reason: 'Finishing <b>my</b> castle' }),
    r('b', 'APPROVED', { approvedMinutes: 30 }),
    r('c', 'APPROVED', { approvedMinutes: 60 }),
    r('d', 'WEIRD', { target: { kind: 'DOMAIN', label: 'example.org' } }),
    r('e', 'PENDING'),
  ];
  const { page, context } = await open(view({ requests }));
  const rows = page.getByTestId('request-row');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 4);
  const texts = await rows.evaluateAll((rs) => rs.map((row) => row.querySelector('span').textContent));
  assert.deepEqual(texts, ['30 min · Finishing <b>my</b> castle', '30 min', 'Approved: 1 h', 'example.org']);
  assert.equal(await page.getByTestId('requests').locator('b').count(), 0);
  const pills = await rows.evaluateAll((rs) => rs.map((row) => [...row.querySelectorAll('span')].find((s) => s.className.includes('rounded-full'))?.textContent));
  assert.deepEqual(pills, ['Waiting', 'Yes', 'Yes', 'reqWEIRD']);
  assert.equal(await rows.getByRole('button', { name: 'Cancel request' }).count(), 1);
  await rows.first().getByRole('button', { name: 'Cancel request' }).click();
  await rows.first().getByText('Cancelled').waitFor();
  assert.deepEqual(await calls(page, 'agent_cancel'), [{ id: 'a' }]);
  // Five waiting requests: four rows, each with its cancel button.
  await setView(page, view({ requests: ['1', '2', '3', '4', '5'].map((id) => r(id, 'PENDING')) }));
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="request-row"] button').length === 4);
  await context.close();
});

test('the comparison line against the seven days before today', async () => {
  const day = (date, totalSec) => ({ date, totalSec, hours: [], apps: [] });
  const week = ['2026-03-11', '2026-03-12', '2026-03-13', '2026-03-14', '2026-03-15', '2026-03-16', '2026-03-17'];
  const cases = [
    [{ days: [] }, 1800, 'Nothing to compare yet'],
    [{ days: week.map((d) => day(d, 0)) }, 1800, 'Nothing to compare yet'],
    [{ days: [day('2026-03-10', 99999), ...week.map((d) => day(d, 3600))] }, 3600, '0% vs 7-day average (1 h)'],
    [{ days: [day('2026-03-15', 2400), day('2026-03-17', 1200)] }, 2700, '+50% vs 7-day average (30 min)'],
    [{ days: week.map((d) => day(d, 3600)) }, 1800, '-50% vs 7-day average (1 h)'],
  ];
  for (const [history, usedSec, text] of cases) {
    const { page, context } = await open(view({ today: { date: TODAY, usedSec, apps: [] } }), { history });
    await page.waitForFunction((t) => document.querySelector('[data-testid="compare-line"]')?.textContent === t, text);
    await context.close();
  }
});

test('names from the view are text; today\'s apps with their share and category', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const apps = [{ id: 'com.mojang.minecraft', label: 'Minecraft', sec: 1800 }, { id: 'x.y', label: evil, sec: 600 }];
  const v = view({ child: { displayName: evil }, today: { date: TODAY, usedSec: 0, apps } }, { limits: [{ id: 'x.y', label: evil, limitSec: 600, usedSec: 900 }], updatedBy: evil });
  const { page, context } = await open(v);
  await page.getByTestId('today-apps').waitFor();
  assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), `Hi, ${evil}!`);
  assert.equal(await page.locator('main img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const rows = await page.getByTestId('today-apps').locator('li').allInnerTexts();
  // usedSec 0 counts as 1 s: the shares are against one second.
  assert.deepEqual(rows, ['Minecraft\nGames\n180000%\n30 min', `${evil}\nOther\n60000%\n10 min`]);
  assert.match(await page.getByTestId('limits').innerText(), /15 min of 10 min/);
  assert.match(await page.getByTestId('limits').getByRole('progressbar').getAttribute('class'), /./);
  assert.equal(await page.getByTestId('limits').locator('.bg-sun').count(), 1);
  await context.close();
});

test('a file the program cannot save is said while it lasts', async () => {
  const { page, context, problems } = await open(view({ cannotSave: { file: 'usage.json', error: 'No space left on device' } }));
  const notice = page.getByText('Wexa cannot save usage.json on this computer', { exact: false });
  await notice.waitFor();
  await screenshot(page, 'home-cannot-save');
  await setView(page, view());
  await notice.waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await context.close();
});

test('the focus strip: every app, and no end without an end', async () => {
  const block = (id, label, until = null) => ({ id, label, since: '2026-03-18T10:00:00Z', until, locked: false });
  const { page, context } = await open(view({ own: [block('a', 'YouTube'), block('*', '*'), block('b', 'Roblox')] }));
  const strip = page.getByTestId('focus-strip');
  await strip.waitFor();
  assert.equal(await strip.innerText(), 'Focus is on · Every app');
  // The latest end is the one shown (two hours from now here; one hour for the other block).
  const later = new Date(Date.now() + 2 * 3_600_000);
  const clock = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', timeZone: 'UTC' }).format(later);
  await setView(page, view({ own: [block('b', 'Roblox', later.toISOString()), block('a', 'YouTube', new Date(Date.now() + 3_600_000).toISOString())] }));
  await page.waitForFunction(() => document.querySelector('[data-testid="focus-strip"]').innerText.includes('Until'));
  assert.match(await strip.innerText(), new RegExp(`^Focus is on · Roblox, YouTube · Until (\\w+ )?${clock}$`));
  await context.close();
});

test('the ask parameter: 80 characters, never half a character; closing removes it', async () => {
  const { page, context } = await openPage(env.browser);
  const name = `${'x'.repeat(79)}🎮${'y'.repeat(20)}`;
  await page.goto(`${env.server.url}/?ask=${encodeURIComponent(name)}`);
  const field = page.getByRole('dialog').getByLabel('Why? (optional)');
  await field.waitFor();
  assert.equal(await field.inputValue(), `For ${'x'.repeat(79)}🎮`);
  await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
  await page.waitForURL((u) => u.search === '');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  await context.close();
});

test('the ask dialog keeps its input after a failure, and sends a blank reason as none', async () => {
  const { page, context } = await open(view(), { refuse: { agent_request: { key: 'request.limit', status: 422 } } });
  await page.locator('main header').getByRole('button', { name: 'Ask for more time' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('radio', { name: '30 min' }).click();
  await dialog.getByLabel('Why? (optional)').fill('  Homework  ');
  await dialog.getByRole('button', { name: 'Send' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'You already have 3 requests waiting.' }).waitFor();
  assert.equal(await dialog.getByRole('radio', { name: '30 min' }).getAttribute('aria-checked'), 'true');
  assert.equal(await dialog.getByLabel('Why? (optional)').inputValue(), '  Homework  ');
  assert.deepEqual(await calls(page, 'agent_request'), [{ minutes: 30, reason: 'Homework' }]);
  await screenshot(page, 'home-ask-failed');
  // Re-opened: no error; sending spaces sends no reason, then the sent screen.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.evaluate(() => window.__refuse('agent_request', null));
  await page.locator('main header').getByRole('button', { name: 'Ask for more time' }).click();
  assert.equal(await dialog.getByRole('alert').count(), 0);
  await dialog.getByLabel('Why? (optional)').fill('   ');
  // Enter twice in one go sends one request.
  await dialog.locator('form').evaluate((f) => { f.requestSubmit(); f.requestSubmit(); });
  await dialog.getByRole('heading', { name: 'Request sent' }).waitFor();
  assert.deepEqual((await calls(page, 'agent_request')).slice(1), [{ minutes: 30, reason: null }]);
  await page.getByTestId('request-row').first().waitFor();
  await context.close();
});

// A time, with its weekday first when the end falls on another day (the preview's ends lie
// hours from now, so which one depends on when the test runs).
const BACK_AT = /^(\p{L}+ )?\d/u;

// why (preview), title, lead, facts, buttons, mascot
const BLOCKS = [
  ['daily', 'Screen time is done for today', 'Wexa put Minecraft away for now.', ['Set by', 'Anna', 'Back at', 'Back tomorrow'], ['Ask for more time', 'OK'], 'screen-time'],
  ['app', 'Minecraft time is done for today', 'Wexa put Minecraft away for now.', ['Set by', 'Anna', 'Back at', 'Back tomorrow'], ['Ask for more time', 'OK'], 'screen-time'],
  ['off', 'Minecraft is turned off', "Your parent turned this app off, and extra time won't open it. If you need it, talk to your parent.", ['Set by', 'Anna'], ['OK'], 'shield'],
  ['own', 'You put Minecraft away', 'You chose this in Focus and locked it, so it stays until the time is up.', ['Set by', 'You', 'Back at', BACK_AT], ['OK'], 'focus'],
  ['school', 'School time', 'Wexa put Minecraft away for now.', ['Set by', 'Anna', 'Back at', BACK_AT], ['OK'], 'focus'],
  ['sleep', 'Bedtime', 'Wexa put Minecraft away for now.', ['Set by', 'Anna', 'Back at', /^\w/], ['OK'], 'rest'],
  ['pause', 'Your parent paused screen time', 'Wexa put Minecraft away for now.', ['Set by', 'Anna', 'Back at', BACK_AT], ['OK'], 'shield'],
];

test('each block reason: mascot, title, lead, facts and buttons; OK has the focus', async () => {
  const { page, problems, context } = await openPage(env.browser, { timezoneId: 'UTC' });
  for (const [why, title, lead, facts, buttons, pose] of BLOCKS) {
    await page.goto(`${env.server.url}/block?state=blocked&why=${why}`);
    await page.getByRole('heading', { level: 1, name: title }).waitFor();
    assert.equal(await page.locator('h1 + p').innerText(), lead, why);
    const cells = await page.locator('main .divide-y > div > span:not(:first-child)').allInnerTexts();
    assert.equal(cells.length, facts.length, why);
    facts.forEach((f, i) => (f instanceof RegExp ? assert.match(cells[i], f, why) : assert.equal(cells[i], f, why)));
    assert.deepEqual(await page.locator('main > div:last-of-type button').allInnerTexts(), buttons, why);
    assert.equal(new URL(await page.locator('main img').first().getAttribute('src'), env.server.url).pathname, `/mascot/${pose}.webp`);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'OK');
    assert.equal(await page.getByTestId('lock-icon').count(), why === 'own' ? 1 : 0);
    await screenshot(page, `block-${why}`);
  }
  // OK clears the block: the window then shows the mascot and one OK button.
  await page.getByRole('button', { name: 'OK' }).click();
  await page.getByRole('heading').waitFor({ state: 'detached' });
  assert.deepEqual(await page.getByRole('button').allInnerTexts(), ['OK']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('block reasons the preview lacks; OK and asking from the block window', async () => {
  const blocked = (why, label = 'Minecraft') => ({ ...BASE_VIEW, rules: rules({ updatedBy: null }), blocked: { label, why, at: '2026-03-18T10:00:00Z' } });
  const { page, context } = await open(blocked({ reason: 'SCHEDULE', kind: 'CUSTOM', name: 'Piano practice', until: null }), { path: '/block' });
  await page.getByRole('heading', { name: 'Piano practice' }).waitFor();
  assert.equal(new URL(await page.locator('main img').first().getAttribute('src'), env.server.url).pathname, '/mascot/hero.webp');
  // No author of the rules: "Your parents".
  assert.match(await page.locator('main').innerText(), /Set by\nYour parents/);
  await setView(page, blocked({ reason: 'OWN', label: 'Roblox', until: null, locked: false }));
  await page.getByRole('heading', { name: 'You put Roblox away' }).waitFor();
  assert.match(await page.locator('main').innerText(), /You chose this in Focus\. You can end it there\.[\s\S]*Back at\nWhen you end it/);
  await setView(page, blocked({ reason: 'APP_LIMIT' }, 'Scratch'));
  await page.getByRole('heading', { name: 'Scratch time is done for today' }).waitFor();
  await page.getByRole('button', { name: 'Ask for more time' }).click();
  assert.equal(await page.getByRole('dialog').getByLabel('Why? (optional)').inputValue(), 'For Scratch');
  await page.getByRole('dialog').getByRole('button', { name: 'Send' }).click();
  await page.getByRole('dialog').getByRole('heading', { name: 'Request sent' }).waitFor();
  await page.getByRole('dialog').getByRole('button', { name: 'OK' }).click();
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  // Asking again: the form, with the app's reason filled in again.
  await page.getByRole('button', { name: 'Ask for more time' }).click();
  assert.equal(await page.getByRole('dialog').getByLabel('Why? (optional)').inputValue(), 'For Scratch');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'OK' }).click();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'block_close'));
  assert.deepEqual(await calls(page, 'block_close'), [{}]);
  await context.close();
});
