import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, screenshot, startBrowser } from './harness.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

// The languages in picker order with their labels and locales.
const LANGUAGES = [
  ['en', 'English', 'en-US'],
  ['es', 'Español', 'es-ES'],
  ['fr', 'Français', 'fr-FR'],
  ['de', 'Deutsch', 'de-DE'],
  ['it', 'Italiano', 'it-IT'],
  ['pt', 'Português', 'pt-BR'],
  ['tr', 'Türkçe', 'tr-TR'],
  ['ja', '日本語', 'ja-JP'],
];

// The language menu of the plain header, over the pairing page of an unpaired device.
const heading = (page) => page.getByRole('heading', { level: 1 }).textContent();

test('the language switches among all eight, texts and document language together', async () => {
  const { page, problems, violations, context } = await openPage(env.browser);
  await page.goto(env.server.url + '/pair?state=unpaired');
  await page.getByRole('heading', { level: 1, name: "Let's set up Wexa" }).waitFor();
  const english = await heading(page);
  const seen = new Set();
  let previous = english;
  for (const [code, label, locale] of [...LANGUAGES.slice(1), LANGUAGES[0]]) {
    await page.getByRole('combobox').click();
    const options = page.getByRole('option');
    assert.deepEqual(await options.allTextContents(), LANGUAGES.map((l) => l[1]));
    await page.getByRole('option', { name: label }).click();
    await page.waitForFunction((l) => document.documentElement.lang === l, locale);
    // The document language changes at once; the texts once the catalogue has loaded.
    await page.waitForFunction(([before]) => document.querySelector('h1')?.textContent !== before, [previous]);
    const text = await heading(page);
    assert.equal(text === english, code === 'en', code);
    previous = text;
    seen.add(text);
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('wexa.language'))), code);
    await screenshot(page, `language-${code}`);
  }
  assert.equal(seen.size, LANGUAGES.length);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});


for (const [name, options, locale] of [
  ['the browser languages choose the first one spoken here', { locale: 'pt-PT' }, 'pt-BR'],
  ['a stored language wins over the browser', { locale: 'de-DE', storage: { 'wexa.language': '"fr"' } }, 'fr-FR'],
  ['an unknown browser language gives English', { locale: 'zh-CN' }, 'en-US'],
]) {
  test(name, async () => {
    const { page, context } = await openPage(env.browser, options);
    await page.goto(env.server.url + '/');
    await page.waitForFunction((l) => document.documentElement.lang === l, locale);
    await page.getByRole('heading', { level: 1 }).waitFor();
    await context.close();
  });
}
