// The statistics page's arithmetic on date keys: periods, sums, comparisons and chart
// scales. Everything here is calendar arithmetic on YYYY-MM-DD texts.

import type { AppUse, HistoryDay } from '@/agent/types';
import { categorize, type CategoryId } from '@/usage/categories';
import { addDays, daysInMonth, monthStart, parseDateKey, dateKey, weekStart } from '@/usage/history';

export type Range = 'day' | 'week' | 'month';

export function periodDates(range: Range, anchor: string): string[] {
  if (range === 'day') return [anchor];
  if (range === 'week') {
    const monday = weekStart(anchor);
    return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
  }
  const first = monthStart(anchor);
  return Array.from({ length: daysInMonth(anchor) }, (_, i) => addDays(first, i));
}

export function previousAnchor(range: Range, anchor: string): string {
  if (range === 'day') return addDays(anchor, -1);
  if (range === 'week') return addDays(anchor, -7);
  return addDays(monthStart(anchor), -1);
}

/** Moves the anchor by whole periods; a month step lands on the first of that month. */
export function shiftAnchor(range: Range, anchor: string, steps: number): string {
  if (range === 'day') return addDays(anchor, steps);
  if (range === 'week') return addDays(anchor, 7 * steps);
  const d = parseDateKey(monthStart(anchor));
  d.setDate(1);
  d.setMonth(d.getMonth() + steps);
  return dateKey(d);
}

/** "Next": one period on, never past today. */
export function nextAnchor(range: Range, anchor: string, today: string): string {
  const next = shiftAnchor(range, anchor, 1);
  return next > today ? today : next;
}

export interface PeriodSum { total: number; days: number; apps: AppUse[] }

/** Totals of the dates that have an entry; one record per app id with its first label. */
export function sumPeriod(dates: readonly string[], byDate: ReadonlyMap<string, HistoryDay>): PeriodSum {
  let total = 0;
  let days = 0;
  const apps = new Map<string, AppUse>();
  for (const date of dates) {
    const day = byDate.get(date);
    if (!day) continue;
    total += day.totalSec;
    if (day.totalSec > 0) days += 1;
    for (const a of day.apps) {
      const known = apps.get(a.id);
      if (known) known.sec += a.sec;
      else apps.set(a.id, { id: a.id, label: a.label, sec: a.sec });
    }
  }
  // Array.prototype.sort is stable: equal seconds keep the order of first appearance.
  return { total, days, apps: [...apps.values()].sort((a, b) => b.sec - a.sec) };
}

/** How many days the average divides by: the period's dates from the first day of use to today. */
export function divisorOf(range: Range, dates: readonly string[], first: string, today: string): number {
  if (range === 'day') return 1;
  return Math.max(1, dates.filter((d) => d >= first && d <= today).length);
}

/** The change against the period before, in whole percent; null when there is nothing before. */
export function changePercent(current: number, before: number): number | null {
  if (!(before > 0)) return null;
  return Math.round(((current - before) / before) * 100) + 0;
}

const STEPS = [300, 600, 900, 1800, 3600, 7200, 10800, 14400];

/** The grid lines of a chart whose largest value is given; the last one is the top. */
export function chartTicks(largest: number): number[] {
  const value = Number.isFinite(largest) && largest > 0 ? largest : 0;
  const step = STEPS.find((s) => value / s <= 4) ?? 21600;
  const count = Math.max(1, Math.ceil(value / step));
  return Array.from({ length: count }, (_, i) => (i + 1) * step);
}

/** Calendar cell intensity in percent: 0 without time, else 10 to 65. */
export function intensity(seconds: number, largest: number): number {
  if (!(seconds > 0)) return 0;
  return Math.round(10 + (seconds / Math.max(1, largest)) * 55);
}

/** Activity square mix of the accent colour, in percent (0 for no time). */
export function activityMix(seconds: number, largest: number): number {
  if (!(seconds > 0)) return 0;
  const share = seconds / Math.max(1, largest);
  return share < 0.25 ? 22 : share < 0.5 ? 45 : share < 0.75 ? 72 : 95;
}

export interface ActivitySpan { dates: string[]; total: number; activeDays: number; activeShare: number; average: number; largest: number }

/** The 91 days of the activity grid (Monday 13 weeks back to the Sunday of today's week). */
export function activitySpan(today: string, byDate: ReadonlyMap<string, HistoryDay>): ActivitySpan {
  const end = addDays(weekStart(today), 6);
  const start = addDays(end, -90);
  const dates = Array.from({ length: 91 }, (_, i) => addDays(start, i));
  const elapsed = dates.filter((d) => d <= today);
  const seconds = elapsed.map((d) => byDate.get(d)?.totalSec ?? 0);
  const total = seconds.reduce((s, x) => s + x, 0);
  const activeDays = seconds.filter((x) => x > 0).length;
  const n = Math.max(1, elapsed.length);
  return {
    dates,
    total,
    activeDays,
    activeShare: Math.round((activeDays / n) * 100),
    average: total / n,
    largest: Math.max(1, ...seconds),
  };
}

export interface CategoryRow { id: CategoryId; sec: number; width: number }

/** The five largest categories of a set of apps, with their bar widths in percent. */
export function categoryRows(apps: readonly AppUse[]): CategoryRow[] {
  const sums = new Map<CategoryId, number>();
  for (const a of apps) {
    const c = categorize(a.id, a.label);
    sums.set(c, (sums.get(c) ?? 0) + a.sec);
  }
  const rows = [...sums.entries()].map(([id, sec]) => ({ id, sec })).sort((a, b) => b.sec - a.sec).slice(0, 5);
  const first = rows[0]?.sec ?? 0;
  return rows.map((r) => ({ ...r, width: Math.max(34, Math.min(92, first > 0 ? Math.round((r.sec / first) * 84) : 34)) }));
}

/** An app's share of a total in whole percent; a total of 0 counts as 1. */
export function sharePercent(sec: number, total: number): number {
  return Math.round((sec / (total > 0 ? total : 1)) * 100);
}
