// The front end inside a stand-in for the desktop shell: the commands it sends at start,
// the native events it follows, and what it never does outside the shell.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const VIEW = {
  paired: true, removed: false, child: { displayName: 'Mia' }, kind: 'CHILD', rulesOff: false,
  syncedAt: null, online: true, socket: true, rules: null,
  today: { date: '2026-03-14', usedSec: 0, apps: [] }, error: null, requests: [], viewers: [],
  protection: null, selfTest: null, loginItem: true, blocked: null, cannotSave: null, game: null, location: '', update: null, own: [],
};

// Installed before any page script: records every command and answers like the agent.
function fakeShell(view) {
  window.__calls = [];
  window.__WEXA_SHELL__ = {
    invoke(command, args) {
      window.__calls.push({ command, args });
      switch (command) {
        case 'agent_state': return Promise.resolve(view);
        case 'app_config': return Promise.resolve({ version: '1.0.0', build: '14', platform: 'macos', engineUrl: 'https://api.example.org', websiteUrl: 'https://wexa.app', diagnostics: true });
        case 'plugin:store|load': return Promise.resolve(1);
        case 'plugin:store|entries': return Promise.resolve([['breakEvery', 60], ['welcomeSeen', true]]);
        default: return Promise.resolve(null);
      }
    },
  };
}

const calls = (page, prefix = '') => page.evaluate((p) => window.__calls.filter((c) => c.command.startsWith(p)), prefix);
const emit = (page, event, payload) => page.evaluate(([event, payload]) => {
  window.dispatchEvent(new CustomEvent('wexa:native', { detail: { event, payload } }));
}, [event, payload]);

test('at start the front end loads three things together, then says hello once', async () => {
  const { page, problems, violations, context } = await openPage(env.browser, { timezoneId: 'Asia/Tokyo', shell: [fakeShell, VIEW] });
  await page.goto(env.server.url + '/');
  await page.locator('[data-tour="nav-home"][aria-current="page"]').waitFor();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'connect_hello'));
  const all = await calls(page);
  const names = all.map((c) => c.command);
  assert.deepEqual(names.slice(0, 4).sort(), ['agent_state', 'app_config', 'plugin:store|entries', 'plugin:store|load']);
  assert.deepEqual(all.filter((c) => c.command === 'connect_hello').map((c) => c.args), [
    { language: 'en', timeZone: 'Asia/Tokyo', breakMin: 60 },
  ]);
  assert.deepEqual(all.filter((c) => c.command === 'diagnostics_set').map((c) => c.args), [{ enabled: true }]);
  await screenshot(page, 'shell-start');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('console warnings reach the native log, and the agent event redraws the page', async () => {
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, VIEW] });
  await page.goto(env.server.url + '/');
  await page.locator('[data-tour="nav-home"][aria-current="page"]').waitFor();
  await page.evaluate(() => console.warn('x', { a: 1 }, new TypeError('bad')));
  assert.deepEqual((await calls(page, 'diagnostics_log')).map((c) => c.args), [{ level: 'warn', message: 'x [object] TypeError: bad' }]);
  // The device loses its pairing: the shell goes to /pair at once.
  await emit(page, 'agent', { ...VIEW, paired: false });
  await page.getByRole('heading', { level: 1, name: "Let's set up Wexa" }).waitFor();
  await context.close();
});

test('the ask event opens / with its first 80 characters; an empty one with none', async () => {
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, VIEW] });
  await page.goto(env.server.url + '/focus');
  await page.getByRole('heading', { level: 1, name: 'Focus' }).waitFor();
  await emit(page, 'ask', 'M'.repeat(100));
  await page.waitForURL((u) => u.pathname === '/');
  assert.equal(new URL(page.url()).searchParams.get('ask'), 'M'.repeat(80));
  await page.goto(env.server.url + '/focus');
  await page.getByRole('heading', { level: 1, name: 'Focus' }).waitFor();
  await emit(page, 'ask', '');
  await page.waitForURL((u) => u.pathname === '/');
  assert.equal(new URL(page.url()).search, '');
  await context.close();
});

test('changing the language sends one more hello and stores the choice', async () => {
  // Not paired: the plain header over the pairing page carries the language menu.
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, { ...VIEW, paired: false }] });
  await page.goto(env.server.url + '/pair');
  await page.getByRole('heading', { level: 1, name: "Let's set up Wexa" }).waitFor();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'connect_hello'));
  await page.getByRole('combobox').click();
  await page.getByRole('option', { name: 'Deutsch' }).click();
  await page.getByRole('heading', { level: 1, name: 'Wexa einrichten' }).waitFor();
  const hellos = (await calls(page, 'connect_hello')).map((c) => c.args.language);
  assert.deepEqual(hellos, ['en', 'de']);
  assert.deepEqual((await calls(page, 'plugin:store|set')).map((c) => c.args), [{ rid: 1, key: 'language', value: 'de' }]);
  await context.close();
});

test('the block window says hello too, and shows no shell', async () => {
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, { ...VIEW, paired: false }] });
  await page.goto(env.server.url + '/block');
  await page.getByRole('button', { name: 'OK' }).waitFor();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'connect_hello'));
  assert.equal(new URL(page.url()).pathname, '/block');
  assert.equal(await page.getByRole('navigation').count(), 0);
  await context.close();
});

test('outside the shell no command is sent and the console is left alone', async () => {
  const { page, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/');
  await page.getByRole('heading', { level: 1, name: 'Hi, Mia!' }).waitFor();
  assert.equal(await page.evaluate(() => window.__WEXA_SHELL__ === undefined && console.warn.toString().includes('[native code]')), true);
  await context.close();
});
