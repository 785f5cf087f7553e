// The app shell and its screens (welcome, tour, forced update), the home, block and pairing
// pages, in all eight languages and both themes: no console error, no content policy violation,
// no text overflowing its box and no serious accessibility finding; a screenshot of each. One
// test a language and theme, each in its own browser context; the file runs in parts (see
// parts() in harness.mjs).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, parts, screenshot, startBrowser } from './harness.mjs';
import { axeFindings, settled, textOverflow } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

// Colours change with the theme, names with the language, so the accessibility scan runs for
// English, the longest texts (German) and another script. The themes change colours only: the
// layout of every language is checked in the light theme, and the dark one in English alone
// (its colours are the same whatever the language).
const SCANNED = new Set(['en', 'de', 'ja']);
// The file's parts and the language and theme of each test in them; the scan takes most of
// the time, so each part has one scanned language.
const PARTS = {
  en: ['en light', 'es light'],
  dark: ['en dark'],
  de: ['de light', 'fr light', 'it light'],
  ja: ['ja light', 'pt light', 'tr light'],
};
const runs = parts(Object.keys(PARTS));  // whether a part runs in this process
// The block window's own size, and a narrow main window; the rest at the harness's size.
const SIZES = { block: [440, 560], 'block-own': [440, 560], 'block-cleared': [440, 560], 'home-narrow': [800, 600] };

// name, address, what to wait for, optional step after load, optional storage; a name
// ending in "*" is a variant of a page, shown only in the scanned languages.
const PAGES = [
  ['home', '/?state=self', '[data-testid="time-card-home"]'],
  ['home-paused*', '/?state=free', '[data-case="paused"]'],
  ['home-blocked*', '/?state=school&update=soft', '[data-case="blocked"]'],
  ['home-narrow*', '/?state=focus', '[data-testid="focus-strip"]'],
  ['ask', '/?ask=Minecraft', '[role="dialog"] input'],
  ['tour', '/?state=self', '[data-testid="tour-card"]', (page) => page.evaluate(() => window.dispatchEvent(new Event('wexa:start-tour')))],
  ['block', '/block?state=blocked&why=daily', 'h1'],
  ['block-own*', '/block?state=blocked&why=own', 'h1'],
  ['block-cleared*', '/block', 'main button'],
  ['pair', '/pair?state=removed', '[data-phase="ready"]'],
  ['self-test', '/pair', '[data-testid="self-test"] button'],
  ['welcome', '/?state=unpaired', '[data-testid="welcome"]', null, { 'wexa.welcomeSeen': 'false' }],
  ['update', '/?update=force', '[data-testid="update-screen"]'],
];

for (const [part, tests] of Object.entries(PARTS)) {
  if (!runs(part)) continue;
  for (const [language, theme] of tests.map((t) => t.split(' '))) {
    test(`every page in ${language}, ${theme}`, async () => {
      const { page, problems, violations, context } = await openPage(env.browser, { colorScheme: theme });
      const failures = [];
      for (const [starred, address, ready, step, storage] of PAGES) {
        const name = starred.replace('*', '');
        if (name !== starred && !SCANNED.has(language)) continue;
        const where = `${name} ${language} ${theme}`;
        if (!page.url().startsWith(env.server.url)) await page.goto(env.server.url + '/block');
        await page.evaluate(([language, storage]) => {
          localStorage.clear();
          localStorage.setItem('wexa.language', JSON.stringify(language));
          localStorage.setItem('wexa.welcomeSeen', 'true');
          for (const [k, v] of Object.entries(storage ?? {})) localStorage.setItem(k, v);
        }, [language, storage]);
        const [width, height] = SIZES[name] ?? [1120, 760];
        await page.setViewportSize({ width, height });
        await page.goto(env.server.url + address);
        await page.waitForFunction((l) => document.documentElement.lang.startsWith(l), language);
        if (step) {
          await page.locator('[data-tour="nav-home"]').waitFor();
          await step(page);
        }
        await page.locator(ready).first().waitFor();
        await settled(page);
        await screenshot(page, `page-${name}-${language}-${theme}`);
        for (const o of await textOverflow(page)) failures.push(`${where}: overflow ${o}`);
        if (SCANNED.has(language)) {
          for (const f of await axeFindings(page)) failures.push(`${where}: axe ${f}`);
        }
      }
      assert.deepEqual(failures, []);
      assert.deepEqual(await violations(), []);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
}

if (runs('dark')) test('the overflow check finds text cut by its box and leaves a deliberate ellipsis alone', async () => {
  const { page, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/block');
  await page.getByRole('button', { name: 'OK' }).waitFor();
  await page.evaluate(() => {
    const add = (style, text) => {
      const el = document.createElement('div');
      el.setAttribute('style', style);
      el.textContent = text;
      document.body.append(el);
    };
    add('width: 40px; white-space: nowrap; overflow: hidden', 'cut without a sign');
    add('width: 40px; height: 20px; line-height: 20px; overflow: visible', 'three lines of text here');
    add('width: 40px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis', 'cut with an ellipsis');
  });
  const found = await textOverflow(page);
  assert.equal(found.length, 2, found.join('\n'));
  assert.match(found[0], /cut without a sign/);
  assert.match(found[1], /three lines/);
  await context.close();
});
