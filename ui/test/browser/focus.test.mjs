// The focus page: candidates, search, category selection, lengths, lock, and starting
// blocks one after another, against a stand-in shell with a pinned clock.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, calls, fakeShell, pinClock, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const NOW = '2026-03-18T10:00:00Z';
const APPS = [
  { id: 'com.mojang.minecraft', label: 'Minecraft' },
  { id: 'com.roblox.player', label: 'Roblox' },
  { id: 'com.example.chesspro', label: 'Chess Pro' },
  { id: 'com.apple.Safari', label: 'Safari' },
  { id: 'com.google.youtube', label: 'YouTube' },
  { id: 'com.apple.iWork.Pages', label: 'Pages' },
];
const history = (apps) => ({ days: [], apps });

async function open(setup, path = '/focus') {
  const opened = await openPage(env.browser, { timezoneId: 'UTC', shell: [fakeShell, setup] });
  await pinClock(opened.context, NOW);
  await opened.page.goto(env.server.url + path);
  await opened.page.getByRole('heading', { level: 1, name: 'Focus' }).waitFor();
  return opened;
}

const summary = (page) => page.getByTestId('focus-summary').textContent();
const chip = (page, name) => page.getByRole('group', { name: 'Chosen apps' }).getByRole('button', { name, exact: true });

test('Loading… until the history arrives, then the note for no apps; five candidates have no search field', async () => {
  const { page, context, problems } = await open({ view: BASE_VIEW, history: null });
  await page.getByText('Loading…').waitFor();
  await page.evaluate(() => window.__releaseHistory({ days: [], apps: [] }));
  await page.getByText('Apps show up here after you use them on this computer.').waitFor();
  await context.close();

  const five = await open({ view: BASE_VIEW, history: history(APPS.slice(0, 5)) });
  await chip(five.page, 'Minecraft').waitFor();
  assert.equal(await five.page.getByRole('searchbox').count(), 0);
  await five.context.close();
  assert.deepEqual(problems, []);
});

test('search, then Select all picks the hidden apps of the category too; an app with a block is not offered', async () => {
  const view = { ...BASE_VIEW, own: [{ id: 'com.apple.Safari', label: 'Safari', since: NOW, until: null, locked: false }] };
  const { page, context, problems } = await open({ view, history: history([...APPS, { id: 'org.gnu.chess', label: 'GNU Chess' }]) });
  await chip(page, 'Minecraft').waitFor();
  assert.equal(await chip(page, 'Safari').count(), 0);
  await page.getByRole('searchbox', { name: 'Search apps…' }).fill('  RO ');
  // Roblox and Chess Pro remain of the games; Minecraft and GNU Chess are hidden.
  await chip(page, 'Roblox').waitFor();
  assert.equal(await chip(page, 'Minecraft').count(), 0);
  const games = page.locator('[data-category="games"]');
  assert.match(await games.getByRole('heading').textContent(), /\(2\)$/);
  await games.getByRole('button', { name: 'Select all' }).click();
  await games.getByRole('button', { name: 'Clear' }).waitFor();
  await page.getByRole('button', { name: 'Clear', exact: true }).first().click(); // the search field's clear button
  await chip(page, 'Minecraft').waitFor();
  for (const name of ['Minecraft', 'Roblox', 'Chess Pro', 'GNU Chess']) {
    assert.equal(await chip(page, name).getAttribute('aria-pressed'), 'true', name);
  }
  // Nothing was picked before, so the category's apps come in their order, hidden ones included.
  assert.equal(await summary(page), 'Minecraft, Roblox, Chess Pro, GNU Chess for 30 min');
  await chip(page, 'Roblox').click();
  await games.getByRole('button', { name: 'Select all' }).click();
  assert.equal(await summary(page), 'Minecraft, Chess Pro, GNU Chess, Roblox for 30 min');
  // Clear unpicks the whole category.
  await games.getByRole('button', { name: 'Clear' }).click();
  assert.equal(await summary(page), 'Pick at least one app');
  await settled(page);
  await screenshot(page, 'focus-search');
  assert.deepEqual(problems, []);
  await context.close();
});

test('"Until I end it" turns the lock off and disables it; the summary says it in lower case', async () => {
  const { page, context } = await open({ view: BASE_VIEW, history: history(APPS) });
  await chip(page, 'YouTube').click();
  const lock = page.getByRole('switch', { name: 'Lock until the end' });
  await lock.click();
  assert.equal(await lock.getAttribute('aria-checked'), 'true');
  assert.equal(await summary(page), 'YouTube for 30 min');
  await page.getByRole('radio', { name: '2 h' }).click();
  assert.equal(await summary(page), 'YouTube for 2 h');
  await page.getByRole('radio', { name: 'Until I end it' }).click();
  assert.equal(await lock.getAttribute('aria-checked'), 'false');
  assert.equal(await lock.isDisabled(), true);
  await page.getByText('Pick a length to lock it.').waitFor();
  assert.equal(await summary(page), 'YouTube for until i end it');
  await context.close();
});

test('every app: cannot start while an every-app focus runs; otherwise sends "*" with the length and lock', async () => {
  const running = { ...BASE_VIEW, own: [{ id: '*', label: '*', since: NOW, until: null, locked: false }] };
  const blocked = await open({ view: running, history: history(APPS) });
  await blocked.page.getByRole('radio', { name: 'Every app' }).click();
  assert.equal(await summary(blocked.page), 'Pick at least one app');
  assert.equal(await blocked.page.getByRole('button', { name: 'Start focus' }).isDisabled(), true);
  await blocked.context.close();

  const { page, context } = await open({ view: BASE_VIEW, history: history(APPS) });
  await page.getByRole('radio', { name: 'Every app' }).click();
  await page.getByText('Every app goes away except the ones your parents always allow, Wexa and the computer\'s own apps.').waitFor();
  await page.getByRole('radio', { name: '1 h' }).click();
  await page.getByRole('switch', { name: 'Lock until the end' }).click();
  assert.equal(await summary(page), 'Every app for 1 h');
  await page.getByRole('button', { name: 'Start focus' }).click();
  await page.getByTestId('own-row').waitFor();
  assert.deepEqual(await calls(page, 'agent_own_add'), [{ id: '*', label: '*', minutes: 60, locked: true }]);
  const row = page.getByTestId('own-row');
  assert.match(await row.textContent(), /Every app.*Locked.*Until 11:00 AM · 1 h left/);
  assert.equal(await row.getByRole('button', { name: 'End' }).isDisabled(), true);
  assert.equal(await row.getByRole('button', { name: 'End' }).getAttribute('title'), 'Locked until the end');
  await context.close();
});

test('three apps where the second fails: the first stays active, the error shows, all three stay picked', async () => {
  const { page, context } = await open({
    view: BASE_VIEW,
    history: history(APPS),
    refuse: { agent_own_add: { key: 'own.limit', when: 'com.roblox.player' } },
  });
  for (const name of ['Minecraft', 'Roblox', 'Safari']) await chip(page, name).click();
  const start = page.getByRole('button', { name: 'Start focus' });
  await start.click();
  await page.getByRole('alert').filter({ hasText: "That's a lot of apps. End a few first." }).waitFor();
  assert.equal(await start.isDisabled(), false);
  assert.deepEqual((await calls(page, 'agent_own_add')).map((c) => c.id), ['com.mojang.minecraft', 'com.roblox.player']);
  assert.deepEqual((await calls(page, 'agent_own_add'))[0], { id: 'com.mojang.minecraft', label: 'Minecraft', minutes: 30, locked: false });
  await page.getByTestId('own-row').filter({ hasText: 'Minecraft' }).waitFor();
  // Minecraft left the candidates and is now named by its id.
  assert.equal(await chip(page, 'Minecraft').count(), 0);
  assert.equal(await summary(page), 'com.mojang.minecraft, Roblox, Safari for 30 min');
  assert.equal(await chip(page, 'Safari').getAttribute('aria-pressed'), 'true');
  await settled(page);
  await screenshot(page, 'focus-failure');
  await context.close();
});

test('rows: the elapsed bar, an open focus without a bar, and ending one', async () => {
  const view = {
    ...BASE_VIEW,
    own: [
      { id: 'com.google.youtube', label: 'YouTube', since: '2026-03-18T09:30:00Z', until: '2026-03-18T10:30:00Z', locked: false },
      { id: 'com.apple.Safari', label: 'Safari', since: NOW, until: null, locked: false },
    ],
  };
  const { page, context } = await open({ view, history: history(APPS) });
  const youtube = page.getByTestId('own-row').filter({ hasText: 'YouTube' });
  await youtube.waitFor();
  assert.match(await youtube.textContent(), /Until 10:30 AM · 30 min left/);
  const width = await youtube.getByTestId('own-elapsed').evaluate((bar) => bar.firstElementChild.style.width);
  assert.equal(width, '50%');
  const safari = page.getByTestId('own-row').filter({ hasText: 'Safari' });
  assert.match(await safari.textContent(), /Until you end it/);
  assert.equal(await safari.getByTestId('own-elapsed').count(), 0);
  await safari.getByRole('button', { name: 'End' }).click();
  await safari.waitFor({ state: 'detached' });
  assert.deepEqual(await calls(page, 'agent_own_remove'), [{ id: 'com.apple.Safari' }]);
  await context.close();
});

test('the preview agent: a locked focus cannot be ended, and another app starts beside it', async () => {
  const { page, context, problems } = await openPage(env.browser, { storage: { 'wexa.welcomeSeen': 'true' } });
  await page.goto(env.server.url + '/focus?state=focus');
  const row = page.getByTestId('own-row');
  await row.waitFor();
  assert.equal(await row.getByRole('button', { name: 'End' }).isDisabled(), true);
  await page.getByRole('radio', { name: 'Every app' }).click();
  await page.getByRole('radio', { name: 'Chosen apps' }).click();
  await chip(page, 'Minecraft').click();
  await page.getByRole('button', { name: 'Start focus' }).click();
  await page.getByTestId('own-row').filter({ hasText: 'Minecraft' }).waitFor();
  assert.deepEqual(problems, []);
  await context.close();
});
