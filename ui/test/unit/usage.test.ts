// Date keys, the history's day map, the hour profile and the app categories.
// Local time is Berlin's, so that the March and October clock changes fall inside the tables.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, test } from 'vitest';
import { addDays, dateKey, daysInMonth, historyByDate, hourProfile, monthStart, parseDateKey, weekStart } from '@/usage/history';
import { categorize, categoryInfo } from '@/usage/categories';
import type { HistoryDay } from '@/agent/types';

describe('date keys', () => {
  test('the zone is in force: Berlin changes its clocks on 2026-03-29 and 2026-10-25', () => {
    expect(new Date(2026, 2, 28, 12).getTimezoneOffset()).toBe(-60);
    expect(new Date(2026, 2, 29, 12).getTimezoneOffset()).toBe(-120);
    expect(new Date(2026, 9, 25, 12).getTimezoneOffset()).toBe(-60);
  });

  test.each([
    ['2026-03-28', 1, '2026-03-29'],
    ['2026-03-29', 1, '2026-03-30'],
    ['2026-03-30', -2, '2026-03-28'],
    ['2026-03-22', 14, '2026-04-05'],
    ['2026-10-24', 1, '2026-10-25'],
    ['2026-10-25', 1, '2026-10-26'],
    ['2026-10-26', -1, '2026-10-25'],
    ['2026-10-31', 1, '2026-11-01'],
    ['2026-12-31', 1, '2027-01-01'],
    ['2027-01-01', -1, '2026-12-31'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2025-02-28', 1, '2025-03-01'],
    ['2026-01-15', 0, '2026-01-15'],
    ['2026-01-01', 365, '2027-01-01'],
  ])('addDays(%s, %i) = %s', (key, n, want) => {
    expect(addDays(key, n)).toBe(want);
  });

  test('stepping one day at a time through a whole year meets every date once', () => {
    let key = '2026-01-01';
    const seen = new Set<string>();
    for (let i = 0; i < 365; i++) {
      seen.add(key);
      key = addDays(key, 1);
    }
    expect(key).toBe('2027-01-01');
    expect(seen.size).toBe(365);
  });

  test('a key is noon of its local day, and dateKey turns it back', () => {
    const d = parseDateKey('2026-10-25');
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2026, 9, 25, 12, 0]);
    expect(dateKey(d)).toBe('2026-10-25');
    // Just after midnight local time, the UTC date is still the day before.
    expect(dateKey(new Date('2026-03-28T23:30:00Z'))).toBe('2026-03-29');
    expect(addDays('0005-01-09', 1)).toBe('0005-01-10');
  });

  test.each([
    ['2026-03-29', '2026-03-23'], // a Sunday goes back six days, across the March change
    ['2026-03-30', '2026-03-30'], // a Monday is its own week's start
    ['2026-10-25', '2026-10-19'],
    ['2026-10-28', '2026-10-26'],
    ['2027-01-02', '2026-12-28'], // into the year before
    ['2026-03-01', '2026-02-23'], // into the month before
  ])('weekStart(%s) = %s', (key, want) => {
    expect(weekStart(key)).toBe(want);
  });

  test.each([
    ['2026-03-29', '2026-03-01', 31],
    ['2026-10-25', '2026-10-01', 31],
    ['2024-02-01', '2024-02-01', 29],
    ['2024-02-29', '2024-02-01', 29],
    ['2025-02-14', '2025-02-01', 28],
    ['2026-04-30', '2026-04-01', 30],
    ['1900-02-10', '1900-02-01', 28],
    ['2000-02-10', '2000-02-01', 29],
  ])('%s: month starts %s and has %i days', (key, start, days) => {
    expect(monthStart(key)).toBe(start);
    expect(daysInMonth(key)).toBe(days);
  });
});

const day = (date: string, totalSec: number, hours: number[] = []): HistoryDay => ({ date, totalSec, hours, apps: [] });

describe('the history by date', () => {
  test("today's total follows the live view upwards only; its apps stay as loaded", () => {
    const today: HistoryDay = { ...day('2026-03-14', 600), apps: [{ id: 'a', label: 'A', sec: 600 }] };
    const history = { days: [day('2026-03-13', 100), today], apps: [] };
    const raised = historyByDate(history, { date: '2026-03-14', usedSec: 900 });
    expect(raised.get('2026-03-14')).toEqual({ ...today, totalSec: 900 });
    expect(raised.get('2026-03-13')?.totalSec).toBe(100);
    expect(historyByDate(history, { date: '2026-03-14', usedSec: 300 }).get('2026-03-14')?.totalSec).toBe(600);
    // The loaded history itself is left alone.
    expect(today.totalSec).toBe(600);
    expect(historyByDate(null, { date: '2026-03-14', usedSec: 9 }).size).toBe(0);
  });

  test('the hour profile adds hours index by index and finds the first peak', () => {
    const hoursA = Array.from({ length: 24 }, (_, h) => (h === 9 ? 50 : h === 20 ? 30 : 0));
    const byDate = historyByDate({
      days: [day('2026-03-10', 80, hoursA), day('2026-03-11', 20, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20]), day('2026-03-12', 999)],
      apps: [],
    }, null);
    const p = hourProfile(['2026-03-10', '2026-03-11', '2026-03-12', '2026-03-13'], byDate);
    expect(p.hasHours).toBe(true);
    expect(p.hours[9]).toBe(50);
    expect(p.hours[20]).toBe(50);
    expect(p.hours.reduce((s, x) => s + x, 0)).toBe(100);
    expect(p.peak).toBe(9);
    expect(hourProfile(['2026-03-12', '2026-03-13'], byDate)).toEqual({ hours: new Array(24).fill(0), hasHours: false, peak: -1 });
    expect(hourProfile(['2026-03-11'], byDate).peak).toBe(20);
  });
});

describe('app categories', () => {
  test.each([
    ['com.apple.Safari', 'Safari', 'browsers'],
    ['com.apple.iWork.Pages', 'Pages', 'study'],
    ['com.google.Chrome.app.youtube', 'YouTube', 'video'],
    ['com.example.display', 'Display Tool', 'games'],
    ['com.mojang.minecraft', 'Minecraft', 'games'],
    ['org.mozilla.firefox', 'Firefox', 'browsers'],
    ['com.hnc.Discord', 'Discord', 'social'],
    ['', 'Battle.net', 'games'],
    ['', 'BattleXnet', 'other'],
    ['com.apple.calculator', 'Calculator', 'study'],
    [null, null, 'other'],
    ['x.y', 'Something', 'other'],
    ['MUSIC.APP', '', 'video'],
  ] as const)('%s / %s is %s', (id, label, want) => {
    expect(categorize(id, label)).toBe(want);
  });

  test('an unknown category id gives the last row', () => {
    expect(categoryInfo('nope').id).toBe('other');
    expect(categoryInfo('video').nameKey).toBe('catVideo');
  });
});
