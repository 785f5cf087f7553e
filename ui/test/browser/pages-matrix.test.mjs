// Every page of this set in all eight languages: no console error, no policy violation, no text
// spilling out of its box, and no serious or critical axe-core finding; a screenshot of each.
// One test a language and theme, each in its own browser context; the file runs in parts (see
// parts() in harness.mjs).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { UI, openPage, parts, screenshot, startBrowser } from './harness.mjs';
import { axeFindings, overflowing, pinClock, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

// The themes change colours only, the languages texts and names: the layout is checked in every
// language in the light theme; the accessibility scan in English, the longest texts (German) and
// another script; the dark theme in English alone (its colours are the same whatever the
// language).
const SCANNED = new Set(['en', 'de', 'ja']);
// The file's parts and the language and theme of each test in them (the scan takes most of the
// time: one scanned language a part), and the smallest window size.
const PARTS = {
  en: ['en light', 'es light', 'fr light'],
  dark: ['en dark'],
  de: ['de light', 'it light', 'pt light'],
  ja: ['ja light', 'tr light'],
  small: [],
};
const runs = parts(Object.keys(PARTS));  // whether a part runs in this process
const messages = (code) => JSON.parse(readFileSync(join(UI, 'messages', `${code}.json`), 'utf8'));

/** Stores the language for the next page load: from the page already open on the server (the
 *  stored items are the origin's), so a page is loaded only when the context has none yet. */
async function chooseLanguage(page, language) {
  if (!page.url().startsWith(env.server.url)) await page.goto(env.server.url + '/block');
  await page.evaluate((l) => {
    localStorage.setItem('wexa.language', JSON.stringify(l));
    localStorage.setItem('wexa.welcomeSeen', 'true');
  }, language);
}

// Path (with the preview's state), title key, and an element that shows the page is complete.
const PAGES = [
  ['focus', '/focus?state=focus', 'focusTitle', '[data-testid="own-row"]'],
  ['rules', '/rules?state=self', 'rulesPageTitle', '[data-testid="week-chart"]'],
  ['stars', '/stars', 'starsTitle', '[data-testid="stars-balance"]'],
  ['stats', '/stats?state=self', 'statsTitle', '[data-testid="apps"]'],
  ['settings', '/settings?state=self', 'settingsTitle', '[data-testid="protection-summary"]'],
];

for (const [part, tests] of Object.entries(PARTS)) {
  if (!runs(part)) continue;
  for (const [language, theme] of tests.map((t) => t.split(' '))) {
    test(`every page in ${language}, ${theme}`, async () => {
      const { context, page, problems, violations } = await openPage(env.browser, { colorScheme: theme, timezoneId: 'Europe/Berlin' });
      await pinClock(context, '2026-03-18T16:20:00Z');
      const found = [];
      const texts = { ...messages('en'), ...messages(language) };
      for (const [name, path, titleKey, ready] of PAGES) {
        await chooseLanguage(page, language);
        await page.goto(env.server.url + path);
        await page.getByRole('heading', { level: 1, name: texts[titleKey], exact: true }).waitFor();
        await page.locator(ready).first().waitFor();
        await settled(page);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        const where = `${name} ${language} ${theme}`;
        for (const o of await overflowing(page)) found.push(`${where}: overflow ${o}`);
        if (SCANNED.has(language)) for (const a of await axeFindings(page)) found.push(`${where}: axe ${a}`);
        await screenshot(page, `page-${name}-${language}-${theme}`);
      }
      assert.deepEqual(found, []);
      assert.deepEqual(await violations(), []);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
}

if (runs('small')) test('every page at the smallest window size keeps its text inside its boxes', async () => {
  const { context, page, problems } = await openPage(env.browser, { timezoneId: 'Europe/Berlin' });
  await pinClock(context, '2026-03-18T16:20:00Z');
  await page.setViewportSize({ width: 880, height: 560 });
  const found = [];
  for (const language of ['en', 'de', 'fr', 'pt']) {
    const texts = { ...messages('en'), ...messages(language) };
    for (const [name, path, titleKey, ready] of PAGES) {
      await chooseLanguage(page, language);
      await page.goto(env.server.url + path);
      await page.getByRole('heading', { level: 1, name: texts[titleKey], exact: true }).waitFor();
      await page.locator(ready).first().waitFor();
      await settled(page);
      for (const o of await overflowing(page)) found.push(`${name} ${language} small: ${o}`);
      await screenshot(page, `page-${name}-${language}-small`);
    }
  }
  assert.deepEqual(found, []);
  assert.deepEqual(problems, []);
  await context.close();
});
