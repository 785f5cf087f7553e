// The message provider at the root of the front end and the hooks every page uses for
// texts (useT), dates and relative times (useFormat) and the language in force.

import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { IntlProvider, useLocale, useMessages, useNow, useTimeZone, useTranslations } from 'use-intl';
import { useAgent } from '@/agent/client';
import { usePreference } from '@/prefs/store';
import { ENGLISH, loadMessages, type Catalogue } from './catalogue';
import { browserLanguage, localeOf } from './languages';

export { LANGUAGES, browserLanguage, localeOf } from './languages';
export { loadMessages } from './catalogue';

/** The language in force: the stored preference, else the browser's languages. */
export function useLanguage(): string {
  const stored = usePreference('language');
  return stored ?? browserLanguage();
}

function systemTimeZone(): string {
  return new Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** The canonical name of a known time zone; otherwise the system's zone. */
export function resolveTimeZone(name?: string | null): string {
  if (name) {
    try {
      return new Intl.DateTimeFormat('en-US', { timeZone: name }).resolvedOptions().timeZone;
    } catch {
      // unknown zone: fall through to the system's
    }
  }
  return systemTimeZone();
}

/** Whether the catalogue has the key: a key built from a value the service sends (a task's
 *  repeat, a badge's tier, a web category) has a text only for the values it knows. */
export function hasMessage(key: string): boolean {
  return Object.hasOwn(ENGLISH, key);
}

/** Text shown when a key or a value is missing: the English text as stored, else the key. */
export function fallbackText(key: string): string {
  return ENGLISH[key] ?? key;
}

const noop = () => undefined;

export function LocaleProvider({ children }: { children: ReactNode }) {
  const code = useLanguage();
  const view = useAgent();
  const timeZone = resolveTimeZone(view.rules?.timezone);
  const [state, setState] = useState<{ language: string; messages: Catalogue } | null>(
    code === 'en' ? { language: 'en', messages: ENGLISH as Catalogue } : null,
  );

  useEffect(() => {
    document.documentElement.setAttribute('lang', localeOf(code));
    let current = true;
    // A failed fetch is left to the handler of unhandled rejections; the old language stays.
    void loadMessages(code).then((messages) => {
      if (current) setState({ language: code, messages });
    });
    return () => {
      current = false;
    };
  }, [code]);

  if (state === null) return null;
  return (
    <IntlProvider
      locale={localeOf(state.language)}
      messages={state.messages}
      timeZone={timeZone}
      onError={noop}
      getMessageFallback={({ key }) => fallbackText(key)}
    >
      {children}
    </IntlProvider>
  );
}

export type Values = Record<string, string | number>;
export type TFunction = (key: string, values?: Values) => string;

// An apostrophe that quotes ICU syntax: such texts are formatted even without values.
const QUOTING = /'[{}<#|']/;

function pluralArguments(text: string): Set<string> {
  const out = new Set<string>();
  for (const m of text.matchAll(/\{\s*([A-Za-z0-9_]+)\s*,\s*plural\s*,/g)) out.add(m[1]!);
  return out;
}

/** The translation function of the catalogue in place. */
export function useT(): TFunction {
  const messages = useMessages() as Catalogue;
  const translate = useTranslations();
  return useCallback(
    (key: string, values?: Values) => {
      const text = messages[key];
      if (typeof text !== 'string') return fallbackText(key);
      if (values === undefined && !QUOTING.test(text)) return text;
      // Plain arguments print numbers as plain digits; only plural counts are formatted.
      const plural = pluralArguments(text);
      const prepared: Record<string, string | number> = {};
      for (const [name, v] of Object.entries(values ?? {})) {
        prepared[name] = typeof v === 'number' && !plural.has(name) ? String(v) : v;
      }
      try {
        return translate(key as never, prepared as never) as string;
      } catch {
        return fallbackText(key);
      }
    },
    [messages, translate],
  );
}

const UNITS: [Intl.RelativeTimeFormatUnit, number, number][] = [
  ['second', 1, 60],
  ['minute', 60, 3_600],
  ['hour', 3_600, 86_400],
  ['day', 86_400, 604_800],
  ['week', 604_800, 2_628_000],
  ['month', 2_628_000, 31_536_000],
  ['year', 31_536_000, Infinity],
];

/** A relative-time phrase for seconds from now (negative: the past), in a locale. */
export function relativePhrase(locale: string, seconds: number): string {
  const abs = Math.abs(seconds);
  const [unit, length] = UNITS.find(([, , below]) => abs < below)!;
  // Math.round sends halves towards positive infinity: 1.5 -> 2, -1.5 -> -1.
  const count = Math.round(seconds / length) + 0;
  const numeric = unit === 'second' ? 'auto' : 'always';
  return new Intl.RelativeTimeFormat(locale, { numeric, style: 'long' }).format(count, unit);
}

export type Moment = string | number | Date;

export function toDate(moment: Moment): Date | null {
  const d = moment instanceof Date ? moment : new Date(moment);
  return Number.isNaN(d.getTime()) ? null : d;
}

export interface Format {
  dateTime(date: Moment, options?: Intl.DateTimeFormatOptions): string;
  relativeTime(date: Moment, now?: Moment): string;
}

/** Dates and relative times in the provider's locale and time zone. */
export function useFormat(): Format {
  const locale = useLocale();
  const timeZone = useTimeZone();
  return useMemo(() => makeFormat(locale, timeZone), [locale, timeZone]);
}

export function makeFormat(locale: string, timeZone: string | undefined): Format {
  return {
    dateTime(date, options = {}) {
      const d = toDate(date);
      if (!d) return String(date);
      try {
        return new Intl.DateTimeFormat(locale, { ...options, timeZone }).format(d);
      } catch {
        return String(date);
      }
    },
    relativeTime(date, now = Date.now()) {
      const d = toDate(date);
      const n = toDate(now);
      if (!d || !n) return String(date);
      return relativePhrase(locale, (d.getTime() - n.getTime()) / 1000);
    },
  };
}

export { useNow };
