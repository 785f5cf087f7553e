// The app shell's decisions, kept apart from drawing so they can be checked alone.

import type { View } from '@/agent/types';

export interface NavEntry { path: string; labelKey: string; tour?: string }

/** The sidebar's upper list, in order, as offered for this view. */
export function navEntries(view: Pick<View, 'kind' | 'game'>): NavEntry[] {
  const self = view.kind === 'SELF';
  const out: NavEntry[] = [{ path: '/', labelKey: 'navHome', tour: 'nav-home' }];
  if (self) out.push({ path: '/stats', labelKey: 'navStats', tour: 'nav-stats' });
  out.push({ path: '/focus', labelKey: 'navFocus', tour: 'nav-focus' });
  if (self) out.push({ path: '/rules', labelKey: 'navRules', tour: 'nav-rules' });
  if (view.game) out.push({ path: '/stars', labelKey: 'navStars' });
  return out;
}

export const SETTINGS_ENTRY: NavEntry = { path: '/settings', labelKey: 'navSettings', tour: 'nav-settings' };

const TITLES: Readonly<Record<string, string>> = {
  '/': 'navHome',
  '/stats': 'navStats',
  '/focus': 'navFocus',
  '/rules': 'navRules',
  '/stars': 'navStars',
  '/settings': 'navSettings',
};

/** The breadcrumb's page title key, or null for paths without one. */
export function breadcrumbKey(path: string): string | null {
  return Object.hasOwn(TITLES, path) ? TITLES[path]! : null;
}

export function webFilterKey(view: Pick<View, 'rules'>): string {
  const level = view.rules?.webFilter;
  return level ? `web_${level}` : 'web_OFF';
}

export type ShellMode = 'update' | 'welcome' | 'framed' | 'plain';

/** What the main window shows, the first case that holds. */
export function shellMode(view: Pick<View, 'update' | 'paired'>, welcomeSeen: boolean, welcomeDone: boolean, path: string): ShellMode {
  if (view.update?.update === 'force') return 'update';
  if (!welcomeSeen && !welcomeDone) return 'welcome';
  if (view.paired && path !== '/pair') return 'framed';
  return 'plain';
}

/** Error codes whose outcome the service could not confirm: shown above every page. */
export function serviceWarningKey(view: Pick<View, 'error'>): string | null {
  const code = view.error?.errorCode;
  if (code === '40003' || code === '40005') return 'errUncertain';
  if (code === '40002' || code === '90006') return 'errPending';
  return null;
}

export type TimeStatus =
  | { key: 'sideClosed' }
  | { key: 'noLimit' }
  | { key: 'sideLeft'; leftSec: number };

export interface TimeLeft {
  status: TimeStatus;
  /** Ring value 0..1, or null when the avatar is shown instead. */
  ring: number | null;
}

export function timeLeft(rules: View['rules']): TimeLeft {
  const total = (rules?.dailyLimitSec ?? 0) + (rules?.extraSec ?? 0);
  const left = rules?.leftSec ?? null;
  if (rules?.active) return { status: { key: 'sideClosed' }, ring: null };
  if (left === null) return { status: { key: 'noLimit' }, ring: null };
  return { status: { key: 'sideLeft', leftSec: left }, ring: total > 0 ? left / total : 0 };
}

/** The first character of the name upper-cased, else the product's initial. */
export function avatarLetter(name: string | null | undefined): string {
  const first = name ? Array.from(name)[0] : undefined;
  return first ? first.toUpperCase() : 'W';
}
