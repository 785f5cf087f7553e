// What a child meets first in a small window: the ask dialog opened in the block window (440 x
// 560) shows all of itself, buttons included, without scrolling, in every language; the pairing
// page's code field stays where it was first drawn while the rest of the form arrives (a first
// click lands on it).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { UI, openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, RULES, fakeShell, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const LANGUAGES = ['en', 'es', 'fr', 'de', 'it', 'pt', 'tr', 'ja'];
const messages = (code) => ({ ...JSON.parse(readFileSync(join(UI, 'messages', 'en.json'), 'utf8')), ...JSON.parse(readFileSync(join(UI, 'messages', `${code}.json`), 'utf8')) });
// The block window's size (the agent's plan for it).
const BLOCK_WINDOW = { width: 440, height: 560 };

const BLOCKED = {
  ...BASE_VIEW,
  rules: { ...RULES, updatedBy: 'Anna' },
  blocked: { label: 'Galculator', why: { reason: 'APP_LIMIT', label: 'Galculator' }, at: '2026-03-18T10:00:00Z' },
};

/** What of the dialog lies outside the window or needs scrolling: one line each. */
function unseen(page) {
  return page.evaluate(() => {
    const out = [];
    const dialog = document.querySelector('[role="dialog"]');
    if (!dialog) return ['no dialog'];
    if (dialog.scrollHeight > dialog.clientHeight + 1) out.push(`the dialog scrolls: ${dialog.scrollHeight} in ${dialog.clientHeight}`);
    const parts = [...dialog.querySelectorAll('img, h2, button, input, [role="radiogroup"], p')];
    for (const el of parts) {
      const r = el.getBoundingClientRect();
      const name = `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute('aria-label') || el.getAttribute('src') || '').trim().slice(0, 30)}"`;
      if (r.width < 1 || r.height < 1) out.push(`${name} is not drawn`);
      if (r.top < -0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) {
        out.push(`${name} at ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)} leaves the ${innerWidth}x${innerHeight} window`);
      }
    }
    return out;
  });
}

for (const language of LANGUAGES) {
  test(`the ask dialog in the block window shows all of itself in ${language}`, async () => {
    const texts = messages(language);
    const { page, problems, context } = await openPage(env.browser, {
      timezoneId: 'UTC', shell: [fakeShell, { view: BLOCKED, entries: [['welcomeSeen', true], ['language', language]] }],
    });
    await page.setViewportSize(BLOCK_WINDOW);
    await page.goto(env.server.url + '/block');
    await page.getByRole('button', { name: texts.askTitle, exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: texts.askSend, exact: true }).waitFor();
    await settled(page);
    const found = await unseen(page);
    // Its elements are all there: the art, the title, the lead, the minutes, the reason, the
    // note, Cancel and Send.
    assert.equal(await dialog.locator('img').count(), 1, 'the art');
    for (const text of [texts.askTitle, texts.askLead, texts.askScheduleNote]) {
      assert.equal(await dialog.getByText(text, { exact: true }).count(), 1, text);
    }
    assert.equal(await dialog.getByRole('radio').count(), 3);
    assert.equal(await dialog.getByRole('textbox').count(), 1);
    for (const name of [texts.cancel, texts.askSend]) {
      const button = dialog.getByRole('button', { name, exact: true });
      // Clickable where it is: the window's topmost element at its centre is the button.
      assert.equal(await button.evaluate((b) => {
        const r = b.getBoundingClientRect();
        return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      }), true, `${name} cannot be clicked`);
    }
    await screenshot(page, `ask-in-block-window-${language}`);
    assert.deepEqual(found, []);
    // The sent state too: its art, title and OK.
    await dialog.getByRole('button', { name: texts.askSend, exact: true }).click();
    await dialog.getByRole('heading', { name: texts.askSent }).waitFor();
    await settled(page);
    assert.deepEqual(await unseen(page), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
}

// The code field's box from the first frame that shows it to the page at rest, and Chromium's
// layout shifts of it.
test('the pairing code field does not move once it is drawn', async () => {
  const unpaired = { ...BASE_VIEW, paired: false, child: null, kind: null };
  // In the shell (the check passes at once), and in a plain browser whose stand-in check asks
  // for a tick (the challenge's slot opens under the field).
  const cases = [[1120, 760, 'ready'], [880, 560, 'ready'], [440, 560, 'ready'], [1120, 760, 'interactive'], [440, 560, 'interactive']];
  for (const [width, height, phase] of cases) {
    const shell = phase === 'ready' ? [fakeShell, { view: unpaired }] : null;
    const { page, context, problems } = await openPage(env.browser, { shell });
    await page.setViewportSize({ width, height });
    // From before the page's own scripts: the field's box in each frame, and the layout shifts
    // Chromium counts.
    await page.addInitScript(() => {
      window.__boxes = [];
      window.__shifts = [];
      new PerformanceObserver((list) => {
        // The shifts that moved the field (it, or a box holding it); a font arriving may move
        // other texts a little.
        const field = document.querySelector('[data-testid="pair-form"] input');
        for (const e of list.getEntries()) {
          const moved = e.sources.filter((s) => field && s.node?.contains(field));
          if (moved.length) window.__shifts.push(moved.map((s) => `${JSON.stringify(s.previousRect)} -> ${JSON.stringify(s.currentRect)}`));
        }
      }).observe({ type: 'layout-shift', buffered: true });
      const frame = () => {
        const field = document.querySelector('[data-testid="pair-form"] input');
        if (field) {
          const r = field.getBoundingClientRect();
          const main = document.querySelector('main');
          window.__boxes.push([Math.round(r.left), Math.round(r.top + (main?.scrollTop ?? 0)), Math.round(r.width), Math.round(r.height)]);
        }
        if (window.__boxes.length < 400) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    await page.goto(env.server.url + (phase === 'ready' ? '/pair' : '/pair?state=unpaired&captcha=interactive'));
    // The late parts are in: the security check has passed, or asks for its tick.
    await page.waitForFunction((p) => document.querySelector('[data-testid="captcha"]')?.dataset.phase === p, phase);
    await settled(page);
    const boxes = await page.evaluate(() => window.__boxes);
    const shifts = await page.evaluate(() => window.__shifts);
    assert.ok(boxes.length > 0, 'the field was never drawn');
    const moved = [...new Set(boxes.map((b) => b.join(',')))];
    assert.deepEqual(moved, [boxes[0].join(',')], `${width}x${height} ${phase}: the field moved: ${moved.join(' -> ')}`);
    assert.deepEqual(shifts, [], `${width}x${height} ${phase}: layout shifts that moved the field`);
    await screenshot(page, `pair-steady-${phase}-${width}x${height}`);
    assert.deepEqual(problems, []);
    await context.close();
  }
});
