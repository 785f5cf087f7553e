import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { FIXTURE, openPage, screenshot, startBrowser } from './harness.mjs';
import { frames } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(FIXTURE); });
after(async () => { await env?.close(); });

async function kitPage(name) {
  const opened = await openPage(env.browser);
  await opened.page.goto(env.server.url + '/');
  await opened.page.getByRole('heading', { level: 1, name: 'Kit' }).waitFor();
  return opened;
}

const focusedName = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? a.getAttribute('aria-label') ?? a.textContent?.trim() ?? a.tagName : null;
});

test('the dialog traps focus, closes on Escape and leaves focus where it is', async () => {
  const { page, problems, violations, context } = await kitPage();
  await page.getByRole('button', { name: 'Open dialog' }).click();
  const dialog = page.getByRole('dialog', { name: 'Ask for more time' });
  await dialog.waitFor();
  assert.equal(await dialog.getAttribute('aria-describedby') !== null, true);
  assert.equal(await page.getByRole('dialog').getByText('Your parents get a message.').isVisible(), true);
  // Focus starts on the first focusable element, the close control.
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Close');
  // Tab goes round inside the panel, in both directions.
  const seen = [];
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    seen.push(await focusedName(page));
    assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
  }
  assert.ok(seen.includes('Cancel') && seen.includes('Send') && seen.includes('Close'));
  await page.keyboard.press('Shift+Tab');
  assert.equal(await dialog.evaluate((d) => d.contains(document.activeElement)), true);
  // The page behind is hidden from assistive technology while the dialog is open.
  assert.equal(await page.getByRole('button', { name: 'Open dialog' }).count(), 0);
  await screenshot(page, 'kit-dialog');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('closes').textContent(), '1');
  assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('the dialog closes by its close control and a press outside, but not by a right-click', async () => {
  const { page, context } = await kitPage();
  const open = () => page.getByRole('button', { name: 'Open dialog' }).click();
  const dialog = page.getByRole('dialog');
  await open();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await open();
  // Once the page has handled the whole right-click (its button's release seen), the dialog
  // is still open and was not closed meanwhile.
  await page.evaluate(() => {
    window.__rightReleases = 0;
    window.addEventListener('mouseup', (e) => { if (e.button === 2) window.__rightReleases += 1; });
  });
  await page.mouse.click(10, 700, { button: 'right' });
  await page.waitForFunction(() => window.__rightReleases === 1);
  await frames(page);
  assert.equal(await dialog.count(), 1);
  assert.equal(await page.getByTestId('closes').textContent(), '1');
  await page.mouse.click(10, 700);
  await dialog.waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('closes').textContent(), '2');
  await context.close();
});

test('a dialog without a description is described by its title', async () => {
  const { page, context } = await kitPage();
  await page.getByRole('button', { name: 'Open plain dialog' }).click();
  const dialog = page.getByRole('dialog', { name: 'Plain title' });
  await dialog.waitFor();
  const described = await dialog.evaluate((d) => document.getElementById(d.getAttribute('aria-describedby'))?.textContent);
  assert.equal(described, 'Plain title');
  await context.close();
});

test('the segmented control follows the arrow keys and wraps', async () => {
  const { page, context } = await kitPage();
  const group = page.getByRole('radiogroup', { name: 'Segments' });
  const tabbable = () => group.evaluate((g) => [...g.querySelectorAll('[role=radio]')].map((b) => b.tabIndex));
  assert.deepEqual(await tabbable(), [0, -1, -1]);
  await group.getByRole('radio', { name: 'One' }).focus();
  const cases = [['ArrowRight', 'Two'], ['End', 'Three'], ['ArrowRight', 'One'], ['ArrowLeft', 'Three'], ['Home', 'One'], ['ArrowDown', 'Two'], ['ArrowUp', 'One']];
  for (const [key, chosen] of cases) {
    await page.keyboard.press(key);
    assert.equal(await group.getByRole('radio', { checked: true }).textContent(), chosen, key);
    assert.equal(await focusedName(page), chosen, key);
  }
  await context.close();
});

test('the dropdown chooses by keyboard and by typing on the closed trigger', async () => {
  const { page, context } = await kitPage();
  const trigger = page.getByRole('combobox', { name: 'Letters' });
  assert.equal(await trigger.textContent(), 'Bravo');
  await trigger.focus();
  await page.keyboard.press('c');
  await page.waitForFunction(() => document.querySelector('[role=combobox]')?.textContent === 'Charlie');
  assert.equal(await trigger.getAttribute('aria-expanded'), 'false');
  await page.keyboard.press('Enter');
  await page.getByRole('listbox').waitFor();
  // The open list highlights the chosen item; the arrows move the highlight from there.
  const highlighted = (label) => page.waitForFunction(
    (l) => document.querySelector('[role=option][data-highlighted]')?.textContent === l, label);
  await highlighted('Charlie');
  await screenshot(page, 'kit-dropdown');
  await page.keyboard.press('ArrowUp');
  await highlighted('Bravo');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('[role=combobox]')?.textContent === 'Bravo');
  await context.close();
});

test('busy buttons, progress bars and text fields carry their states', async () => {
  const { page, context } = await kitPage();
  const busy = page.getByRole('button', { name: 'Busy' });
  assert.equal(await busy.getAttribute('aria-busy'), 'true');
  assert.equal(await busy.isDisabled(), true);
  assert.equal(await page.getByRole('progressbar', { name: 'Progress' }).getAttribute('aria-valuenow'), '33');
  const field = page.getByLabel('Code');
  assert.equal(await field.getAttribute('aria-invalid'), 'true');
  assert.equal(await page.getByText('A hint').count(), 0);
  await page.getByRole('switch', { name: 'Switch' }).press('Space');
  assert.equal(await page.getByRole('switch', { name: 'Switch' }).getAttribute('aria-checked'), 'true');
  await screenshot(page, 'kit');
  await context.close();
});
