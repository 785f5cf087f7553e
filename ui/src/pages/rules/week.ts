// The week chart's arithmetic: the pieces of a day a schedule covers, and the present
// minute and weekday in the rules' time zone.

import type { ViewSchedule } from '@/agent/types';

/** "HH:MM" as minutes of the day; a missing part counts as 0. */
export function minutesOf(text: string): number {
  const [h, m] = text.split(':');
  const hours = Number(h);
  const minutes = Number(m);
  return (Number.isFinite(hours) ? hours : 0) * 60 + (Number.isFinite(minutes) ? minutes : 0);
}

export type Segment = [number, number];

/** The [start, end] minute pairs a schedule covers on weekday d (1 = Monday .. 7 = Sunday). */
export function scheduleSegments(schedule: Pick<ViewSchedule, 'days' | 'start' | 'end'>, d: number): Segment[] {
  const s = minutesOf(schedule.start);
  const e = minutesOf(schedule.end);
  const previous = d === 1 ? 7 : d - 1;
  const on = (day: number) => schedule.days.includes(day);
  if (s === e) return on(d) ? [[0, 1440]] : [];
  if (s < e) return on(d) ? [[s, e]] : [];
  const out: Segment[] = [];
  if (on(previous)) out.push([0, e]);
  if (on(d)) out.push([s, 1440]);
  return out;
}

const WEEKDAYS: Record<string, number> = { Mon: 1, Tue: 2, Wed: 3, Thu: 4, Fri: 5, Sat: 6, Sun: 7 };

/** Minute of the day and weekday (Monday 1 .. Sunday 7) of a moment in a time zone. */
export function zoneNow(timeZone: string, now: Date = new Date()): { minute: number; weekday: number } {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone, hourCycle: 'h23', hour: '2-digit', minute: '2-digit', weekday: 'short',
  }).formatToParts(now);
  const get = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return { minute: (Number(get('hour')) % 24) * 60 + Number(get('minute')), weekday: WEEKDAYS[get('weekday')] ?? 1 };
}

export function scheduleColour(kind: string): string {
  if (kind === 'SLEEP') return 'color-mix(in srgb, var(--dc-text) 42%, var(--dc-raised))';
  if (kind === 'SCHOOL') return 'var(--dc-accent)';
  return 'var(--dc-sun)';
}
