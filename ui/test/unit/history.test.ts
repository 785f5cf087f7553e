// Date keys, the hour profile and the app categories.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { HistoryDay } from '@/agent/types';
import { addDays, categorize, categoryInfo, dateKey, daysInMonth, hourProfile, monthStart, parseDateKey, weekStart } from '@/history/history';

// Calendar arithmetic runs in the computer's zone: run it in zones with daylight saving.
describe.each(['Europe/Berlin', 'America/New_York', 'Australia/Lord_Howe'])('date keys in %s', (zone) => {
  const saved = process.env.TZ;
  beforeAll(() => { process.env.TZ = zone; });
  afterAll(() => { process.env.TZ = saved; });
  test('the zone is in force', () => {
    expect(new Intl.DateTimeFormat().resolvedOptions().timeZone === zone || new Date(2026, 6, 1).getTimezoneOffset() !== 0).toBe(true);
  });

  test.each([
    ['2026-03-22', '2026-03-16'], // Sunday: six days back
    ['2026-03-16', '2026-03-16'], // Monday: itself
    ['2026-01-01', '2025-12-29'],
    ['2024-03-02', '2024-02-26'],
  ])('weekStart(%s)', (key, monday) => {
    expect(weekStart(key)).toBe(monday);
  });

  test.each([
    ['2026-01-31', 1, '2026-02-01'],
    ['2025-12-31', 1, '2026-01-01'],
    ['2026-03-01', -1, '2026-02-28'],
    ['2024-03-01', -1, '2024-02-29'],
    // Daylight-saving changes in Europe (29 March, 25 October 2026) and the United States.
    ['2026-03-28', 1, '2026-03-29'],
    ['2026-03-29', 1, '2026-03-30'],
    ['2026-10-24', 2, '2026-10-26'],
    ['2026-03-07', 2, '2026-03-09'],
    ['2026-03-30', -92, '2025-12-28'],
  ])('addDays(%s, %d)', (key, n, expected) => {
    expect(addDays(key, n)).toBe(expected);
  });

  test('month helpers', () => {
    for (let d = 1; d <= 29; d++) expect(daysInMonth(`2024-02-${String(d).padStart(2, '0')}`)).toBe(29);
    expect(daysInMonth('2026-02-10')).toBe(28);
    expect(daysInMonth('2026-12-31')).toBe(31);
    expect(monthStart('2026-07-19')).toBe('2026-07-01');
  });

  test('a key reads back as noon of its own day', () => {
    const d = parseDateKey('2026-03-29');
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([2026, 2, 29, 12]);
    expect(dateKey(d)).toBe('2026-03-29');
    expect(dateKey(parseDateKey('0099-01-05'))).toBe('0099-01-05');
  });
});

describe('hour profile', () => {
  const day = (date: string, hours: number[]): HistoryDay => ({ date, totalSec: 0, hours, apps: [] });
  test('days without hours give no profile', () => {
    const map = new Map([['a', day('a', [])], ['b', day('b', [])]]);
    expect(hourProfile(['a', 'b', 'c'], map)).toEqual({ hours: new Array(24).fill(0), hasHours: false, peak: -1 });
  });
  test('sums index by index, a short list counting 0 after its end; the peak is the first largest', () => {
    const a = new Array(24).fill(0);
    a[9] = 100;
    a[21] = 50;
    const map = new Map([['a', day('a', a)], ['b', day('b', [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50])], ['c', day('c', [])]]);
    const p = hourProfile(['a', 'b', 'c'], map);
    expect(p.hasHours).toBe(true);
    expect(p.hours[9]).toBe(100);
    expect(p.hours[21]).toBe(100);
    expect(p.peak).toBe(9);
  });
  test('hours present but all zero: no peak', () => {
    const map = new Map([['a', day('a', new Array(24).fill(0))]]);
    expect(hourProfile(['a'], map)).toMatchObject({ hasHours: true, peak: -1 });
  });
});

describe('categories', () => {
  test.each([
    ['com.apple.Safari', 'Safari', 'browsers'],
    ['com.apple.iWork.Pages', 'Pages', 'study'],
    ['com.google.Chrome.app.youtube', 'YouTube', 'video'],
    ['com.example.display', 'Display', 'games'],
    ['org.battle.net', '', 'games'],
    ['org.battlexnet', 'Launcher', 'other'],
    ['com.microsoft.teams', 'Teams', 'social'],
    [null, null, 'other'],
    ['', 'Thunderbird Mail', 'social'],
  ])('%s %s', (id, label, category) => {
    expect(categorize(id, label)).toBe(category);
  });
  test('an unknown category id gives the other row', () => {
    expect(categoryInfo('nope').id).toBe('other');
    expect(categoryInfo('video').nameKey).toBe('catVideo');
  });
});
