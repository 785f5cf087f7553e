// Calendar arithmetic on date keys (YYYY-MM-DD), the usage history of "agent_history", the
// hour profile of a set of days and the six app categories.

import { useEffect, useMemo, useState } from 'react';
import { loadHistory, useAgent } from '@/agent/client';
import type { History, HistoryDay } from '@/agent/types';

const pad = (n: number) => String(n).padStart(2, '0');

/** The key of a Date's local calendar day. */
export function dateKey(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** 12:00 local time of the key's day (noon keeps clear of daylight-saving changes). */
export function parseDateKey(key: string): Date {
  const [y, m, d] = key.split('-').map((p) => Number(p));
  const out = new Date(2000, 0, 1, 12, 0, 0, 0);
  out.setFullYear(y ?? 2000, (m ?? 1) - 1, d ?? 1);
  return out;
}

export function addDays(key: string, n: number): string {
  const d = parseDateKey(key);
  d.setDate(d.getDate() + n);
  return dateKey(d);
}

/** The Monday of the key's week. */
export function weekStart(key: string): string {
  const weekday = parseDateKey(key).getDay(); // 0 = Sunday
  return addDays(key, -((weekday + 6) % 7));
}

export function monthStart(key: string): string {
  return `${key.slice(0, 8)}01`;
}

export function daysInMonth(key: string): number {
  const d = parseDateKey(key);
  return new Date(d.getFullYear(), d.getMonth() + 1, 0, 12).getDate();
}

export interface HistoryState {
  history: History | null;
  error: boolean;
  byDate: Map<string, HistoryDay>;
}

const RELOAD_MS = 60_000;

/** The usage history, loaded when first shown and every minute after; today follows the view. */
export function useHistory(): HistoryState {
  const view = useAgent();
  const [state, setState] = useState<{ history: History | null; error: boolean }>({ history: null, error: false });

  useEffect(() => {
    let alive = true;
    const load = () => {
      loadHistory().then(
        (history) => { if (alive) setState({ history, error: false }); },
        () => { if (alive) setState((s) => ({ history: s.history, error: true })); },
      );
    };
    load();
    const timer = setInterval(load, RELOAD_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  const today = view.today;
  const byDate = useMemo(() => {
    const map = new Map<string, HistoryDay>();
    for (const day of state.history?.days ?? []) map.set(day.date, day);
    const own = map.get(today.date);
    if (own && today.usedSec > own.totalSec) map.set(today.date, { ...own, totalSec: today.usedSec });
    return map;
  }, [state.history, today.date, today.usedSec]);

  return { history: state.history, error: state.error, byDate };
}

export interface HourProfile { hours: number[]; hasHours: boolean; peak: number }

export function hourProfile(dates: readonly string[], byDate: ReadonlyMap<string, HistoryDay>): HourProfile {
  const hours = new Array<number>(24).fill(0);
  let hasHours = false;
  for (const date of dates) {
    const list = byDate.get(date)?.hours;
    if (!list || list.length === 0) continue;
    hasHours = true;
    for (let i = 0; i < 24; i++) hours[i]! += list[i] ?? 0;
  }
  let peak = -1;
  let best = 0;
  hours.forEach((v, i) => {
    if (v > best) {
      best = v;
      peak = i;
    }
  });
  return { hours, hasHours, peak };
}

export type CategoryId = 'games' | 'video' | 'browsers' | 'social' | 'study' | 'other';

export interface CategoryInfo { id: CategoryId; nameKey: string; tint: string }

export const APP_CATEGORIES: readonly CategoryInfo[] = [
  { id: 'games', nameKey: 'catGames', tint: 'bg-sun-soft text-warning' },
  { id: 'video', nameKey: 'catVideo', tint: 'bg-danger-soft text-danger' },
  { id: 'browsers', nameKey: 'catBrowsers', tint: 'bg-accent-soft text-on-soft' },
  { id: 'social', nameKey: 'catSocial', tint: 'bg-success-soft text-success' },
  { id: 'study', nameKey: 'catStudy', tint: 'bg-lavender text-ink' },
  { id: 'other', nameKey: 'catOther', tint: 'bg-inset text-ink-2' },
];

const WORDS: [CategoryId, string[]][] = [
  ['games', ['minecraft', 'roblox', 'steam', 'epicgames', 'fortnite', 'valorant', 'league', 'riot', 'blizzard', 'battle.net', 'unity', 'godot', 'chess', 'game', 'craft', 'play']],
  ['video', ['youtube', 'netflix', 'twitch', 'vimeo', 'spotify', 'music', 'vlc', 'quicktime', 'disney', 'primevideo', 'tiktok', 'plex', 'tv']],
  ['browsers', ['safari', 'chrome', 'chromium', 'firefox', 'brave', 'edge', 'opera', 'arc', 'vivaldi', 'browser', 'webkit']],
  ['social', ['discord', 'whatsapp', 'telegram', 'messages', 'slack', 'zoom', 'teams', 'facetime', 'skype', 'signal', 'instagram', 'snapchat', 'messenger', 'chat', 'mail']],
  ['study', ['pages', 'numbers', 'keynote', 'word', 'excel', 'powerpoint', 'notes', 'scratch', 'code', 'vscode', 'xcode', 'intellij', 'calculator', 'preview', 'books', 'notion', 'obsidian', 'duolingo', 'anki', 'khan', 'classroom', 'docs', 'office', 'terminal']],
];

export function categorize(id: string | null | undefined, label: string | null | undefined): CategoryId {
  const text = `${id ?? ''} ${label ?? ''}`.toLowerCase();
  for (const [category, words] of WORDS) {
    if (words.some((w) => text.includes(w))) return category;
  }
  return 'other';
}

export function categoryInfo(id: string): CategoryInfo {
  return APP_CATEGORIES.find((c) => c.id === id) ?? APP_CATEGORIES[APP_CATEGORIES.length - 1]!;
}
