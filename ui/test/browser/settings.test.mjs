// The settings page: sections by kind, the computer section's actions and checks, and
// preferences stored at once (local storage outside the shell, the shell's store inside).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, RULES, calls, fakeShell, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const SELF = {
  ...BASE_VIEW,
  kind: 'SELF',
  loginItem: false,
  location: 'DENIED',
  socket: false,
  rules: { ...RULES, version: 12, webFilter: 'STANDARD', webFilterCategories: ['ADULT', 'MALWARE'] },
  protection: [
    { key: 'APP_LIMITS', state: 'ACTIVE' },
    { key: 'BACKGROUND', state: 'OFF' },
    { key: 'NOTIFICATIONS', state: 'UNKNOWN' },
    { key: 'WEB_FILTER', state: 'ACTIVE', detail: 'Chrome, Firefox*' },
  ],
};

const nav = (page) => page.getByRole('navigation', { name: 'Settings' });
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(`wexa.${k}`), key);

test('a CHILD device: five sections, breaks first; preferences go to local storage at once', async () => {
  const { page, context, problems, violations } = await openPage(env.browser, { storage: { 'wexa.welcomeSeen': 'true' } });
  await page.goto(env.server.url + '/settings');
  await page.getByRole('heading', { level: 2, name: 'Breaks' }).waitFor();
  assert.deepEqual(await nav(page).getByRole('button').allTextContents(), ['Breaks', 'Appearance', 'Language', 'Privacy', 'About']);
  assert.equal(await nav(page).getByRole('button', { name: 'Breaks' }).getAttribute('aria-current'), 'page');

  const reminder = page.getByRole('switch', { name: 'Break reminder' });
  await page.getByRole('radiogroup', { name: 'Remind me every' }).getByRole('radio', { name: '60 min' }).click();
  assert.equal(await stored(page, 'breakEvery'), '60');
  await page.getByText(/^After 60 minutes at the computer/).waitFor();
  // A click anywhere on the row flips the switch; the interval hides but the help keeps it.
  await page.getByText('Break reminder', { exact: true }).click();
  assert.equal(await reminder.getAttribute('aria-checked'), 'false');
  assert.equal(await stored(page, 'breakReminder'), 'false');
  assert.equal(await page.getByRole('radiogroup', { name: 'Remind me every' }).count(), 0);
  await page.getByText(/^After 60 minutes at the computer/).waitFor();
  // A click on the switch itself acts once.
  await reminder.click();
  assert.equal(await reminder.getAttribute('aria-checked'), 'true');

  await nav(page).getByRole('button', { name: 'Appearance' }).click();
  const group = page.getByRole('radiogroup', { name: 'Appearance' });
  await group.getByRole('radio', { name: 'Light' }).click();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await stored(page, 'appearance'), '"system"');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Automatic');
  await page.keyboard.press('ArrowRight');
  assert.equal(await stored(page, 'appearance'), '"light"');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.deepEqual(await group.getByRole('radio').evaluateAll((r) => r.map((x) => x.tabIndex)), [-1, 0, -1]);
  await page.getByRole('switch', { name: 'Compact sidebar' }).click();
  assert.equal(await stored(page, 'sidebarCollapsed'), 'true');
  await settled(page);
  await screenshot(page, 'settings-appearance-dark');

  await nav(page).getByRole('button', { name: 'Privacy' }).click();
  await page.getByRole('switch', { name: 'Send error reports' }).click();
  assert.equal(await stored(page, 'sendDiagnostics'), 'false');
  for (const name of ['LOCAL', 'TLS 1.3', 'KEY', 'GDPR']) await page.getByRole('img', { name, exact: true }).waitFor();

  await nav(page).getByRole('button', { name: 'Language' }).click();
  await page.getByRole('combobox', { name: 'Language' }).last().click();
  await page.getByRole('option', { name: 'Français' }).click();
  await page.getByRole('heading', { level: 1, name: 'Réglages' }).waitFor();
  assert.equal(await stored(page, 'language'), '"fr"');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('below 680 px of page width the sections are a dropdown', async () => {
  const { page, context } = await openPage(env.browser, { storage: { 'wexa.welcomeSeen': 'true' } });
  await page.setViewportSize({ width: 760, height: 700 });
  await page.goto(env.server.url + '/settings');
  await page.getByRole('heading', { level: 2, name: 'Breaks' }).waitFor();
  assert.equal(await nav(page).isVisible(), false);
  await page.getByRole('combobox', { name: 'Settings' }).click();
  await page.getByRole('option', { name: 'About' }).click();
  await page.getByRole('heading', { level: 2, name: 'About' }).waitFor();
  await context.close();
});

test('a SELF device in the shell: summary, checks, actions and their failures', async () => {
  const { page, context, problems } = await openPage(env.browser, {
    shell: [fakeShell, { view: SELF, refuse: { agent_self_test: { key: 'selftest.failed', status: 0 } } }],
  });
  await page.goto(env.server.url + '/settings');
  await page.getByRole('heading', { level: 2, name: 'Wexa on this computer' }).waitFor();
  const summary = page.getByTestId('protection-summary');
  assert.equal(await summary.getAttribute('data-state'), 'OFF');
  await summary.getByText('1 of 3 checks on').waitFor();
  // The web row: categories and the extension sentence, with the check's tone.
  await page.getByText("Adult content · Malware sites — Wexa extension connected: Chrome, Firefox. Not running in private windows: Firefox. Allow it in the extension's details.").waitFor();
  // Checks without the web filter, in view order; details only when not on.
  const checks = page.locator('div.mt-6').filter({ has: page.getByRole('heading', { name: 'Protection checks' }) });
  assert.match(await checks.textContent(), /App limitsOn.*Opens at loginWexa won't come back after a restart\.EnableOff.*WarningsIf Wexa's warnings.*Can't check/);
  await page.getByText('Rules, version 12').waitFor();
  await page.getByText('live updates off', { exact: true }).waitFor();

  await page.getByRole('main').getByRole('button', { name: 'Update now' }).click();
  // The time of the sync is the fake's clock at the click; the phrase is read when the page draws,
  // which on a busy machine can be a second or more later ("1 second ago").
  await page.getByText(/^updated (now|\d+ seconds? ago) · live updates off$/).waitFor();
  await page.getByRole('button', { name: 'Run again' }).click();
  await page.getByRole('alert').getByText('Something went wrong. Try again.').waitFor();
  await page.getByRole('button', { name: 'Open settings' }).click();
  // Opening at login: only turning it on acts, and then the switch can no longer be used.
  const login = page.getByRole('switch', { name: 'Open at login' });
  await login.click();
  await page.getByText('Wexa starts automatically when you sign in.').waitFor();
  assert.equal(await login.isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Enable' }).count(), 0);
  for (const command of ['agent_sync', 'agent_self_test', 'agent_login_item', 'open_location_settings']) {
    assert.equal((await calls(page, command)).length, 1, command);
  }
  // The alert went away when the next action started.
  assert.equal(await page.getByRole('alert').count(), 0);

  // The rules switched off here: the switch is off, the web row says where filtering works.
  await page.getByRole('switch', { name: 'Apply my rules on this computer' }).click();
  assert.deepEqual(await calls(page, 'agent_rules_here'), [{ on: false }]);
  await page.evaluate((v) => window.__setView(v), { ...SELF, rulesOff: true, rules: { ...SELF.rules, webFilter: 'OFF', webFilterCategories: [] } });
  assert.equal(await page.getByRole('switch', { name: 'Apply my rules on this computer' }).getAttribute('aria-checked'), 'false');
  const web = page.locator('div.min-h-14').filter({ has: page.getByText('Web filter', { exact: true }) });
  await web.getByText('Phones, tablets and the Wexa extension').waitFor();
  await web.getByText('Off', { exact: true }).waitFor();

  // Only the web filter reported: 0 of 0 and no checks group.
  await page.evaluate((v) => window.__setView(v), { ...SELF, protection: [{ key: 'WEB_FILTER', state: 'OFF' }] });
  await page.getByTestId('protection-summary').getByText('Wexa works on this computer').waitFor();
  await page.getByText('0 of 0 checks on').waitFor();
  assert.equal(await page.getByRole('heading', { name: 'Protection checks' }).count(), 0);
  await page.evaluate((v) => window.__setView(v), { ...SELF, protection: [], selfTest: null });
  await page.getByText('Not run yet').waitFor();
  assert.equal(await page.getByTestId('protection-summary').count(), 0);
  await settled(page);
  await screenshot(page, 'settings-computer');
  assert.deepEqual(problems, []);
  await context.close();
});

test('inside the shell: preferences go to the store; about opens addresses and replays', async () => {
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, { view: BASE_VIEW }] });
  await page.goto(env.server.url + '/settings');
  await nav(page).getByRole('button', { name: 'About' }).click();
  assert.equal(await page.getByTestId('version').textContent(), 'Version 1.0.0 (14)');
  await page.getByRole('button', { name: 'Website wexa.app' }).click();
  await page.getByRole('button', { name: 'Privacy policy' }).click();
  assert.deepEqual(await calls(page, 'plugin:opener|open_url'), [{ url: 'https://wexa.app' }, { url: 'https://wexa.app/privacy' }]);
  await page.evaluate(() => window.addEventListener('wexa:start-tour', () => { window.__tour = (window.__tour ?? 0) + 1; }));
  const tour = page.getByRole('button', { name: /^Start guided tour/ });
  // The key and the click each start it. The app shell answers the event: the tour opens and
  // its first step goes to "/" (so the button is gone until the way back).
  const started = async (times) => {
    await page.waitForFunction((n) => window.__tour === n, times);
    await page.getByTestId('tour-card').waitFor();
    await page.waitForURL((u) => u.pathname === '/');
    await page.keyboard.press('Escape');
    await page.goBack();
    await page.waitForURL((u) => u.pathname === '/settings');
    await nav(page).getByRole('button', { name: 'About' }).click();
  };
  await tour.focus();
  await page.keyboard.press('Enter');
  await started(1);
  await tour.click();
  await started(2);
  await page.getByRole('button', { name: /^Show intro screen/ }).click();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'plugin:store|set' && c.args.key === 'welcomeSeen'));
  assert.deepEqual((await calls(page, 'plugin:store|set')).map((a) => [a.key, a.value]), [['welcomeSeen', false]]);
  await context.close();
});
