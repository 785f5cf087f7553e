// The home page's decisions, apart from drawing.

import type { HistoryDay, OwnBlock, TimeRequest, View } from '@/agent/types';
import type { PillTone } from '@/kit';
import { addDays } from '@/usage/history';

export const REQUEST_TONES: Readonly<Record<string, PillTone>> = {
  PENDING: 'sun',
  APPROVED: 'success',
  DENIED: 'danger',
  EXPIRED: 'neutral',
  CANCELLED: 'neutral',
};

export const requestTone = (status: string): PillTone => (Object.hasOwn(REQUEST_TONES, status) ? REQUEST_TONES[status]! : 'neutral');

type Rules = NonNullable<View['rules']>;

export type TimeCardCase =
  | { kind: 'paused'; rulesOff: boolean; free: string | null }
  | { kind: 'blocked' }
  | { kind: 'noLimit' }
  | { kind: 'ring'; total: number; used: number; left: number; extra: number };

/** The time card's case, the first that holds. */
export function timeCardCase(rules: Rules, rulesOff: boolean): TimeCardCase {
  if (rulesOff || rules.free) return { kind: 'paused', rulesOff, free: rulesOff ? null : rules.free };
  if (rules.active) return { kind: 'blocked' };
  if (rules.leftSec === null || rules.leftSec === undefined) return { kind: 'noLimit' };
  const extra = rules.extraSec ?? 0;
  const total = (rules.dailyLimitSec ?? 0) + extra;
  return { kind: 'ring', total, used: Math.max(0, total - rules.leftSec), left: rules.leftSec, extra };
}

export function rulesPaused(view: Pick<View, 'rules' | 'rulesOff'>): boolean {
  return Boolean(view.rules?.free) || view.rulesOff;
}

export type Comparison = { kind: 'none' } | { kind: 'pct'; pct: number; avg: number };

/** Today against the average of those of the seven days before it that the history holds. */
export function compareWithWeek(today: { date: string; usedSec: number }, byDate: ReadonlyMap<string, HistoryDay>): Comparison {
  const days: HistoryDay[] = [];
  for (let back = 1; back <= 7; back++) {
    const day = byDate.get(addDays(today.date, -back));
    if (day) days.push(day);
  }
  if (days.length === 0) return { kind: 'none' };
  const avg = days.reduce((s, d) => s + d.totalSec, 0) / days.length;
  if (!(avg > 0)) return { kind: 'none' };
  return { kind: 'pct', pct: Math.round(((today.usedSec - avg) / avg) * 100) + 0, avg };
}

/** A whole percentage with a plus sign when positive. */
export function signedPercent(pct: number): string {
  return pct > 0 ? `+${pct}%` : `${pct}%`;
}

export interface FocusSummary { all: boolean; labels: string[]; until: string | null }

export function focusSummary(own: readonly OwnBlock[]): FocusSummary {
  const untils = own.map((b) => b.until).filter((u): u is string => typeof u === 'string' && u !== '').sort();
  return {
    all: own.some((b) => b.id === '*'),
    labels: own.map((b) => b.label),
    until: untils.length > 0 ? untils[untils.length - 1]! : null,
  };
}

export type RequestText =
  | { kind: 'site'; label: string }
  | { kind: 'approved'; sec: number }
  | { kind: 'duration'; sec: number };

export function requestText(r: TimeRequest): RequestText {
  if (r.target?.kind === 'DOMAIN') return { kind: 'site', label: r.target.label };
  if (r.status === 'APPROVED' && typeof r.approvedMinutes === 'number' && r.approvedMinutes !== r.minutes) {
    return { kind: 'approved', sec: r.approvedMinutes * 60 };
  }
  return { kind: 'duration', sec: r.minutes * 60 };
}

export function limitValue(usedSec: number, limitSec: number): number {
  return limitSec === 0 ? 1 : Math.min(1, usedSec / limitSec);
}
