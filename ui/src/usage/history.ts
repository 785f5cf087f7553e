// Calendar arithmetic on date keys (YYYY-MM-DD of a local day), the usage history of
// "agent_history" and the hour profile of a set of days. A key stands for 12:00 of its day
// in local time, so adding days never slips across a daylight-saving change.

import { useEffect, useMemo, useState } from 'react';
import { loadHistory, useAgent } from '@/agent/client';
import type { History, HistoryDay } from '@/agent/types';

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

export function dateKey(d: Date): string {
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function parseDateKey(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  const out = new Date(2000, 0, 1, 12, 0, 0, 0);
  // setFullYear keeps years below 100 as written (the constructor would add 1900).
  out.setFullYear(y ?? 1970, (m ?? 1) - 1, d ?? 1);
  return out;
}

export function addDays(key: string, n: number): string {
  const d = parseDateKey(key);
  d.setDate(d.getDate() + n);
  return dateKey(d);
}

/** The Monday of the key's week; a Sunday goes back six days. */
export function weekStart(key: string): string {
  const back = (parseDateKey(key).getDay() + 6) % 7;
  return addDays(key, -back);
}

export function monthStart(key: string): string {
  return `${key.slice(0, 8)}01`;
}

export function daysInMonth(key: string): number {
  const d = parseDateKey(key);
  return new Date(d.getFullYear(), d.getMonth() + 1, 0, 12).getDate();
}

export const HISTORY_REFRESH_MS = 60_000;

export interface HistoryState {
  history: History | null;
  error: boolean;
  byDate: Map<string, HistoryDay>;
}

/** The day map, with today's total raised to the live view's figure. */
export function historyByDate(history: History | null, today: { date: string; usedSec: number } | null): Map<string, HistoryDay> {
  const map = new Map<string, HistoryDay>();
  for (const day of history?.days ?? []) map.set(day.date, day);
  if (today) {
    const own = map.get(today.date);
    if (own) map.set(today.date, { ...own, totalSec: Math.max(own.totalSec, today.usedSec) });
  }
  return map;
}

/** Loads the history when first shown and every 60 s while shown; each caller has its own copy. */
export function useHistory(): HistoryState {
  const view = useAgent();
  const [state, setState] = useState<{ history: History | null; error: boolean }>({ history: null, error: false });

  useEffect(() => {
    let live = true;
    const load = () => {
      loadHistory().then(
        (history) => {
          if (live) setState({ history, error: false });
        },
        () => {
          if (live) setState((s) => ({ history: s.history, error: true }));
        },
      );
    };
    load();
    const timer = setInterval(load, HISTORY_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const date = view.today.date;
  const usedSec = view.today.usedSec;
  const byDate = useMemo(() => historyByDate(state.history, { date, usedSec }), [state.history, date, usedSec]);
  return { history: state.history, error: state.error, byDate };
}

export interface HourProfile { hours: number[]; hasHours: boolean; peak: number }

export function hourProfile(dates: readonly string[], byDate: ReadonlyMap<string, HistoryDay>): HourProfile {
  const hours = new Array<number>(24).fill(0);
  let hasHours = false;
  for (const date of dates) {
    const day = byDate.get(date);
    if (!day || day.hours.length === 0) continue;
    hasHours = true;
    for (let h = 0; h < 24; h++) hours[h]! += day.hours[h] ?? 0;
  }
  let peak = -1;
  let best = 0;
  for (let h = 0; h < 24; h++) {
    if (hours[h]! > best) {
      best = hours[h]!;
      peak = h;
    }
  }
  return { hours, hasHours, peak };
}
