// The eight languages of the front end, in the order of every language picker.

export const LANGUAGES = [
  { code: 'en', label: 'English', locale: 'en-US' },
  { code: 'es', label: 'Español', locale: 'es-ES' },
  { code: 'fr', label: 'Français', locale: 'fr-FR' },
  { code: 'de', label: 'Deutsch', locale: 'de-DE' },
  { code: 'it', label: 'Italiano', locale: 'it-IT' },
  { code: 'pt', label: 'Português', locale: 'pt-BR' },
  { code: 'tr', label: 'Türkçe', locale: 'tr-TR' },
  { code: 'ja', label: '日本語', locale: 'ja-JP' },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]['code'];

export function isLanguageCode(code: unknown): code is LanguageCode {
  return LANGUAGES.some((l) => l.code === code);
}

/** The locale of a code; a code outside the table formats as English. */
export function localeOf(code: string): string {
  return LANGUAGES.find((l) => l.code === code)?.locale ?? 'en-US';
}

/** The first of the browser's languages that the front end speaks, else English. */
export function browserLanguage(list: readonly string[] = typeof navigator !== 'undefined' ? navigator.languages ?? [] : []): LanguageCode {
  for (const entry of list) {
    const two = entry.slice(0, 2).toLowerCase();
    if (isLanguageCode(two)) return two;
  }
  return 'en';
}
