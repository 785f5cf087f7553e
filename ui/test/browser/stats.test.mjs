// The statistics page against a stand-in shell with a fixed history and a pinned clock:
// moving between periods, the four figures, picking days, and the first day of use.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, fakeShell, pinClock, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const NOW = '2026-03-18T10:00:00Z'; // a Wednesday
const TODAY = '2026-03-18';
const hours = (entries) => Array.from({ length: 24 }, (_, h) => entries[h] ?? 0);
const day = (date, apps, hourList = []) => ({
  date, totalSec: apps.reduce((s, a) => s + a[2], 0), hours: hourList, apps: apps.map(([id, label, sec]) => ({ id, label, sec })),
});

// Last week (9-15 March) adds up to 3 h, like this week (16-18 March).
const LAST_WEEK = ['2026-03-09', '2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13', '2026-03-14', '2026-03-15']
  .map((d, i) => day(d, [['org.calc', 'Calculator', [1800, 1800, 1800, 1800, 1800, 900, 900][i]]]));
const HISTORY = {
  days: [
    ...LAST_WEEK,
    day('2026-03-16', [['org.x', 'Old name', 1800]]),
    day('2026-03-17', [['com.y.play', 'Ygame', 3000], ['org.x', 'New name', 600]]),
    day(TODAY, [['com.z', 'Zeta', 3400], ['com.y.play', 'Ygame', 2000]], hours({ 9: 2400, 21: 3000 })),
  ],
  apps: [],
};
const VIEW = { ...BASE_VIEW, kind: 'SELF', today: { date: TODAY, usedSec: 5400, apps: [] } };

async function open(history, view = VIEW) {
  const opened = await openPage(env.browser, { timezoneId: 'UTC', shell: [fakeShell, { view, history }] });
  await pinClock(opened.context, NOW);
  await opened.page.goto(env.server.url + '/stats');
  await opened.page.getByRole('heading', { level: 1, name: 'Statistics' }).waitFor();
  return opened;
}

/** The four figures as [label, value, note] texts. */
function figures(page) {
  return page.getByTestId('figures').evaluate((box) => [...box.children].map((card) => [...card.children].map((c) => c.textContent.replace(/\u202f/g, ' '))));
}
const period = (page) => page.getByTestId('period').textContent();
const BARS = 'button:not([role])';
const button = (page, name) => page.getByRole('button', { name, exact: true });

test('the current week: figures, apps under two labels shown once, moving back and forth', async () => {
  const { page, context, problems, violations } = await open(HISTORY);
  await page.getByTestId('apps').waitFor();
  assert.equal(await period(page), 'Mar 16 – Mar 22');
  const [total, avg, vs, top] = await figures(page);
  assert.deepEqual(total, ['Total', '3 h']);
  assert.deepEqual(avg, ['Daily average', '1 h', '3 days used']);
  assert.deepEqual(vs, ['vs last week', '0%', '3 h before']);
  assert.match(await page.getByTestId('figures').getByText('3 h before').getAttribute('class'), /text-success/);
  assert.equal(top[0], 'Most used');
  assert.match(top.join('|'), /Ygame.*1 h 24 min/);
  const apps = await page.getByTestId('apps').getByRole('listitem').evaluateAll((rows) => rows.map((r) => r.querySelector('p').textContent));
  assert.deepEqual(apps, ['Ygame', 'Zeta', 'Old name']);
  assert.match(await page.getByTestId('apps').getByRole('listitem').nth(0).textContent(), /Games.*46%.*1 h 24 min/);
  // The largest day is 1 h 30 min: grid lines every 30 min, the average line at 1 h of 1 h 30 min.
  const chart = page.getByTestId('bar-chart');
  assert.deepEqual(await chart.locator('[data-tick]').evaluateAll((t) => t.map((x) => Number(x.dataset.tick))), [1800, 3600, 5400]);
  assert.equal(await chart.locator('[data-average]').evaluate((l) => parseFloat(l.style.bottom).toFixed(3)), ((3600 / 5400) * 100).toFixed(3));
  assert.equal(await chart.locator(BARS).count(), 7);
  assert.equal(await chart.locator(`${BARS}:disabled`).count(), 4);
  assert.equal(await button(page, 'Back to today').count(), 0);
  assert.equal(await button(page, 'Next').first().isDisabled(), true);

  await button(page, 'Previous').first().click();
  assert.equal(await period(page), 'Mar 9 – Mar 15');
  await button(page, 'Back to today').waitFor();
  assert.deepEqual((await figures(page))[2], ['vs last week', '–', 'Nothing to compare yet']);
  // The week before the first recorded one cannot be reached.
  assert.equal(await button(page, 'Previous').first().isDisabled(), true);
  await button(page, 'Next').first().click();
  assert.equal(await period(page), 'Mar 16 – Mar 22');
  assert.equal(await button(page, 'Back to today').count(), 0);
  await settled(page);
  await screenshot(page, 'stats-week');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('picking a bar opens that day; the day range shows hours and the busiest hour', async () => {
  const { page, context } = await open(HISTORY);
  await page.getByTestId('apps').waitFor();
  await page.getByRole('button', { name: 'Wednesday, March 18 · 1 h 30 min' }).click();
  assert.equal(await page.getByRole('radio', { name: 'Day' }).getAttribute('aria-checked'), 'true');
  assert.equal(await period(page), 'Wednesday, March 18');
  const [, peak, vs] = await figures(page);
  assert.deepEqual(peak, ['Busiest hour', '9:00 PM', '50 min']);
  assert.deepEqual(vs, ['vs yesterday', '+50%', '1 h before']);
  assert.match(await page.getByTestId('figures').getByText('1 h before').getAttribute('class'), /text-warning/);
  const chart = page.getByTestId('bar-chart');
  // Away from the bars the readout shows the accent bar, the busiest hour.
  await page.mouse.move(5, 5);
  await page.getByRole('heading', { level: 1 }).hover();
  assert.equal((await chart.getByTestId('readout').textContent()).replace(/\u202f/g, ' '), '9:00 PM–10:00 PM · 50 min');
  // On today, Next is disabled; no chart switch on a day.
  assert.equal(await button(page, 'Next').first().isDisabled(), true);
  assert.equal(await page.getByRole('radiogroup', { name: 'Chart view' }).count(), 0);
  // The day before has no hours kept.
  await button(page, 'Previous').first().click();
  await page.getByText('Hours are kept from the last update on').waitFor();
  assert.deepEqual((await figures(page))[1], ['Busiest hour', '–']);
  await context.close();
});

test('the month: future days dimmed and disabled, the calendar keeps the range when a date is picked', async () => {
  const { page, context } = await open(HISTORY);
  await page.getByTestId('apps').waitFor();
  await page.getByRole('radio', { name: 'Month' }).click();
  assert.equal(await period(page), 'March 2026');
  const chart = page.getByTestId('bar-chart');
  assert.equal(await chart.locator(BARS).count(), 31);
  assert.equal(await chart.locator(`${BARS}:disabled`).count(), 13);
  assert.deepEqual((await figures(page))[2], ['vs last month', '–', 'Nothing to compare yet']);
  const calendar = page.getByTestId('calendar');
  assert.equal(await calendar.locator('button[data-date]:disabled').count(), 8 + 13); // before the first day, after today
  assert.equal(await calendar.locator('[data-date="2026-03-18"]').getAttribute('aria-pressed'), 'true');
  // 18 March has the most time this month: the strongest colour.
  assert.equal(await calendar.locator('[data-date="2026-03-18"]').getAttribute('data-level'), '65');
  assert.equal(await calendar.locator('[data-date="2026-03-16"]').getAttribute('data-level'), String(Math.round(10 + (1800 / 5400) * 55)));

  await page.getByRole('radio', { name: 'Week' }).click();
  await calendar.getByRole('button', { name: 'March 10, 30 min' }).click();
  assert.equal(await page.getByRole('radio', { name: 'Week' }).getAttribute('aria-checked'), 'true');
  assert.equal(await period(page), 'Mar 9 – Mar 15');
  // The hourly chart of a week without hours.
  await page.getByRole('radio', { name: 'Hourly' }).click();
  await page.getByText('Hours are kept from the last update on').waitFor();
  // The activity grid: the selected day ringed, the four days still to come not offered.
  const grid = page.getByTestId('activity');
  assert.equal(await grid.locator('button[data-date]').count(), 87);
  await grid.getByRole('button', { name: 'March 17, 1 h' }).click();
  assert.equal(await period(page), 'Tuesday, March 17');
  await context.close();
});

test('the first day of use: Previous disabled on every range, the week averages over one day', async () => {
  const first = { days: [day(TODAY, [['com.z', 'Zeta', 3600]])], apps: [] };
  const { page, context } = await open(first, { ...VIEW, today: { date: TODAY, usedSec: 3600, apps: [] } });
  await page.getByTestId('apps').waitFor();
  assert.deepEqual((await figures(page))[1], ['Daily average', '1 h', '1 day used']);
  // Between history loads today's figure follows the live view, upwards only.
  await page.evaluate((v) => window.__setView(v), { ...VIEW, today: { date: TODAY, usedSec: 7200, apps: [] } });
  await page.getByTestId('figures').getByText('2 h', { exact: true }).first().waitFor();
  assert.deepEqual((await figures(page))[0], ['Total', '2 h']);
  await page.evaluate((v) => window.__setView(v), { ...VIEW, today: { date: TODAY, usedSec: 60, apps: [] } });
  await page.getByTestId('figures').getByText('1 h', { exact: true }).first().waitFor();
  assert.deepEqual((await figures(page))[0], ['Total', '1 h']);
  for (const range of ['Day', 'Week', 'Month']) {
    await page.getByRole('radio', { name: range }).click();
    assert.equal(await button(page, 'Previous').first().isDisabled(), true, range);
  }
  await context.close();
});

test('no history yet: every figure is empty and no figure is NaN', async () => {
  const { page, context, problems } = await open({ days: [], apps: [] }, { ...VIEW, today: { date: TODAY, usedSec: 0, apps: [] } });
  await page.getByText('No time on this computer in this period').first().waitFor();
  const text = await page.locator('main').textContent();
  assert.doesNotMatch(text, /NaN|Infinity|undefined/);
  assert.deepEqual((await figures(page))[3], ['Most used', '–']);
  await page.getByRole('radio', { name: 'Month' }).click();
  assert.doesNotMatch(await page.locator('main').textContent(), /NaN|Infinity|undefined/);
  assert.deepEqual(problems, []);
  await context.close();
});
