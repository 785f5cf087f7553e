import { getPreferences } from '@/prefs/store';

export const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Writes data-theme from the appearance preference and, for "system", the system's mode. */
export function applyTheme(): 'light' | 'dark' {
  const appearance = getPreferences().appearance;
  const dark = appearance === 'dark' || (appearance === 'system' && window.matchMedia(DARK_QUERY).matches);
  const theme = dark ? 'dark' : 'light';
  document.documentElement.setAttribute('data-theme', theme);
  return theme;
}
