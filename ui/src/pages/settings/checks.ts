// The protection checks of this computer as the settings and rules pages summarise them.

import type { ProtectionItem } from '@/agent/types';
import type { TFunction } from '@/i18n/locale';

/** The sentence about the browser extensions that reported (the WEB_FILTER check's detail). */
export function webFilterDetail(check: ProtectionItem | null | undefined, t: TFunction): string {
  const state = check?.state;
  if (!check || (state !== 'ACTIVE' && state !== 'PARTIAL') || !check.detail) {
    return state === 'ACTIVE' ? t('webExtConnected') : t('checkDetail_WEB_FILTER');
  }
  const names = check.detail.split(', ');
  const all = names.map((n) => (n.endsWith('*') ? n.slice(0, -1) : n));
  const starred = names.filter((n) => n.endsWith('*')).map((n) => n.slice(0, -1));
  const first = t('webExtBrowsers', { list: all.join(', ') });
  return starred.length > 0 ? `${first} ${t('webExtPrivateOff', { list: starred.join(', ') })}` : first;
}

// How the agent begins the APP_LIMITS and SCHEDULES detail when the desktop never tells which
// app is in front (a Wayland compositor without a window list the agent can read).
const DESKTOP_UNREADABLE = 'The frontmost app cannot be read on this desktop';
// How the agent begins a detail about this program's GNOME Shell extension (missing, switched
// off, out of date): the app in front cannot be read then, and the BACKGROUND check is off.
const GNOME_EXTENSION = 'The Wexa extension of GNOME Shell ';

/** The sentence under a protection check that is not active. */
export function checkDetail(check: ProtectionItem, t: TFunction): string {
  if ((check.key === 'APP_LIMITS' || check.key === 'SCHEDULES') && check.detail?.startsWith(DESKTOP_UNREADABLE)) {
    return t('checkDetail_DESKTOP');
  }
  if (
    (check.key === 'APP_LIMITS' || check.key === 'SCHEDULES' || check.key === 'BACKGROUND') &&
    check.detail?.startsWith(GNOME_EXTENSION)
  ) {
    return t('checkDetail_GNOME_EXTENSION');
  }
  return t(`checkDetail_${check.key}`);
}

export function webFilterCheck(protection: readonly ProtectionItem[] | null | undefined): ProtectionItem | undefined {
  return protection?.find((p) => p.key === 'WEB_FILTER');
}

export type SummaryState = 'ACTIVE' | 'PARTIAL' | 'OFF';

const NOT_CONSIDERED = new Set(['WEB_FILTER', 'ACCESSIBILITY']);

/** Whether the program works here: any check off, all on (or unknown), or in between. */
export function protectionSummary(protection: readonly ProtectionItem[]): { state: SummaryState; on: number; all: number } {
  const considered = protection.filter((p) => !NOT_CONSIDERED.has(p.key));
  const state: SummaryState = considered.some((p) => p.state === 'OFF')
    ? 'OFF'
    : considered.every((p) => p.state === 'ACTIVE' || p.state === 'UNKNOWN') ? 'ACTIVE' : 'PARTIAL';
  return { state, on: considered.filter((p) => p.state === 'ACTIVE').length, all: considered.length };
}
