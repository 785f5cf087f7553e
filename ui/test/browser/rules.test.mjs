// The rules page against a stand-in shell: the week chart in the rules' zone (not the
// browser's), the daily tile's arithmetic, the header and the notices.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, RULES, fakeShell, frames, pinClock, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

// 15:30 UTC on Tuesday 17 March is 08:30 Tuesday in Los Angeles (the browser) and 00:30
// Wednesday 18 March in Tokyo (the rules).
const NOW = '2026-03-17T15:30:00Z';
const SCHEDULES = [
  { id: 'bed', kind: 'SLEEP', name: 'Night', days: [1], start: '21:00', end: '07:00', enabled: true },
  { id: 'club', kind: 'CUSTOM', name: 'Chess club', days: [5], start: '10:00', end: '10:00', enabled: true },
];
const VIEW = {
  ...BASE_VIEW,
  today: { date: '2026-03-18', usedSec: 0, apps: [] },
  viewers: ['Anna', 'Jonas'],
  rules: { ...RULES, timezone: 'Asia/Tokyo', updatedBy: 'Anna', updatedAt: '2026-03-17T13:30:00Z', schedules: SCHEDULES },
};

async function open(view) {
  const opened = await openPage(env.browser, { timezoneId: 'America/Los_Angeles', shell: [fakeShell, { view }] });
  await pinClock(opened.context, NOW);
  await opened.page.goto(env.server.url + '/rules');
  await opened.page.getByRole('heading', { level: 1, name: 'Rules' }).waitFor();
  return opened;
}

const setView = (page, view) => page.evaluate((v) => window.__setView(v), view);

/** Left and width of each bar and of the now line as percentages, by row. */
function chartRows(page) {
  return page.getByTestId('week-chart').evaluate((chart) => [...chart.querySelectorAll('[data-row]')].map((row) => ({
    label: row.firstElementChild.textContent,
    bold: getComputedStyle(row.firstElementChild).fontWeight === '700',
    bars: [...row.querySelectorAll('[data-bar]')].map((b) => [b.dataset.bar, parseFloat(b.style.left), parseFloat(b.style.width), b.title]),
    now: row.querySelector('[data-now]') ? parseFloat(row.querySelector('[data-now]').style.left) : null,
  })));
}

const close = (a, b) => Math.abs(a - b) < 1e-3;

test("the week chart splits overnight schedules and draws now in the rules' zone", async () => {
  const { page, context, problems, violations } = await open(VIEW);
  const rows = await chartRows(page);
  assert.deepEqual(rows.map((r) => r.label), ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']);
  assert.deepEqual(rows.map((r) => r.bold), [false, false, true, false, false, false, false]);
  assert.deepEqual(rows.map((r) => r.now !== null), [false, false, true, false, false, false, false]);
  assert.ok(close(rows[2].now, (30 / 1440) * 100), String(rows[2].now));
  const [bedMonday] = rows[0].bars;
  assert.equal(bedMonday[0], 'bed');
  assert.ok(close(bedMonday[1], 87.5) && close(bedMonday[2], 12.5), String(bedMonday));
  assert.equal(bedMonday[3], 'Bedtime 21:00–07:00');
  assert.equal(rows[1].bars.length, 1);
  assert.ok(close(rows[1].bars[0][1], 0) && close(rows[1].bars[0][2], (420 / 1440) * 100));
  assert.deepEqual(rows[4].bars.map((b) => [b[0], b[1], b[2], b[3]]), [['club', 0, 100, 'Chess club 10:00–10:00']]);
  for (const r of [2, 3, 5, 6]) assert.deepEqual(rows[r].bars, [], `row ${r + 1}`);
  const chart = page.getByTestId('week-chart');
  for (const hour of ['12 AM', '6 AM', '12 PM', '6 PM']) await chart.getByText(hour, { exact: true }).waitFor();
  await chart.getByText('Bedtime · 21:00–07:00').waitFor();
  await chart.getByText('Now', { exact: true }).waitFor();
  // A CHILD device: the header names the parent only.
  assert.equal(await page.locator('header p').textContent(), 'Rules from Anna');
  await settled(page);
  await screenshot(page, 'rules-zones');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the daily tile: extra time, the bar and its line, a zero limit, and no bar while the rules are off', async () => {
  const { page, context } = await open({ ...VIEW, rules: { ...VIEW.rules, dailyLimitSec: 3600, extraSec: 900, leftSec: 1500 } });
  const tile = page.locator('div.rounded-card').filter({ hasText: 'Daily screen time' }).first();
  await tile.getByText('+15 min').waitFor();
  assert.match(await tile.textContent(), /Daily screen time\+15 min1 h/);
  const bar = tile.getByRole('progressbar', { name: 'Daily screen time' });
  assert.equal(await bar.getAttribute('aria-valuenow'), String(Math.round((3000 / 4500) * 100)));
  await tile.getByText('50 min of 1 h 15 min').waitFor();

  await setView(page, { ...VIEW, rules: { ...VIEW.rules, dailyLimitSec: 0, extraSec: 0, leftSec: 0 } });
  await tile.getByText('0 min of 0 min').waitFor();
  assert.equal(await bar.getAttribute('aria-valuenow'), '100');
  assert.match(await bar.evaluate((b) => b.firstElementChild.className), /bg-sun/);

  await setView(page, { ...VIEW, rulesOff: true, rules: { ...VIEW.rules, dailyLimitSec: 3600, leftSec: null } });
  await tile.getByText('Enjoy, and remember to take breaks.').waitFor();
  assert.equal(await bar.count(), 0);
  await context.close();
});

test('header, notices, avatars and the web tile follow the view', async () => {
  const { page, context } = await open({ ...VIEW, kind: 'SELF' });
  await page.locator('header p').getByText('Rules from Anna · version 7 · updated 2 hours ago').waitFor();

  // Rules off and free time together: only the rules-off notice.
  await setView(page, { ...VIEW, rulesOff: true, rules: { ...VIEW.rules, free: '2026-03-17T17:00:00Z' } });
  await page.getByRole('status').getByText('Wexa applies no time, schedule or web rules here. You can turn them back on in Settings.').waitFor();
  assert.equal(await page.getByText(/^Free time/).count(), 0);
  await setView(page, { ...VIEW, rules: { ...VIEW.rules, free: '2026-03-17T17:00:00Z' } });
  // 17:00 UTC is 02:00 in Tokyo, the rules' zone.
  await page.getByText(/^Free time: time limits and schedules don't apply until 2:00\sAM\.$/).waitFor();

  // No viewers and nobody named: one avatar from "Rules from your parents".
  await setView(page, { ...VIEW, viewers: [], rules: { ...VIEW.rules, updatedBy: null } });
  await page.getByText('Your parents can see:').waitFor();
  const avatars = page.getByTestId('avatars').locator('span');
  assert.equal(await avatars.count(), 1);
  assert.equal(await avatars.textContent(), 'R');
  assert.equal(await avatars.getAttribute('title'), 'Rules from your parents');
  await setView(page, VIEW);
  await page.getByText('Anna, Jonas can see:').waitFor();
  assert.deepEqual(await avatars.allTextContents(), ['A', 'J']);

  // The web tile with and without the extension's check.
  const web = page.locator('div.rounded-card').filter({ hasText: 'Web filter' }).first();
  await web.getByText('Phones, tablets and the Wexa extension').waitFor();
  await setView(page, {
    ...VIEW,
    protection: [{ key: 'WEB_FILTER', state: 'PARTIAL', detail: 'Chrome, Firefox*' }],
    rules: { ...VIEW.rules, webFilter: 'STRICT', webFilterCategories: ['ADULT', 'BYPASS'] },
  });
  await web.getByText('Partly').waitFor();
  assert.match(await web.textContent(), /Strict/);
  assert.match(await web.textContent(), /Wexa extension connected: Chrome, Firefox\. Not running in private windows: Firefox\./);
  await page.getByText('VPNs and filter bypass').waitFor();
  await page.getByText('Web filter: Strict. It works on phones and tablets', { exact: false }).waitFor();
  await context.close();
});

test('no rules: the page renders nothing below the shell', async () => {
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, { view: BASE_VIEW }] });
  await page.goto(env.server.url + '/rules');
  await page.locator('nav').first().waitFor();
  // The page had its chance to render: its code loaded and ran (imported here too, it resolves
  // once it has) and frames were drawn after.
  const chunk = () => performance.getEntriesByType('resource').map((e) => e.name).find((n) => /\/assets\/rules-[^/]+\.js$/.test(n));
  await page.waitForFunction(chunk);
  await page.evaluate((url) => import(url).then(() => null), await page.evaluate(chunk));
  await frames(page);
  assert.equal(await page.getByRole('heading', { level: 1 }).count(), 0);
  await context.close();
});
