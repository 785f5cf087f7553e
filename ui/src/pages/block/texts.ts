// What is shown for each block reason: mascot pose, title, end, who set it and whether
// more time can be asked for. Shared by the block window and the home page.

import type { BlockReason } from '@/agent/types';
import type { MascotPose } from '@/kit';
import type { TFunction } from '@/i18n/locale';

type AnyReason = BlockReason | { reason: string; [k: string]: unknown };

export function blockPose(why: AnyReason): MascotPose {
  switch (why.reason) {
    case 'SCHEDULE':
      return why.kind === 'SLEEP' ? 'rest' : why.kind === 'SCHOOL' ? 'focus' : 'hero';
    case 'PAUSE':
    case 'APP_BLOCKED':
      return 'shield';
    case 'OWN':
      return 'focus';
    default:
      return 'screen-time';
  }
}

const own = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The title, or null for a reason outside the table. `{app}` is the reason's label, else the fallback. */
export function blockTitle(t: TFunction, why: AnyReason, fallbackApp?: string | null): string | null {
  const app = own((why as { label?: unknown }).label) || fallbackApp || '';
  switch (why.reason) {
    case 'SCHEDULE':
      if (why.kind === 'SLEEP') return t('whySleep');
      if (why.kind === 'SCHOOL') return t('whySchool');
      return t('whyCustom', { name: own((why as { name?: unknown }).name) });
    case 'PAUSE':
      return t('whyPause');
    case 'APP_BLOCKED':
      return t('whyBlocked', { app });
    case 'APP_LIMIT':
      return t('whyAppLimit', { app });
    case 'DAILY_LIMIT':
      return t('whyDaily');
    case 'OWN':
      return t('whyOwn', { app });
    default:
      return null;
  }
}

/** The moment the block ends, for the reasons that have one. */
export function blockEnd(why: AnyReason): string | null {
  if (why.reason === 'SCHEDULE' || why.reason === 'PAUSE' || why.reason === 'OWN') {
    const until = (why as { until?: unknown }).until;
    return typeof until === 'string' && until !== '' ? until : null;
  }
  return null;
}

export function setByParents(why: AnyReason): boolean {
  return why.reason !== 'OWN';
}

export function canAskForTime(why: AnyReason): boolean {
  return why.reason === 'APP_LIMIT' || why.reason === 'DAILY_LIMIT';
}
