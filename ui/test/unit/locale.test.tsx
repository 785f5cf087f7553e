import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { IntlProvider } from 'use-intl';
import { afterEach, describe, expect, test } from 'vitest';
import { loadMessages } from '@/i18n/catalogue';
import { browserLanguage, localeOf } from '@/i18n/languages';
import { fallbackText, relativePhrase, resolveTimeZone, useT, type TFunction } from '@/i18n/locale';
import { durationText } from '@/format/format';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

/** The translation function of a provider set up as the front end sets it up. */
async function translator(code: string): Promise<TFunction> {
  const messages = await loadMessages(code);
  let t: TFunction | null = null;
  function Grab() {
    t = useT();
    return null;
  }
  const host = document.createElement('div');
  const root = createRoot(host);
  await act(async () => {
    root.render(
      <IntlProvider locale={localeOf(code)} messages={messages} timeZone="UTC" onError={() => undefined}
        getMessageFallback={({ key }) => fallbackText(key)}>
        <Grab />
      </IntlProvider>,
    );
  });
  cleanup = () => act(() => root.unmount());
  return t!;
}

describe('browserLanguage', () => {
  test.each([
    [['zh-CN', 'pt-PT', 'en-US'], 'pt'],
    [[], 'en'],
    [['EN-GB'], 'en'],
    [['zh-Hans', 'ja-JP'], 'ja'],
    [['de-DE'], 'de'],
  ])('%j gives %s', (list, code) => {
    expect(browserLanguage(list)).toBe(code);
  });
});

describe('t', () => {
  test.each([
    ['en', 'starsCount', { n: 0 }, '0 stars'],
    ['en', 'starsCount', { n: 1 }, '1 star'],
    ['en', 'starsCount', { n: 1234 }, '1,234 stars'],
    ['en', 'starsToday', { n: 1234 }, '+1234 today'],
    ['en', 'streak', { n: 0 }, 'Start a streak today!'],
    ['en', 'homeHello', { name: 'Mia' }, 'Hi, Mia!'],
    ['en', 'durHourMin', { h: 1, m: 30 }, '1 h 30 min'],
    ['fr', 'starsCount', { n: 0 }, '0 étoile'],
    ['pt', 'starsCount', { n: 0 }, '0 estrela'],
    ['de', 'starsCount', { n: 0 }, '0 Sterne'],
    ['tr', 'starsCount', { n: 0 }, '0 yıldız'],
    ['ja', 'starsCount', { n: 0 }, 'スター0個'],
    ['fr', 'streak', { n: 0 }, 'Commence une série aujourd’hui !'],
    ['ja', 'streak', { n: 0 }, '今日から連続記録を始めよう！'],
    ['tr', 'streak', { n: 0 }, 'Bugün bir seri başlat!'],
    ['ja', 'celebrateTitle', { n: 1 }, '新しいバッジ！'],
    ['ja', 'celebrateTitle', { n: 3 }, '新しいバッジが3個！'],
    ['de', 'durHourMin', { h: 2, m: 5 }, '2 Std. 5 Min.'],
  ])('%s %s %j', async (code, key, values, expected) => {
    const t = await translator(code);
    expect(t(key, values)).toBe(expected);
  });

  test('without values a text comes back as stored, placeholders included', async () => {
    const t = await translator('en');
    expect(t('homeHello')).toBe('Hi, {name}!');
    expect(t('starsCount')).toBe('{n, plural, one {# star} other {# stars}}');
  });

  test('a missing value falls back to the English text as stored; an unknown key to the key', async () => {
    const t = await translator('fr');
    expect(t('homeHello')).toBe('Salut, {name} !');
    expect(t('homeHello', {})).toBe('Hi, {name}!');
    expect(t('noSuchKey')).toBe('noSuchKey');
    expect(t('web_FOO')).toBe('web_FOO');
  });

  test('a code without a catalogue gets English', async () => {
    expect((await loadMessages('xx')).navHome).toBe('Today');
  });
});

describe('durationText', () => {
  test.each([
    ['en', 0, '0 min'],
    ['en', 1, '1 min'],
    ['en', 3599, '1 h'],
    ['en', 5400, '1 h 30 min'],
    ['en', -5, '0 min'],
    ['de', 5400, '1 Std. 30 Min.'],
    ['tr', 3600, '1 sa'],
    ['ja', 5400, '1時間30分'],
  ])('%s %d s is %s', async (code, seconds, expected) => {
    expect(durationText(await translator(code), seconds)).toBe(expected);
  });
});

describe('relative time', () => {
  const H = 3600;
  const D = 86400;
  test.each([
    [-30, '30 seconds ago'],
    [-59, '59 seconds ago'],
    [-60, '1 minute ago'],
    [-90, '1 minute ago'],
    [-91, '2 minutes ago'],
    [90, 'in 2 minutes'],
    [-45 * 60, '45 minutes ago'],
    [-(23 * H + 59 * 60), '24 hours ago'],
    [-25 * H, '1 day ago'],
    [-(6 * D + 23 * H), '7 days ago'],
    [-8 * D, '1 week ago'],
    [-13 * D, '2 weeks ago'],
    [0, 'now'],
  ])('%d s reads %s', (seconds, expected) => {
    expect(relativePhrase('en-US', seconds)).toBe(expected);
  });
});

describe('resolveTimeZone', () => {
  const system = new Intl.DateTimeFormat().resolvedOptions().timeZone;
  test.each([
    ['Europe/Istanbul', 'Europe/Istanbul'],
    ['No/Such_Zone', system],
    ['', system],
    [null, system],
  ])('%s gives %s', (name, expected) => {
    expect(resolveTimeZone(name)).toBe(expected);
  });
});
