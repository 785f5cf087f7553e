// Names of calendar days and hours in a locale. A date key names a calendar day and an hour
// index an hour of the day, whatever the time zones of the system and of the rules, so both
// are written from a UTC moment in UTC.

export function keyMoment(key: string, hour = 12): Date {
  const [y, m, d] = key.split('-').map((p) => Number(p));
  const out = new Date(Date.UTC(2000, 0, 1, hour));
  out.setUTCFullYear(y ?? 2000, (m ?? 1) - 1, d ?? 1);
  return out;
}

export function formatKey(locale: string, key: string, options: Intl.DateTimeFormatOptions): string {
  return new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' }).format(keyMoment(key));
}

/** An hour of the day in the locale's numeric hour form ("6 AM"). */
export function hourText(locale: string, hour: number): string {
  return new Intl.DateTimeFormat(locale, { hour: 'numeric', timeZone: 'UTC' }).format(Date.UTC(2000, 0, 3, hour));
}

/** The start of an hour in the locale's hour-and-minute form ("9:00 PM"). */
export function hourMinuteText(locale: string, hour: number): string {
  return new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit', timeZone: 'UTC' }).format(Date.UTC(2000, 0, 3, hour));
}
