import { LANGUAGES, useLanguage, useT } from '@/i18n/locale';
import { setPreference } from '@/prefs/store';
import { Dropdown } from '@/kit';

/** The language picker of the plain header and the welcome screen. */
export function LanguageMenu() {
  const t = useT();
  const language = useLanguage();
  return (
    <Dropdown
      label={t('setLanguage')}
      value={language}
      onChange={(code) => void setPreference('language', code)}
      options={LANGUAGES.map((l) => ({ value: l.code, label: l.label, lang: l.locale }))}
    />
  );
}
