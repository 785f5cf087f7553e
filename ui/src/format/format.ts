// Texts for durations, clock times and relative times in the language in force and the
// time zone of the family's rules.

import { useCallback } from 'react';
import { splitDuration } from '@/agent/client';
import { toDate, useFormat, useT, type Moment, type TFunction } from '@/i18n/locale';

export function durationText(t: TFunction, seconds: number): string {
  const { h, m } = splitDuration(seconds);
  if (h > 0 && m > 0) return t('durHourMin', { h, m });
  if (h > 0) return t('durHour', { h });
  return t('durMin', { m });
}

export function useDuration(): (seconds: number) => string {
  const t = useT();
  return useCallback((seconds: number) => durationText(t, seconds), [t]);
}

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Today: the time alone; another day: the weekday name with the time. */
export function useClockTime(): (moment: Moment) => string {
  const format = useFormat();
  return useCallback(
    (moment: Moment) => {
      const d = toDate(moment);
      if (!d) return String(moment);
      const today = sameLocalDay(d, new Date());
      return format.dateTime(d, today
        ? { hour: 'numeric', minute: '2-digit' }
        : { weekday: 'long', hour: 'numeric', minute: '2-digit' });
    },
    [format],
  );
}

export function useRelativeTime(): (moment: Moment) => string {
  const format = useFormat();
  return useCallback((moment: Moment) => format.relativeTime(moment), [format]);
}
