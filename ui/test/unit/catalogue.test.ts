import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';

const dir = join(__dirname, '../../messages');
const read = (code: string): Record<string, string> => JSON.parse(readFileSync(join(dir, `${code}.json`), 'utf8'));
const en = read('en');
const OTHERS = ['es', 'fr', 'de', 'it', 'pt', 'tr', 'ja'];

/** Every argument name of a message, plain or plural. */
function argumentNames(text: string): string[] {
  const names = new Set<string>();
  for (const m of text.matchAll(/\{\s*([A-Za-z0-9_]+)\s*[,}]/g)) names.add(m[1]!);
  return [...names].sort();
}

/** The selectors of the plural argument n, or null when n is a plain argument. */
function pluralCases(text: string): string[] | null {
  const at = text.search(/\{\s*n\s*,\s*plural\s*,/);
  if (at < 0) return null;
  const cases: string[] = [];
  let depth = 0;
  let i = text.indexOf(',', text.indexOf('plural', at)) + 1;
  let selector = '';
  for (; i < text.length; i++) {
    const c = text[i]!;
    if (c === '{') {
      if (depth === 0) cases.push(selector.trim());
      selector = '';
      depth++;
    } else if (c === '}') {
      if (depth === 0) break;
      depth--;
    } else if (depth === 0) selector += c;
  }
  return cases.sort();
}

// The plural structure each language must use in the six counted texts.
const PLURALS: Record<string, Record<string, string[] | null>> = {
  en: { starsPending: ['one', 'other'], starsCount: ['one', 'other'], rewardMore: ['one', 'other'], streak: ['=0', 'one', 'other'], celebrateTitle: ['one', 'other'], statDaysUsed: ['one', 'other'] },
  tr: { starsPending: null, starsCount: null, rewardMore: null, streak: ['=0', 'other'], celebrateTitle: ['one', 'other'], statDaysUsed: ['one', 'other'] },
  ja: { starsPending: null, starsCount: null, rewardMore: null, streak: ['=0', 'other'], celebrateTitle: ['=1', 'other'], statDaysUsed: ['other'] },
};
for (const code of ['es', 'fr', 'de', 'it', 'pt']) PLURALS[code] = PLURALS.en!;

const DURATIONS: Record<string, [string, string, string]> = {
  en: ['{m} min', '{h} h', '{h} h {m} min'],
  es: ['{m} min', '{h} h', '{h} h {m} min'],
  fr: ['{m} min', '{h} h', '{h} h {m} min'],
  it: ['{m} min', '{h} h', '{h} h {m} min'],
  pt: ['{m} min', '{h} h', '{h} h {m} min'],
  de: ['{m} Min.', '{h} Std.', '{h} Std. {m} Min.'],
  tr: ['{m} dk', '{h} sa', '{h} sa {m} dk'],
  ja: ['{m}分', '{h}時間', '{h}時間{m}分'],
};

describe('message catalogues', () => {
  test('there is one file per language and nothing else', () => {
    expect(readdirSync(dir).sort()).toEqual([...OTHERS, 'en'].map((c) => `${c}.json`).sort());
  });

  test('English holds the 411 keys, none with a dot', () => {
    expect(Object.keys(en)).toHaveLength(412);
    for (const key of Object.keys(en)) expect(key).toMatch(/^[A-Za-z0-9_]+$/);
  });

  test.each(OTHERS)('%s has exactly the English keys, each with the same arguments', (code) => {
    const other = read(code);
    expect(Object.keys(other).sort()).toEqual(Object.keys(en).sort());
    for (const [key, text] of Object.entries(en)) {
      expect(typeof other[key], key).toBe('string');
      expect(argumentNames(other[key]!), key).toEqual(argumentNames(text));
    }
  });

  test.each(OTHERS)('%s is translated, not copied from English', (code) => {
    const other = read(code);
    const copied = Object.keys(en).filter((k) => other[k] === en[k]);
    // Names, numbers-only patterns and a few words shared with English may stand as they are.
    expect(copied.length, copied.join(', ')).toBeLessThan(20);
    expect(other.navSettings).not.toBe(en.navSettings);
    expect(other.errGeneric).not.toBe(en.errGeneric);
  });

  test.each([...OTHERS, 'en'])('%s uses the plural structure of its language', (code) => {
    const cat = read(code);
    for (const [key, cases] of Object.entries(PLURALS[code]!)) {
      expect(pluralCases(cat[key]!), `${code} ${key}`).toEqual(cases);
    }
  });

  test.each(Object.entries(DURATIONS))('%s writes durations as its table says', (code, [min, hour, both]) => {
    const cat = read(code);
    expect([cat.durMin, cat.durHour, cat.durHourMin]).toEqual([min, hour, both]);
  });

  test.each([...OTHERS, 'en'])('%s keeps the product name and uses no apostrophe before ICU syntax', (code) => {
    const cat = read(code);
    expect(cat.appName).toBe('Wexa');
    for (const [key, text] of Object.entries(cat)) expect(text, key).not.toMatch(/'[{}#|]/);
  });
});
