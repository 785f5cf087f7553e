import { afterEach, describe, expect, test, vi } from 'vitest';
import { installShell, removeShell, type Call } from './shellfake';

afterEach(() => {
  removeShell();
  localStorage.clear();
});

const DEFAULTS = {
  sendDiagnostics: true, appearance: 'system', language: null, breakReminder: true, breakEvery: 45,
  sidebarCollapsed: false, welcomeSeen: false, updateDismissed: 0,
};

describe('in a plain browser', () => {
  test('an empty store gives exactly the defaults', async () => {
    const p = await import('@/prefs/store');
    expect(await p.loadPreferences()).toEqual(DEFAULTS);
  });

  test.each([
    [{ 'wexa.welcomeSeen': 'true' }, { welcomeSeen: true }],
    [{ 'wexa.breakEvery': '30' }, { breakEvery: 30 }],
    [{ 'wexa.breakEvery': '"45"' }, { breakEvery: 45 }],
    [{ 'wexa.breakEvery': '90' }, { breakEvery: 45 }],
    [{ 'wexa.language': 'null' }, { language: null }],
    [{ 'wexa.language': '"fr"' }, { language: 'fr' }],
    [{ 'wexa.appearance': '3' }, { appearance: 'system' }],
    [{ 'wexa.updateDismissed': '15' }, { updateDismissed: 15 }],
    [{ 'other.welcomeSeen': 'true', 'wexa.unknownKey': '1' }, {}],
  ])('stored %j gives %j', async (items, expected) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    const p = await import('@/prefs/store');
    expect(await p.loadPreferences()).toEqual({ ...DEFAULTS, ...expected });
  });

  test('a change is seen at once and written to local storage', async () => {
    const p = await import('@/prefs/store');
    await p.loadPreferences();
    const seen: unknown[] = [];
    const stop = p.subscribePreferences(() => seen.push(p.getPreferences().language));
    await p.setPreference('language', 'ja');
    stop();
    await p.setPreference('language', 'de');
    expect(seen).toEqual(['ja']);
    expect(localStorage.getItem('wexa.language')).toBe('"de"');
  });
});

describe('inside the shell', () => {
  function store(entries: [string, unknown][]) {
    return installShell((c: Call) => {
      switch (c.command) {
        case 'plugin:store|load': return 7;
        case 'plugin:store|entries': return entries;
        default: return null;
      }
    });
  }

  test('the store file is opened with its options and read; bad values give their defaults', async () => {
    const calls = store([['appearance', 3], ['breakEvery', 50], ['language', 'de'], ['sidebarCollapsed', true]]);
    const p = await import('@/prefs/store');
    expect(await p.loadPreferences()).toEqual({ ...DEFAULTS, language: 'de', sidebarCollapsed: true });
    expect(calls).toEqual([
      { command: 'plugin:store|load', args: { path: 'settings.json', options: { autoSave: false, defaults: {} } } },
      { command: 'plugin:store|entries', args: { rid: 7 } },
    ]);
  });

  test('an unreadable store gives the defaults', async () => {
    installShell(() => { throw 'no store'; });
    const p = await import('@/prefs/store');
    expect(await p.loadPreferences()).toEqual(DEFAULTS);
  });

  test('a change redraws first, then is set and saved', async () => {
    const calls = store([]);
    const p = await import('@/prefs/store');
    await p.loadPreferences();
    const order: string[] = [];
    p.subscribePreferences(() => order.push(`notify:${calls.length}`));
    await p.setPreference('welcomeSeen', true);
    expect(order).toEqual(['notify:2']);
    expect(calls.slice(2)).toEqual([
      { command: 'plugin:store|set', args: { rid: 7, key: 'welcomeSeen', value: true } },
      { command: 'plugin:store|save', args: { rid: 7 } },
    ]);
  });

  test('a failed write rejects but the new value stays in memory', async () => {
    installShell((c: Call) => {
      if (c.command === 'plugin:store|load') return 1;
      if (c.command === 'plugin:store|save') throw 'disk full';
      return [];
    });
    const p = await import('@/prefs/store');
    await p.loadPreferences();
    await expect(p.setPreference('appearance', 'dark')).rejects.toBe('disk full');
    expect(p.getPreferences().appearance).toBe('dark');
  });
});

describe('usePreference', () => {
  test('redraws only the components that use the changed key', async () => {
    const p = await import('@/prefs/store');
    await p.loadPreferences();
    const { renderHook } = await import('./hooks');
    const language = vi.fn();
    const appearance = vi.fn();
    const a = await renderHook(() => p.usePreference('language'), language);
    const b = await renderHook(() => p.usePreference('appearance'), appearance);
    const { act } = await import('react');
    await act(async () => { await p.setPreference('language', 'it'); });
    expect(language.mock.calls.map((c) => c[0])).toEqual([null, 'it']);
    expect(appearance).toHaveBeenCalledTimes(1);
    a.unmount();
    b.unmount();
  });
});
