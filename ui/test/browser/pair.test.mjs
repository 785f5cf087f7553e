// The pairing page: the code field, the security check, each failure's text, one pairing per
// press, the removal notice, and the first self-test.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, calls, fakeShell, frames } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const UNPAIRED = { ...BASE_VIEW, paired: false, child: null, kind: null };
const code = (page) => page.getByLabel('Pairing code');
const submit = (page) => page.getByRole('button', { name: 'Pair this computer' });
const phase = (page) => page.getByTestId('captcha').getAttribute('data-phase');

test('in a plain browser: the code field, the check, a refused code, then pairing and the self-test', async () => {
  const { page, problems, violations, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/?state=unpaired');
  await page.waitForURL((u) => u.pathname === '/pair');
  await code(page).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.id), await code(page).getAttribute('id'));
  await code(page).pressSequentially('ab cd-ef gh ij');
  assert.equal(await code(page).inputValue(), 'ABCD-EFGH');
  await code(page).fill('abc-defg');
  assert.equal(await code(page).inputValue(), 'ABCD-EFG');
  await page.waitForFunction(() => document.querySelector('[data-testid="captcha"]').dataset.phase === 'ready');
  assert.equal(await submit(page).isDisabled(), true);
  await code(page).pressSequentially('h');
  assert.equal(await submit(page).isEnabled(), true);
  // The code the preview refuses: the text, the code kept, a new check under way.
  await code(page).fill('wexa0000');
  await submit(page).click();
  await page.getByRole('alert').filter({ hasText: "That code didn't work. Each code works once, for 3 minutes. Ask for a new one." }).waitFor();
  assert.equal(await code(page).inputValue(), 'WEXA-0000');
  // Read in one go: the check may become ready between two separate reads.
  const check = await page.evaluate(() => {
    const widget = document.querySelector('[data-testid="captcha"]');
    const checking = [...widget.querySelectorAll('*')].filter((e) =>
      [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.includes('Checking…'))).length;
    return { checking, phase: widget.dataset.phase };
  });
  assert.equal(check.checking + (check.phase === 'ready' ? 1 : 0), 1, JSON.stringify(check));
  await page.waitForFunction(() => document.querySelector('[data-testid="captcha"]').dataset.phase === 'ready');
  await screenshot(page, 'pair-refused');
  await code(page).fill('K7QP2M9X');
  await code(page).press('Enter');
  // Paired: the self-test runs by itself, once, and then leads home.
  await page.getByRole('heading', { name: 'Checking that Wexa works' }).waitFor();
  await page.getByText('Testing…').waitFor();
  await page.getByText('All set. Wexa works on this computer.').waitFor();
  await page.getByRole('button', { name: 'Go to Wexa' }).click();
  await page.waitForURL((u) => u.pathname === '/');
  await page.getByTestId('sidebar').waitFor();
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a failed security check offers to try again', async () => {
  const { page, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/pair?state=unpaired&captcha=fail');
  const widget = page.getByTestId('captcha');
  await widget.getByText("The security check didn't pass. Try again.").waitFor();
  assert.equal(await phase(page), 'failed');
  // The check starts again: its phase leaves "failed" (for as long as the new check takes, which
  // fails again here, so every change of phase is recorded rather than looked at now and then).
  await page.evaluate(() => {
    window.__phases = [];
    const phase = () => document.querySelector('[data-testid="captcha"]')?.dataset.phase;
    new MutationObserver(() => window.__phases.push(phase()))
      .observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-phase'] });
  });
  await widget.getByRole('button', { name: 'Try again' }).click();
  await page.waitForFunction(() => window.__phases.some((p) => p !== 'failed'));
  await page.goto(env.server.url + '/pair?state=unpaired&captcha=interactive');
  await widget.getByText('Please tick the box below.').waitFor();
  await widget.getByRole('button', { name: 'Verify you are human' }).click();
  await widget.getByText('Done').waitFor();
  await context.close();
});

test('the removal notice comes first', async () => {
  const { page, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/pair?state=removed');
  const notice = page.getByRole('alert').first();
  await notice.waitFor();
  assert.equal(await notice.innerText(), 'A parent removed this computer from Wexa. Pair it again with a new code.');
  const order = await page.evaluate(() => {
    const alert = document.querySelector('[role="alert"]');
    const form = document.querySelector('[data-testid="pair-form"]');
    return alert.compareDocumentPosition(form) & Node.DOCUMENT_POSITION_FOLLOWING;
  });
  assert.ok(order);
  await context.close();
});

// A never-paired computer whose keyring holds the identity back, or whose entry does not
// read: the pairing page says so above the form.
test("the keyring's errors show on the pairing page", async () => {
  const cases = [
    [{ code: 'engine', key: 'vault.unavailable', status: 0, errorCode: '', message: '', retryAfter: 0 }, 'The keyring is locked, so Wexa cannot pair this computer yet. Unlock the keyring to go on.'],
    [{ code: 'engine', key: 'vault.unusable', status: 0, errorCode: '', message: '', retryAfter: 0 }, "Wexa's entry in the keyring cannot be read, so Wexa cannot reach your family. The saved rules still apply. Ask a parent for help."],
  ];
  for (const [error, text] of cases) {
    const { page, context } = await openPage(env.browser, { shell: [fakeShell, { view: { ...UNPAIRED, error } }] });
    await page.goto(env.server.url + '/pair');
    await page.getByTestId('pair-form').waitFor();
    assert.equal(await page.getByRole('alert').first().innerText(), text);
    await screenshot(page, `pair-${error.key}`);
    await context.close();
  }
});

// The refusal, and the text it shows.
const FAILURES = [
  [{ key: 'pairing.code.invalid', status: 406 }, "That code didn't work. Each code works once, for 3 minutes. Ask for a new one."],
  [{ key: 'pairing.code.share', status: 409 }, "That code didn't work. Each code works once, for 3 minutes. Ask for a new one."],
  [{ key: 'auth.captcha.invalid', status: 400 }, "The security check didn't pass. Try again."],
  [{ key: 'pairing.not.child', status: 409 }, "That code is for a parent's own computer. Ask for a code for your profile."],
  [{ key: 'device.not.yours', status: 409 }, 'This computer belongs to another family in Wexa. A parent can remove it there first.'],
  [{ key: 'device.key.mismatch', status: 409 }, 'This computer belongs to another family in Wexa. A parent can remove it there first.'],
  [{ key: 'consent.required', status: 403 }, 'A parent needs to give consent in the Wexa app first.'],
  [{ key: 'consent.pending', status: 403 }, 'A parent needs to give consent in the Wexa app first.'],
  [{ key: 'exception.rate.limited', status: 429 }, 'Too many tries. Wait a minute and try again.'],
  [{ key: 'network', status: 0, errorCode: '40003' }, 'The result is unknown. Ask a parent to check what happened before pairing again. Do not repeat this action.'],
  [{ key: 'x', status: 500, errorCode: '40005' }, 'The result is unknown. Ask a parent to check what happened before pairing again. Do not repeat this action.'],
  [{ key: 'x', status: 500, errorCode: '40002' }, 'This action is still waiting. Ask a parent to check it before pairing again.'],
  [{ key: 'x', status: 500, errorCode: '90006' }, 'This action is still waiting. Ask a parent to check it before pairing again.'],
  [{ key: 'network', status: 0 }, 'No connection. Check the internet and try again.'],
  [{ key: 'network.lost', status: 0 }, 'Something went wrong. Try again.'],
  [{ key: 'own.limit', status: 426 }, 'Please update Wexa first.'],
  [{ key: 'anything.else', status: 500 }, 'Something went wrong. Try again.'],
];

test('each refusal of pairing shows its text; the check window opens per challenge and closes with the form', async () => {
  const { page, problems, context } = await openPage(env.browser, { shell: [fakeShell, { view: UNPAIRED }] });
  await page.goto(env.server.url + '/pair');
  await code(page).fill('k7qp2m9x');
  for (const [refusal, text] of FAILURES) {
    await page.evaluate((r) => window.__refuse('agent_pair', r), refusal);
    await page.waitForFunction(() => document.querySelector('[data-testid="captcha"]').dataset.phase === 'ready');
    await submit(page).click();
    await page.getByRole('alert').filter({ hasText: text }).waitFor();
    assert.equal((await page.getByRole('alert').allInnerTexts()).length, 1, text);
    assert.equal(await code(page).inputValue(), 'K7QP-2M9X');
  }
  const pairs = await calls(page, 'agent_pair');
  assert.equal(pairs.length, FAILURES.length);
  // Each pairing spends the token of its own challenge.
  const opened = await calls(page, 'captcha_open');
  const cycles = opened.map((o) => new URL(o.url).searchParams.get('cycle'));
  assert.deepEqual(pairs.map((p) => p.captchaToken), cycles.slice(0, pairs.length).map((c) => `token-${c}`));
  assert.equal(new Set(cycles).size, cycles.length);
  for (const o of opened) {
    const url = new URL(o.url);
    assert.equal(url.origin + url.pathname, 'https://api.example.org/captcha/mobile');
    assert.equal(url.searchParams.get('action'), 'pairing');
    assert.deepEqual(Object.keys(o.slot).sort(), ['height', 'width', 'x', 'y']);
  }
  assert.ok((await calls(page, 'captcha_place')).every((p) => p.visible === false));
  // Pairing goes through: the form and its check window go away.
  await page.evaluate(() => window.__refuse('agent_pair', null));
  await page.waitForFunction(() => document.querySelector('[data-testid="captcha"]').dataset.phase === 'ready');
  await submit(page).click();
  await page.getByRole('heading', { name: 'Checking that Wexa works' }).waitFor();
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'captcha_close'));
  assert.deepEqual((await calls(page, 'agent_pair')).at(-1), { code: 'K7QP-2M9X', captchaToken: `token-${cycles.at(-1)}` });
  assert.deepEqual(problems, []);
  await context.close();
});

test('Enter pressed again while a pairing runs sends nothing more', async () => {
  const refuse = { agent_pair: { key: 'pairing.code.invalid', status: 406, delay: 1500 } };
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, { view: UNPAIRED, refuse }] });
  await page.goto(env.server.url + '/pair');
  await code(page).fill('K7QP2M9X');
  await page.waitForFunction(() => document.querySelector('[data-testid="captcha"]').dataset.phase === 'ready');
  await code(page).press('Enter');
  await page.waitForFunction(() => document.querySelector('[data-testid="captcha"]').dataset.phase === 'ready');
  assert.equal(await submit(page).isDisabled(), true);
  await code(page).press('Enter');
  await code(page).press('Enter');
  await page.getByRole('alert').waitFor();
  assert.equal((await calls(page, 'agent_pair')).length, 1);
  await context.close();
});

test('the self-test runs once by itself, and a stored result is shown without running', async () => {
  const paired = { ...BASE_VIEW, selfTest: null };
  const { page, context } = await openPage(env.browser, { shell: [fakeShell, { view: paired }] });
  await page.goto(env.server.url + '/pair');
  await page.getByText('All set. Wexa works on this computer.').waitFor();
  // A view without a result again: drawn (the panel waits for a result once more), it does not
  // start a second run.
  await page.evaluate((v) => window.__setView(v), { ...paired, selfTest: null, syncedAt: '2026-03-18T10:00:00Z' });
  await page.getByText('Testing…').waitFor();
  await frames(page);
  assert.equal((await calls(page, 'agent_self_test')).length, 1);
  await context.close();

  for (const [reason, line] of [['quit', "The test app didn't close. Try again, and ask a parent if it keeps happening."], ['gone', 'Something stopped the test. Try again.']]) {
    const failed = { ...BASE_VIEW, selfTest: { passed: false, at: '2026-03-18T10:00:00Z', reason } };
    const second = await openPage(env.browser, { shell: [fakeShell, { view: failed }] });
    await second.page.goto(env.server.url + '/pair');
    await second.page.getByRole('alert').filter({ hasText: "The check did not pass, so Wexa can't put apps away on this computer yet. Your parents will see this." }).waitFor();
    assert.equal(await second.page.getByTestId('self-test-reason').innerText(), line);
    assert.equal((await calls(second.page, 'agent_self_test')).length, 0);
    await screenshot(second.page, `pair-self-test-${reason}`);
    // "Try again" runs it; "Continue anyway" goes home.
    await second.page.getByRole('button', { name: 'Try again' }).click();
    await second.page.getByText('All set. Wexa works on this computer.').waitFor();
    assert.equal((await calls(second.page, 'agent_self_test')).length, 1);
    await second.context.close();
  }
});
