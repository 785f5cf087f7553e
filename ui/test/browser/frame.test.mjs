// The app shell around the pages: navigation, the time-left card, status chips, sync, the
// notices above every page, the welcome screen, the guided tour, update notices and the
// badge celebration, inside a stand-in for the desktop shell.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, RULES, calls, fakeShell, frames, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const rules = (more = {}) => ({ ...RULES, dailyLimitSec: 7200, leftSec: 3600, ...more });
const GAME = {
  stars: { balance: 3, pending: 0, earnedTotal: 3, streak: 0, bestStreak: 0, todayEarned: 0 },
  badges: [], tasks: [], rewards: [], pendingTasks: [], pendingRedemptions: [], decidedRedemptions: [], recent: [],
};
const badge = (code, title, earned) => ({
  code, tier: 'BRONZE', title, description: '', earnedAt: earned ? '2026-03-01T10:00:00Z' : null, progress: { have: 0, need: 1 },
});

async function open(view, { path = '/', entries, width = 1120, height = 760 } = {}) {
  const { page, context, problems, violations } = await openPage(env.browser, { shell: [fakeShell, { view, entries }] });
  await page.setViewportSize({ width, height });
  await page.goto(env.server.url + path);
  return { page, context, problems, violations };
}
const setView = (page, view) => page.evaluate((v) => window.__setView(v), view);
// Pushes a view and waits until the page has drawn it: the view carries a child's name of its
// own, which the sidebar's card shows; what the view must not bring can then be checked.
let drawn = 0;
async function setViewDrawn(page, view) {
  const name = `Child ${++drawn}`;
  await setView(page, { ...view, child: { displayName: name } });
  await page.getByTestId('time-card').getByText(name, { exact: true }).waitFor();
  await frames(page);
}
const sidebar = (page) => page.getByRole('navigation', { name: 'Wexa' });
const cardText = (page) => page.getByTestId('time-card').innerText();
// The celebration is loaded after the shell; it starts from the first list it sees.
const celebrationReady = (page) => page.locator('[data-celebration]').waitFor({ state: 'attached' });

test('a child device: Today, Focus, My stars and Settings; the status group holds only the sync button', async () => {
  const { page, context, problems, violations } = await open({ ...BASE_VIEW, rules: rules(), game: GAME });
  await page.locator('[data-tour="nav-home"][aria-current="page"]').waitFor();
  const links = await sidebar(page).locator('a[data-tour], a[href="/stars"]').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.deepEqual(links, ['/', '/focus', '/stars', '/settings']);
  const status = page.locator('[data-tour="toolbar-status"]');
  assert.deepEqual(await status.locator('a, button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), ['Update now']);
  assert.equal(await page.getByTestId('breadcrumb').innerText(), 'Wexa/Today');
  // A self device adds statistics, rules and the chips.
  await setView(page, { ...BASE_VIEW, kind: 'SELF', rules: rules({ webFilter: 'STANDARD' }), protection: [{ key: 'WEB_FILTER', state: 'ACTIVE' }] });
  await sidebar(page).locator('a[href="/stats"]').waitFor();
  const all = await sidebar(page).locator('a[data-tour]').evaluateAll((as) => as.map((a) => a.dataset.tour));
  assert.deepEqual(all, ['nav-home', 'nav-stats', 'nav-focus', 'nav-rules', 'nav-settings']);
  assert.equal(await status.getByRole('link', { name: 'Standard' }).getAttribute('class').then((c) => c.includes('text-success')), true);
  await status.getByRole('link', { name: 'Connected' }).waitFor();
  await screenshot(page, 'frame-self');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the time-left card: closed, no limit, ring share, minutes rounded up', async () => {
  const { page, context } = await open({ ...BASE_VIEW, rules: rules() });
  await page.getByTestId('time-card').waitFor();
  const ring = () => page.getByTestId('time-card').locator('circle').nth(1).evaluate((c) => {
    const dash = parseFloat(c.getAttribute('stroke-dasharray'));
    return 1 - parseFloat(c.getAttribute('stroke-dashoffset')) / dash;
  });
  const cases = [
    [{ active: { reason: 'DAILY_LIMIT' }, leftSec: 900 }, 'Closed for now', null],
    [{ leftSec: null }, 'No time limit today', null],
    [{ dailyLimitSec: 3600, extraSec: 1800, leftSec: 900 }, '15 min left', 1 / 6],
    [{ leftSec: 59 }, '1 min left', 59 / 7200],
    [{ leftSec: 0 }, '0 min left', 0],
  ];
  for (const [more, text, share] of cases) {
    await setView(page, { ...BASE_VIEW, rules: rules(more) });
    await page.waitForFunction((t) => document.querySelector('[data-testid="time-card"]')?.innerText.includes(t), text);
    if (share === null) {
      // The avatar with the name's first letter instead of the ring.
      assert.equal(await cardText(page), `M\nMia\n${text}`);
      assert.equal(await page.getByTestId('time-card').locator('svg').count(), 0, text);
    } else {
      assert.equal(await cardText(page), `Mia\n${text}`);
      assert.ok(Math.abs(await ring() - share) < 0.001, text);
    }
  }
  await context.close();
});

test('the live dot, the connection chip and the service warning above every page', async () => {
  const self = { ...BASE_VIEW, kind: 'SELF', rules: rules() };
  const { page, context } = await open(self);
  const dot = page.getByTestId('live-dot');
  await dot.waitFor();
  assert.equal(await dot.getAttribute('title'), 'live updates on');
  await setView(page, { ...self, socket: false });
  await page.waitForFunction(() => document.querySelector('[data-testid="live-dot"]').title === 'live updates off');
  assert.match(await dot.getAttribute('class'), /bg-teal/);
  await setView(page, { ...self, online: false, socket: false });
  await page.waitForFunction(() => document.querySelector('[data-testid="live-dot"]').title === 'No connection');
  assert.match(await dot.getAttribute('class'), /bg-nav-muted/);
  assert.match(await page.locator('[data-tour="toolbar-status"]').getByRole('link', { name: 'No connection' }).getAttribute('class'), /text-warning/);

  const uncertain = 'The result is unknown. Ask a parent to check what happened before pairing again. Do not repeat this action.';
  const pending = 'This action is still waiting. Ask a parent to check it before pairing again.';
  for (const [code, text] of [['40003', uncertain], ['40005', uncertain], ['40002', pending], ['90006', pending]]) {
    await setView(page, { ...self, error: { code: 'engine', status: 0, key: 'x', errorCode: code } });
    await page.getByRole('main').getByRole('alert').filter({ hasText: text }).waitFor();
  }
  await sidebar(page).getByRole('link', { name: 'Focus' }).click();
  await page.waitForURL((u) => u.pathname === '/focus');
  // First in the content area, above the page.
  assert.equal(await page.locator('main > div > :first-child').innerText(), pending);
  await setView(page, { ...self, error: { code: 'engine', status: 0, key: 'network', errorCode: '40004' } });
  await page.waitForFunction(() => !document.querySelector('main > div > :first-child [role="alert"]'));
  await context.close();
});

test('a window 900 px wide keeps the sidebar compact; 960 px restores the choice; the toggle stores it', async () => {
  const { page, context } = await open({ ...BASE_VIEW, rules: rules() }, { width: 900 });
  const bar = page.getByTestId('sidebar');
  await bar.waitFor();
  // The stand-in reports the platform "macos": the compact sidebar is 84 px there.
  assert.equal(Math.round((await bar.boundingBox()).width), 84);
  assert.equal(await page.getByRole('button', { name: /sidebar/ }).count(), 0);
  assert.equal(await sidebar(page).getByRole('link', { name: 'Focus' }).getAttribute('title'), 'Focus');
  await page.setViewportSize({ width: 960, height: 760 });
  await page.getByRole('button', { name: 'Collapse sidebar' }).waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid="sidebar"]').getBoundingClientRect().width === 228);
  await page.getByRole('button', { name: 'Collapse sidebar' }).click();
  await page.getByRole('button', { name: 'Expand sidebar' }).waitFor();
  assert.deepEqual((await calls(page, 'plugin:store|set')), [{ rid: 1, key: 'sidebarCollapsed', value: true }]);
  await context.close();
});

test('back, forward and the sync button', async () => {
  const { page, context } = await open({ ...BASE_VIEW, rules: rules(), own: [] });
  const back = page.getByRole('button', { name: 'Back' });
  const forward = page.getByRole('button', { name: 'Forward' });
  await back.waitFor();
  assert.equal(await back.isDisabled(), true);
  assert.equal(await forward.isDisabled(), true);
  await sidebar(page).getByRole('link', { name: 'Focus' }).click();
  await page.waitForURL((u) => u.pathname === '/focus');
  await page.waitForFunction(() => !document.querySelector('button[aria-label="Back"]').disabled);
  await back.click();
  await page.waitForURL((u) => u.pathname === '/');
  await page.waitForFunction(() => !document.querySelector('button[aria-label="Forward"]').disabled);
  await forward.click();
  await page.waitForURL((u) => u.pathname === '/focus');
  await page.waitForFunction(() => document.querySelector('button[aria-label="Forward"]').disabled);

  // A focus block running shows the dot on the focus item.
  assert.equal(await page.getByTestId('focus-dot').count(), 0);
  await setView(page, { ...BASE_VIEW, rules: rules(), own: [{ id: '*', label: '*', since: '2026-03-18T10:00:00Z', until: null, locked: false }] });
  await page.getByTestId('focus-dot').waitFor();
  await setView(page, { ...BASE_VIEW, rules: rules(), own: [] });
  await page.getByTestId('focus-dot').waitFor({ state: 'detached' });

  const sync = page.getByRole('button', { name: 'Update now' });
  // Two presses in one go: the second is ignored while the first runs.
  await sync.evaluate((b) => { b.click(); b.click(); });
  await page.waitForFunction(() => document.querySelector('[data-sync]').dataset.sync === 'ok');
  assert.equal((await calls(page, 'agent_sync')).length, 1);
  await page.waitForFunction(() => document.querySelector('[data-sync]').dataset.sync === 'idle');
  await page.evaluate(() => window.__refuse('agent_sync', { key: 'network', status: 0 }));
  await sync.click();
  await page.waitForFunction(() => document.querySelector('[data-sync]').dataset.sync === 'err');
  assert.match(await sync.getAttribute('class'), /text-danger/);
  await context.close();
});

test('paired but on /pair: the plain header with the language menu, no sidebar and no top bar', async () => {
  const { page, context } = await open({ ...BASE_VIEW, rules: rules(), selfTest: { passed: true, at: '2026-03-18T10:00:00Z', reason: null } }, { path: '/pair' });
  await page.getByRole('heading', { name: 'Checking that Wexa works' }).waitFor();
  assert.equal(await page.getByTestId('sidebar').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Back' }).count(), 0);
  await page.getByRole('combobox', { name: 'Language' }).waitFor();
  await context.close();
});

test('update notices: the banner until "Later", again for a higher build; the forced screen before the welcome', async () => {
  const soft = (more) => ({ ...BASE_VIEW, rules: rules(), update: { update: 'soft', ...more } });
  const { page, context } = await open(soft({ recommendedBuild: 15 }), { entries: [['welcomeSeen', true], ['updateDismissed', 14]] });
  const banner = page.getByRole('status').filter({ hasText: 'A new version of Wexa is ready' });
  await banner.waitFor();
  assert.match(await banner.innerText(), /Install it when you have a moment\./);
  await banner.getByRole('button', { name: 'Later' }).click();
  await banner.waitFor({ state: 'detached' });
  assert.deepEqual(await calls(page, 'plugin:store|set'), [{ rid: 1, key: 'updateDismissed', value: 15 }]);
  await setViewDrawn(page, soft({ recommendedBuild: 15, message: 'New tricks' }));
  assert.equal(await banner.count(), 0);
  await setView(page, soft({ recommendedBuild: 16, latestVersion: '1.3.0' }));
  await banner.waitFor();
  assert.match(await banner.innerText(), /Latest version: 1\.3\.0/);
  await banner.getByRole('button', { name: 'Update' }).click();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:opener|open_url'));
  assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: 'https://wexa.app/' }]);
  // Without a build number a soft update never shows.
  await setViewDrawn(page, soft({}));
  assert.equal(await banner.count(), 0);
  await context.close();

  const forced = await open({ ...BASE_VIEW, paired: false, rules: null, update: { update: 'force', message: 'x', latestVersion: '1.2.0', storeUrl: 'https://wexa.app/get' } }, { entries: [] });
  const screen = forced.page.getByTestId('update-screen');
  await screen.waitFor();
  assert.equal(await forced.page.getByTestId('welcome').count(), 0);
  const lines = await screen.locator('p').allInnerTexts();
  assert.deepEqual(lines, ['Update Wexa to the latest version to keep using it.', 'x', 'Latest version: 1.2.0']);
  await screen.getByRole('button', { name: 'Update' }).click();
  await forced.page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:opener|open_url'));
  assert.deepEqual(await calls(forced.page, 'plugin:opener|open_url'), [{ url: 'https://wexa.app/get' }]);
  await screenshot(forced.page, 'frame-update-forced');
  await forced.context.close();
});

test('the welcome screen: carousel keys, the box, no tour before pairing, then the pairing page', async () => {
  const { page, context } = await open({ ...BASE_VIEW, paired: false, child: null, kind: null }, { entries: [] });
  const welcome = page.getByTestId('welcome');
  await welcome.waitFor();
  assert.equal(await welcome.getByRole('button', { name: 'Take a quick tour' }).count(), 0);
  const current = () => welcome.locator('[aria-current="step"]').innerText();
  assert.match(await current(), /See your day clearly/);
  await page.keyboard.press('ArrowRight');
  assert.match(await current(), /Focus when it matters/);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.match(await current(), /Fair rules/);
  await page.keyboard.down('Control');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.up('Control');
  assert.match(await current(), /Fair rules/);
  // In the language menu the arrow keys belong to the menu.
  await welcome.getByRole('combobox', { name: 'Language' }).focus();
  await page.keyboard.press('ArrowLeft');
  assert.match(await current(), /Fair rules/);
  await page.keyboard.press('Escape');
  await welcome.getByRole('checkbox', { name: 'Don’t show this again' }).click();
  assert.equal(await welcome.getByRole('checkbox').getAttribute('aria-checked'), 'false');
  await welcome.getByRole('button', { name: 'Get started' }).click();
  await page.waitForURL((u) => u.pathname === '/pair');
  await page.getByRole('heading', { name: "Let's set up Wexa" }).waitFor();
  assert.deepEqual(await calls(page, 'plugin:store|set'), []);
  await context.close();
});

test('a child device\'s tour: three steps over home, focus and settings, and the keys', async () => {
  const { page, context } = await open({ ...BASE_VIEW, rules: rules() }, { entries: [] });
  await page.getByTestId('welcome').getByRole('button', { name: 'Take a quick tour' }).click();
  const card = page.getByTestId('tour-card');
  await card.waitFor();
  assert.deepEqual(await calls(page, 'plugin:store|set'), [{ rid: 1, key: 'welcomeSeen', value: true }]);
  const paths = [];
  for (const [counter, title] of [['1 / 3', 'Today’s overview'], ['2 / 3', 'Focus mode'], ['3 / 3', 'Settings & device controls']]) {
    await page.waitForFunction((c) => document.querySelector('[data-testid="tour-counter"]')?.textContent === c, counter);
    assert.equal(await card.getByRole('heading').innerText(), title);
    await page.waitForFunction((p) => location.pathname === p, ['/', '/focus', '/settings'][paths.length]);
    paths.push(new URL(page.url()).pathname);
    // The highlight sits 6 px around the target; the card 14 px to its right.
    const target = ['nav-home', 'nav-focus', 'nav-settings'][paths.length - 1];
    await settled(page);
    const t = await page.locator(`[data-tour="${target}"]`).boundingBox();
    const ring = await page.getByTestId('tour-ring').boundingBox();
    const c = await card.boundingBox();
    assert.deepEqual([ring.x, ring.y, ring.width], [Math.round(t.x - 6), Math.round(t.y - 6), Math.round(t.width + 12)]);
    assert.equal(c.x, Math.min(1120 - 356, ring.x + ring.width + 14));
    await screenshot(page, `frame-tour-${paths.length}`);
    await page.keyboard.press('ArrowRight');
  }
  assert.deepEqual(paths, ['/', '/focus', '/settings']);
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.querySelector('[data-testid="tour-counter"]')?.textContent === '2 / 3');
  await page.keyboard.press('Escape');
  await card.waitFor({ state: 'detached' });
  // Started again from the settings page by its event: the first step goes to "/" at once.
  await page.evaluate(() => window.dispatchEvent(new Event('wexa:start-tour')));
  await page.waitForFunction(() => document.querySelector('[data-testid="tour-counter"]')?.textContent === '1 / 3');
  await page.waitForURL((u) => u.pathname === '/');
  await page.getByTestId('tour-scrim').click({ position: { x: 600, y: 700 } });
  await card.waitFor({ state: 'detached' });
  await context.close();
});

test('the status step of a self device puts the card under the status group', async () => {
  const { page, context } = await open({ ...BASE_VIEW, kind: 'SELF', rules: rules() });
  await page.getByRole('button', { name: 'Take a quick tour' }).click();
  await page.getByTestId('tour-card').waitFor();
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('[data-testid="tour-counter"]')?.textContent === '5 / 6');
  // The status step keeps the page of the step before it.
  assert.equal(new URL(page.url()).pathname, '/rules');
  await settled(page);
  const ring = await page.getByTestId('tour-ring').boundingBox();
  const c = await page.getByTestId('tour-card').boundingBox();
  assert.equal(c.y, ring.y + ring.height + 14);
  assert.equal(c.x + c.width, ring.x + ring.width);
  await context.close();
});

test('the badge celebration: nothing for badges already earned, then new ones join the open dialog', async () => {
  const earned = ['a', 'b', 'c', 'd', 'e'].map((code) => badge(code, `Old ${code}`, true));
  const view = (badges) => ({ ...BASE_VIEW, rules: rules(), game: { ...GAME, badges } });
  const { page, context, problems } = await open(view([...earned, badge('first_task', 'First task', false), badge('tasks_10', 'Helping hand', false), badge('stars_100', '100 stars', false)]));
  await page.getByTestId('time-card').waitFor();
  await celebrationReady(page);
  assert.equal(await page.getByRole('dialog').count(), 0);
  await setView(page, view([...earned, badge('first_task', 'First task', true), badge('tasks_10', 'Helping hand', true), badge('stars_100', '100 stars', false)]));
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: '2 new badges!' }).waitFor();
  const figures = dialog.locator('figure');
  assert.deepEqual(await figures.allInnerTexts(), ['First task', 'Helping hand']);
  assert.deepEqual(await figures.evaluateAll((fs) => fs.map((f) => f.style.animationDelay)), ['80ms', '140ms']);
  assert.deepEqual(await dialog.locator('img').evaluateAll((is) => is.map((i) => new URL(i.src).pathname)), ['/brand/badges/first_task.png', '/brand/badges/tasks_10.png']);
  await setView(page, view([...earned, badge('first_task', 'First task', true), badge('tasks_10', 'Helping hand', true), badge('stars_100', '100 stars', true)]));
  await dialog.getByRole('heading', { name: '3 new badges!' }).waitFor();
  await settled(page);
  await screenshot(page, 'frame-celebration');
  await dialog.getByRole('button', { name: 'Yay!' }).click();
  await dialog.waitFor({ state: 'detached' });
  // A badge that loses its earned mark and gains it again is celebrated again, alone.
  await setViewDrawn(page, view([...earned, badge('first_task', 'First task', false), badge('tasks_10', 'Helping hand', true), badge('stars_100', '100 stars', true)]));
  assert.equal(await page.getByRole('dialog').count(), 0);
  await setView(page, view([...earned, badge('first_task', 'First task', true), badge('tasks_10', 'Helping hand', true), badge('stars_100', '100 stars', true)]));
  await dialog.getByRole('heading', { name: 'New badge!' }).waitFor();
  assert.deepEqual(await figures.allInnerTexts(), ['First task']);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a badge code that is not a plain word stays one path segment of its picture', async () => {
  const view = (earned) => ({ ...BASE_VIEW, rules: rules(), game: { ...GAME, badges: [badge('../x?y#z', '<b>odd</b>', earned)] } });
  const { page, context } = await open(view(false));
  await page.getByTestId('time-card').waitFor();
  await celebrationReady(page);
  await setView(page, view(true));
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'New badge!' }).waitFor();
  assert.equal(await dialog.locator('figcaption').innerText(), '<b>odd</b>');
  assert.equal(await dialog.locator('figcaption b').count(), 0);
  // The picture is missing on the server's side: the fallback glyph takes its place.
  await dialog.locator('figure span[aria-hidden="true"]').waitFor();
  const asked = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname).filter((p) => p.startsWith('/brand/badges/')));
  assert.deepEqual(asked, ['/brand/badges/..%2Fx%3Fy%23z.png']);
  await context.close();
});
