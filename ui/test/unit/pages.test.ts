// The arithmetic of the rules, statistics and settings pages, checked against values worked
// out by hand from the calendar.
import { describe, expect, test } from 'vitest';
import en from '../../messages/en.json';
import type { HistoryDay, ProtectionItem } from '@/agent/types';
import { scheduleSegments, zoneNow, minutesOf } from '@/pages/rules/week';
import {
  activitySpan, categoryRows, changePercent, chartTicks, divisorOf, intensity, nextAnchor, periodDates, previousAnchor,
  sharePercent, shiftAnchor, sumPeriod,
} from '@/pages/stats/periods';
import { checkDetail, protectionSummary, webFilterDetail } from '@/pages/settings/checks';

const catalogue = en as Record<string, string>;
const t = (key: string, values: Record<string, string | number> = {}) =>
  (catalogue[key] ?? key).replace(/\{(\w+)\}/g, (_, name: string) => String(values[name]));

const day = (date: string, totalSec: number, apps: [string, string, number][] = [], hours: number[] = []): HistoryDay => ({
  date, totalSec, hours, apps: apps.map(([id, label, sec]) => ({ id, label, sec })),
});
const byDate = (...days: HistoryDay[]) => new Map(days.map((d) => [d.date, d]));

describe('schedule segments', () => {
  const cases: [string, { days: number[]; start: string; end: string }, number, [number, number][]][] = [
    ['overnight, start day', { days: [1], start: '21:00', end: '07:00' }, 1, [[1260, 1440]]],
    ['overnight, next morning', { days: [1], start: '21:00', end: '07:00' }, 2, [[0, 420]]],
    ['overnight, a day it does not touch', { days: [1], start: '21:00', end: '07:00' }, 3, []],
    ['overnight, the day before the start is not a listed day', { days: [1], start: '21:00', end: '07:00' }, 7, []],
    ['Sunday night wraps onto Monday morning', { days: [7], start: '22:30', end: '06:15' }, 1, [[0, 375]]],
    ['Sunday night itself', { days: [7], start: '22:30', end: '06:15' }, 7, [[1350, 1440]]],
    ['every night: morning end then evening start', { days: [1, 2, 3, 4, 5, 6, 7], start: '21:00', end: '07:00' }, 4, [[0, 420], [1260, 1440]]],
    ['start equal to end is the whole listed day', { days: [3], start: '08:00', end: '08:00' }, 3, [[0, 1440]]],
    ['start equal to end on another day', { days: [3], start: '08:00', end: '08:00' }, 4, []],
    ['a day window', { days: [1, 2, 3, 4, 5], start: '08:30', end: '15:00' }, 5, [[510, 900]]],
    ['a day window on the weekend', { days: [1, 2, 3, 4, 5], start: '08:30', end: '15:00' }, 6, []],
  ];
  test.each(cases)('%s', (_, schedule, d, expected) => {
    expect(scheduleSegments(schedule, d)).toEqual(expected);
  });

  test('minutes of a time text, missing parts counting 0', () => {
    expect([minutesOf('07:05'), minutesOf('7'), minutesOf(''), minutesOf('24:00')]).toEqual([425, 420, 0, 1440]);
  });
});

describe('the present in the rules zone', () => {
  test.each([
    // 2026-03-16 is a Monday; 23:30 UTC is already Tuesday 08:30 in Tokyo and still Monday 19:30 in New York.
    ['Asia/Tokyo', '2026-03-16T23:30:00Z', 8 * 60 + 30, 2],
    ['America/New_York', '2026-03-16T23:30:00Z', 19 * 60 + 30, 1],
    ['UTC', '2026-03-22T00:00:00Z', 0, 7],
    ['Pacific/Kiritimati', '2026-03-22T10:59:00Z', 59, 1],
  ])('%s at %s', (zone, at, minute, weekday) => {
    expect(zoneNow(zone, new Date(at))).toEqual({ minute, weekday });
  });
});

describe('chart ticks', () => {
  test.each([
    [0, [300]],
    [1, [300]],
    [1200, [300, 600, 900, 1200]],
    [1800, [600, 1200, 1800]],
    [5000, [1800, 3600, 5400]],
    [57_600, [14_400, 28_800, 43_200, 57_600]],
    [57_601, [21_600, 43_200, 64_800]],
    [100_000, [21_600, 43_200, 64_800, 86_400, 108_000]],
    [Number.NaN, [300]],
  ])('largest %d', (largest, ticks) => {
    expect(chartTicks(largest)).toEqual(ticks);
  });
});

describe('periods', () => {
  test('a week runs Monday to Sunday, a month from its first day', () => {
    expect(periodDates('week', '2026-03-01')).toEqual([
      '2026-02-23', '2026-02-24', '2026-02-25', '2026-02-26', '2026-02-27', '2026-02-28', '2026-03-01',
    ]);
    expect(periodDates('month', '2024-02-17')).toHaveLength(29);
    expect(periodDates('month', '2024-02-17')[0]).toBe('2024-02-01');
    expect(periodDates('day', '2026-01-05')).toEqual(['2026-01-05']);
  });

  test.each([
    ['day', '2026-03-01', '2026-02-28'],
    ['week', '2026-03-04', '2026-02-25'],
    ['month', '2026-03-31', '2026-02-28'],
    ['month', '2026-01-15', '2025-12-31'],
  ] as const)('previous anchor of a %s at %s', (range, anchor, expected) => {
    expect(previousAnchor(range, anchor)).toBe(expected);
  });

  test.each([
    ['day', '2026-02-28', 1, '2026-03-01'],
    ['week', '2026-12-30', 1, '2027-01-06'],
    ['month', '2026-01-31', 1, '2026-02-01'],
    ['month', '2026-03-15', -3, '2025-12-01'],
  ] as const)('shift of a %s from %s by %d', (range, anchor, steps, expected) => {
    expect(shiftAnchor(range, anchor, steps)).toBe(expected);
  });

  test.each([
    ['the week before lands in the current week', 'week', '2026-03-10', '2026-03-18', '2026-03-17'],
    ['a month step past today becomes today', 'month', '2026-02-20', '2026-03-05', '2026-03-01'],
    ['a month step into a later month stops at today', 'month', '2026-02-10', '2026-02-25', '2026-02-25'],
    ['a day step onto today', 'day', '2026-03-17', '2026-03-18', '2026-03-18'],
  ] as const)('next never goes past today: %s', (_, range, anchor, today, expected) => {
    expect(nextAnchor(range, anchor, today)).toBe(expected);
  });

  test('the average divides by the dates from the first day of use to today', () => {
    const week = periodDates('week', '2026-03-18'); // Monday 16 .. Sunday 22
    expect(divisorOf('week', week, '2026-03-17', '2026-03-18')).toBe(2);
    expect(divisorOf('week', week, '2026-01-01', '2026-03-18')).toBe(3);
    expect(divisorOf('week', week, '2026-01-01', '2026-04-01')).toBe(7);
    expect(divisorOf('day', ['2026-03-18'], '2026-03-18', '2026-03-18')).toBe(1);
    // A period entirely before the first day still divides by at least 1: never NaN.
    expect(divisorOf('month', periodDates('month', '2025-12-01'), '2026-03-17', '2026-03-18')).toBe(1);
  });

  test('one record per app with the label of its earliest day, ties in order of first appearance', () => {
    const days = byDate(
      day('2026-03-16', 900, [['org.x', 'Old name', 300], ['b', 'Bee', 600]]),
      day('2026-03-17', 1200, [['org.x', 'New name', 300], ['a', 'Ay', 600], ['c', 'Sea', 300]]),
      day('2026-03-18', 0),
    );
    const sum = sumPeriod(['2026-03-16', '2026-03-17', '2026-03-18', '2026-03-19'], days);
    expect(sum.total).toBe(2100);
    expect(sum.days).toBe(2);
    expect(sum.apps).toEqual([
      { id: 'org.x', label: 'Old name', sec: 600 },
      { id: 'b', label: 'Bee', sec: 600 },
      { id: 'a', label: 'Ay', sec: 600 },
      { id: 'c', label: 'Sea', sec: 300 },
    ]);
  });

  test.each([
    [1500, 1000, 50],
    [1000, 1000, 0],
    [500, 1000, -50],
    [1, 3, -67],
    [100, 0, null],
    [0, 0, null],
  ])('change of %d against %d', (current, before, expected) => {
    expect(changePercent(current, before)).toBe(expected);
  });

  test('shares and intensities never divide by zero', () => {
    expect(sharePercent(0, 0)).toBe(0);
    expect(sharePercent(1, 3)).toBe(33);
    expect([intensity(0, 0), intensity(100, 100), intensity(50, 100), intensity(1, 0)]).toEqual([0, 65, 38, 65]);
  });

  test('the activity grid: 91 days ending on the Sunday of today, with the elapsed days only', () => {
    const span = activitySpan('2026-03-18', byDate(day('2026-03-16', 3600), day('2026-03-18', 1800), day('2026-03-20', 9999)));
    expect(span.dates[0]).toBe('2025-12-22');
    expect(span.dates[90]).toBe('2026-03-22');
    expect(span.total).toBe(5400);
    expect(span.activeDays).toBe(2);
    // 2025-12-22 .. 2026-03-18 is 87 days.
    expect(span.activeShare).toBe(Math.round((2 / 87) * 100));
    expect(span.average).toBeCloseTo(5400 / 87);
  });

  test('category rows: summed, five at most, bar widths between 34 and 92 percent', () => {
    const rows = categoryRows([
      { id: 'com.mojang.minecraft', label: 'Minecraft', sec: 1000 },
      { id: 'com.roblox', label: 'Roblox', sec: 1000 },
      { id: 'x.youtube', label: 'YouTube', sec: 1000 },
      { id: 'com.apple.Safari', label: 'Safari', sec: 100 },
      { id: 'discord', label: 'Discord', sec: 900 },
      { id: 'notes', label: 'Notes', sec: 50 },
      { id: 'misc', label: 'Thing', sec: 10 },
    ]);
    expect(rows.map((r) => [r.id, r.sec, r.width])).toEqual([
      ['games', 2000, 84],
      ['video', 1000, 42],
      ['social', 900, 38],
      ['browsers', 100, 34],
      ['study', 50, 34],
    ]);
  });
});

describe('protection summary', () => {
  const p = (...items: [string, string][]): ProtectionItem[] => items.map(([key, state]) => ({ key, state }));
  test.each([
    ['UNKNOWN counts toward ACTIVE but not in "on"', p(['APP_LIMITS', 'ACTIVE'], ['NOTIFICATIONS', 'UNKNOWN']), 'ACTIVE', 1, 2],
    ['any OFF', p(['APP_LIMITS', 'ACTIVE'], ['BACKGROUND', 'OFF'], ['SCHEDULES', 'PARTIAL']), 'OFF', 1, 3],
    ['a PARTIAL', p(['APP_LIMITS', 'ACTIVE'], ['SCHEDULES', 'PARTIAL']), 'PARTIAL', 1, 2],
    ['web filter and accessibility are left out', p(['WEB_FILTER', 'OFF'], ['ACCESSIBILITY', 'OFF'], ['APP_LIMITS', 'ACTIVE']), 'ACTIVE', 1, 1],
    ['only the web filter: 0 of 0, active', p(['WEB_FILTER', 'PARTIAL']), 'ACTIVE', 0, 0],
  ] as const)('%s', (_, items, state, on, all) => {
    expect(protectionSummary(items)).toEqual({ state, on, all });
  });
});

describe('webFilterDetail', () => {
  test.each([
    ['no check', undefined, 'Web filtering needs the Wexa extension in Chrome, Edge, Brave or Firefox.'],
    ['active without detail', { key: 'WEB_FILTER', state: 'ACTIVE' }, 'Wexa browser extension is active.'],
    ['active with an empty detail', { key: 'WEB_FILTER', state: 'ACTIVE', detail: '' }, 'Wexa browser extension is active.'],
    ['off with a detail', { key: 'WEB_FILTER', state: 'OFF', detail: 'Chrome' }, 'Web filtering needs the Wexa extension in Chrome, Edge, Brave or Firefox.'],
    ['unknown', { key: 'WEB_FILTER', state: 'UNKNOWN', detail: 'Chrome' }, 'Web filtering needs the Wexa extension in Chrome, Edge, Brave or Firefox.'],
    ['two browsers, one starred', { key: 'WEB_FILTER', state: 'ACTIVE', detail: 'Chrome, Firefox*' },
      "Wexa extension connected: Chrome, Firefox. Not running in private windows: Firefox. Allow it in the extension's details."],
    ['partial, none starred', { key: 'WEB_FILTER', state: 'PARTIAL', detail: 'Brave' }, 'Wexa extension connected: Brave.'],
    ['all starred', { key: 'WEB_FILTER', state: 'PARTIAL', detail: 'Edge*, Brave*' },
      "Wexa extension connected: Edge, Brave. Not running in private windows: Edge, Brave. Allow it in the extension's details."],
  ] as const)('%s', (_, check, text) => {
    expect(webFilterDetail(check as ProtectionItem | undefined, t)).toBe(text);
  });
});

describe('checkDetail', () => {
  const gnome = "Wexa's GNOME Shell extension is missing, turned off or out of date, so Wexa can't see or put away apps here. Turn it on in Extensions, or log out and back in after installing or updating Wexa.";
  const desktop = "Wexa can't see which app is in front on this desktop, so app limits and schedules don't work here. X11 sessions and sway or other wlroots desktops are supported.";
  test.each([
    ['the desktop does not tell the app in front', { key: 'APP_LIMITS', state: 'OFF', detail: 'The frontmost app cannot be read on this desktop (Wayland, GNOME).' }, desktop],
    ['the same for schedules', { key: 'SCHEDULES', state: 'OFF', detail: 'The frontmost app cannot be read on this desktop (Wayland, KDE).' }, desktop],
    ['the app in front not read for another reason', { key: 'APP_LIMITS', state: 'OFF', detail: 'The frontmost app cannot be read.' }, 'Run the self-test so Wexa can put apps away.'],
    ['no detail', { key: 'APP_LIMITS', state: 'PARTIAL' }, 'Run the self-test so Wexa can put apps away.'],
    ['another check never says it', { key: 'BACKGROUND', state: 'OFF', detail: 'The frontmost app cannot be read on this desktop (Wayland, GNOME).' }, "Wexa won't come back after a restart."],
    ['the shell extension switched off', { key: 'BACKGROUND', state: 'OFF', detail: 'The Wexa extension of GNOME Shell is turned off.' }, gnome],
    ['the app in front unread for it', { key: 'APP_LIMITS', state: 'OFF', detail: 'The Wexa extension of GNOME Shell is not installed.' }, gnome],
    ['the same for schedules, out of date', { key: 'SCHEDULES', state: 'OFF', detail: 'The Wexa extension of GNOME Shell is out of date; it is updated at the next login.' }, gnome],
    ['the login item off is no extension', { key: 'BACKGROUND', state: 'OFF', detail: 'Wexa does not open at login.' }, "Wexa won't come back after a restart."],
    ['notifications never say it', { key: 'NOTIFICATIONS', state: 'OFF', detail: 'The Wexa extension of GNOME Shell is turned off.' }, "If Wexa's warnings don't show up, allow notifications for Wexa in your computer's settings."],
  ] as const)('%s', (_, check, text) => {
    expect(checkDetail(check as ProtectionItem, t)).toBe(text);
  });
});
