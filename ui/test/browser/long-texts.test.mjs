// Numbers and sentences a parent looks for are never cut, in any language, at the window's
// usual size and at its smallest: on Today (the 7-day comparison, the limit line), Rules (the
// four tiles, the web filter's browser list) and Statistics (the figures, the category bars,
// the readout, the apps' shares and durations). They wrap or move instead: no such box is
// wider inside than outside, clamped, or ends in "…". One browser context a language, one page
// load a size (the window is set to the size before the load); the pages are reached through the
// sidebar, so each is drawn afresh at each size.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { UI, openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, RULES, fakeShell, pinClock, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const LANGUAGES = ['en', 'es', 'fr', 'de', 'it', 'pt', 'tr', 'ja'];
const SIZES = [[1120, 760], [880, 560]];
const messages = (code) => ({ ...JSON.parse(readFileSync(join(UI, 'messages', 'en.json'), 'utf8')), ...JSON.parse(readFileSync(join(UI, 'messages', `${code}.json`), 'utf8')) });

const NOW = '2026-03-18T16:20:00Z';
const TODAY = '2026-03-18';
const app = (id, label, sec) => ({ id, label, sec });
// Today: long durations, one category far ahead (the others' bars are short).
const APPS = [
  app('org.mozilla.firefox', 'Firefox', 4 * 3600 + 51 * 60), app('org.gnome.Calculator', 'Calculator', 47 * 60),
  app('com.mojang.minecraft', 'Minecraft', 3 * 60), app('org.gnome.Music', 'Music', 2 * 60), app('org.example.Notes', 'Notes', 60),
];
const usedSec = APPS.reduce((s, a) => s + a.sec, 0);
const day = (date, apps) => ({ date, totalSec: apps.reduce((s, a) => s + a.sec, 0), hours: [], apps });
const HISTORY = {
  days: [
    ...['2026-03-11', '2026-03-12', '2026-03-13', '2026-03-14', '2026-03-15', '2026-03-16', '2026-03-17']
      .map((d, i) => day(d, [app('org.mozilla.firefox', 'Firefox', 3 * 3600 + 37 * 60 + i * 60)])),
    { ...day(TODAY, APPS), hours: Array.from({ length: 24 }, (_, h) => (h === 15 ? 3 * 3600 + 11 * 60 : h === 9 ? 2 * 3600 + 31 * 60 : 0)) },
  ],
  apps: [],
};
const VIEW = {
  ...BASE_VIEW,
  kind: 'SELF',
  today: { date: TODAY, usedSec, apps: APPS },
  rules: {
    ...RULES,
    dailyLimitSec: 7 * 3600 + 45 * 60, extraSec: 1 * 3600 + 35 * 60, leftSec: 2 * 3600 + 38 * 60,
    limits: [{ id: 'com.mojang.minecraft', label: 'Minecraft', limitSec: 5400, usedSec: 180 }],
    schedules: [{ id: 's1', kind: 'SLEEP', name: 'Bedtime', days: [1, 2, 3, 4, 5, 6, 7], start: '21:00', end: '07:00', enabled: true }],
    webFilter: 'LISTS', webFilterCategories: ['ADULT', 'GAMBLING'],
    next: { kind: 'SLEEP', name: 'Bedtime', start: '2026-03-18T21:00:00Z' },
  },
  protection: [{ key: 'WEB_FILTER', state: 'PARTIAL', detail: 'Chrome, Edge*, Brave*, Firefox' }],
};

// The boxes holding the texts that may not be cut, page by page.
const BOXES = {
  '/': ['[data-testid="compare-line"]', '[data-testid="limit-line"]'],
  '/rules': ['[data-testid="rule-tiles"] > * > :is(:first-child, :nth-child(2))', '[data-testid="rule-tiles"] > :nth-child(4) > :last-child'],
  '/stats': ['[data-testid="figures"]', '[data-testid="categories"] li', '[data-testid="readout"]', '[data-testid="activity"] > :last-child',
    '[data-testid="apps"] li > :nth-child(n+3)'],
};

/** Every box with text under the selectors whose text is cut: wider than the box, clamped
 *  beyond its lines, or ending in an ellipsis character. */
function cuts(page, selectors) {
  return page.evaluate((selectors) => {
    const out = [];
    const boxes = selectors.flatMap((s) => {
      const found = [...document.querySelectorAll(s)];
      if (found.length === 0) out.push(`nothing matches ${s}`);
      return found.flatMap((el) => [el, ...el.querySelectorAll('*')]);
    });
    for (const el of new Set(boxes)) {
      const style = getComputedStyle(el);
      if (style.display === 'inline' || style.display === 'none' || style.visibility === 'hidden' || el.closest('svg')) continue;
      const text = el.textContent.trim();
      if (text === '') continue;
      const what = `"${text.slice(0, 50)}"`;
      if (el.scrollWidth > el.clientWidth + 1) out.push(`${what} is ${el.scrollWidth}px wide in ${el.clientWidth}px`);
      if (style.webkitLineClamp !== 'none' && el.scrollHeight > el.clientHeight + 1) out.push(`${what} is clamped`);
      if (text.endsWith('…')) out.push(`${what} ends in an ellipsis`);
    }
    return out;
  }, selectors);
}

for (const language of LANGUAGES) {
  test(`numbers and sentences are never cut in ${language}, at ${SIZES.map((s) => s.join('x')).join(' and ')}`, async () => {
    const found = [];
    const texts = messages(language);
    const { context, page, problems } = await openPage(env.browser, {
      timezoneId: 'UTC', shell: [fakeShell, { view: VIEW, history: HISTORY, entries: [['welcomeSeen', true], ['language', language]] }],
    });
    await pinClock(context, NOW);
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.goto(env.server.url + '/');
      await page.getByTestId('compare-line').filter({ hasText: '%' }).waitFor();
      const nav = page.getByRole('navigation', { name: 'Wexa' });
      for (const [path, key] of [['/', null], ['/rules', 'navRules'], ['/stats', 'navStats']]) {
        const where = `${language} ${width}x${height} ${path}`;
        if (key) {
          // The narrow window shows the sidebar's items by their icons, named by their labels.
          await nav.getByRole('link', { name: texts[key], exact: true }).click();
          await page.waitForURL((u) => u.pathname === path);
        }
        await page.locator(BOXES[path][0]).first().waitFor();
        if (path === '/stats') await page.getByTestId('apps').waitFor();
        await settled(page);
        for (const c of await cuts(page, BOXES[path])) found.push(`${where}: ${c}`);
        // Each category keeps its duration, inside its bar or after it.
        if (path === '/stats') {
          for (const row of await page.locator('[data-testid="categories"] li').evaluateAll((rows) => rows.map((r) => r.innerText))) {
            if (!/: .*\d/.test(row)) found.push(`${where}: the category "${row}" has no duration`);
          }
        }
        await screenshot(page, `long-texts-${language}-${width}${path.replace('/', '-')}`);
      }
    }
    assert.deepEqual(problems, []);
    assert.deepEqual(found, []);
    await context.close();
  });
}
