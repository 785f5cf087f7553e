// Message catalogues: English is part of the main script; the other seven are separate
// modules fetched only when their language is chosen, then laid over English.

import en from '../../messages/en.json';

export type Catalogue = Record<string, string>;

export const ENGLISH: Readonly<Catalogue> = en;

const loaders: Record<string, () => Promise<{ default: Catalogue }>> = {
  es: () => import('../../messages/es.json'),
  fr: () => import('../../messages/fr.json'),
  de: () => import('../../messages/de.json'),
  it: () => import('../../messages/it.json'),
  pt: () => import('../../messages/pt.json'),
  tr: () => import('../../messages/tr.json'),
  ja: () => import('../../messages/ja.json'),
};

const fetched = new Map<string, Catalogue>();

export async function loadMessages(code: string): Promise<Catalogue> {
  if (code === 'en') return ENGLISH as Catalogue;
  const load = loaders[code];
  if (!load) return { ...ENGLISH };
  let own = fetched.get(code);
  if (!own) {
    own = (await load()).default;
    fetched.set(code, own);
  }
  return { ...ENGLISH, ...own };
}
