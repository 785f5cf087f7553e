// The eight preferences of this computer. Loaded once at start, kept in memory, written
// through at once on every change: inside the desktop shell to the key-value store file
// "settings.json", in a plain browser to local storage items named "wexa.<key>".

import { useSyncExternalStore } from 'react';
import { inShell, invoke } from '@/shell/bindings';

export interface Preferences {
  sendDiagnostics: boolean;
  appearance: string;
  language: string | null;
  breakReminder: boolean;
  breakEvery: number;
  sidebarCollapsed: boolean;
  welcomeSeen: boolean;
  updateDismissed: number;
}

export type PreferenceKey = keyof Preferences;

export const PREFERENCE_DEFAULTS: Readonly<Preferences> = Object.freeze({
  sendDiagnostics: true,
  appearance: 'system',
  language: null,
  breakReminder: true,
  breakEvery: 45,
  sidebarCollapsed: false,
  welcomeSeen: false,
  updateDismissed: 0,
});

export const BREAK_CHOICES = [30, 45, 60] as const;

const KEYS = Object.keys(PREFERENCE_DEFAULTS) as PreferenceKey[];

export function isValidPreference(key: PreferenceKey, value: unknown): boolean {
  if (value === undefined) return false;
  if (key === 'language') return value === null || typeof value === 'string';
  if (key === 'breakEvery') return (BREAK_CHOICES as readonly unknown[]).includes(value);
  return typeof value === typeof PREFERENCE_DEFAULTS[key];
}

export interface PreferenceBackend {
  entries(): Promise<[string, unknown][]>;
  set(key: string, value: unknown): Promise<void>;
}

const STORE_FILE = 'settings.json';

/** The shell's key-value store plug-in; every write is saved to disk before it completes. */
export class StorePreferenceBackend implements PreferenceBackend {
  private readonly rid: Promise<number>;

  constructor() {
    this.rid = invoke('plugin:store|load', { path: STORE_FILE, options: { autoSave: false, defaults: {} } });
    // A failed open is seen by the first read or write; keep it from counting as unhandled.
    this.rid.catch(() => undefined);
  }

  async entries(): Promise<[string, unknown][]> {
    const rid = await this.rid;
    const list = await invoke('plugin:store|entries', { rid });
    return Array.isArray(list) ? (list.filter((e) => Array.isArray(e) && e.length === 2) as [string, unknown][]) : [];
  }

  async set(key: string, value: unknown): Promise<void> {
    const rid = await this.rid;
    await invoke('plugin:store|set', { rid, key, value });
    await invoke('plugin:store|save', { rid });
  }
}

const PREFIX = 'wexa.';

/** Local storage in a plain browser; failures are silent. */
export class LocalPreferenceBackend implements PreferenceBackend {
  async entries(): Promise<[string, unknown][]> {
    const out: [string, unknown][] = [];
    try {
      const storage = window.localStorage;
      for (let i = 0; i < storage.length; i++) {
        const name = storage.key(i);
        if (name === null || !name.startsWith(PREFIX)) continue;
        out.push([name.slice(PREFIX.length), JSON.parse(storage.getItem(name) ?? '')]);
      }
    } catch {
      // Storage unavailable or a value that is not JSON: keep what was read so far.
    }
    return out;
  }

  async set(key: string, value: unknown): Promise<void> {
    try {
      window.localStorage.setItem(PREFIX + key, JSON.stringify(value));
    } catch {
      // Storage unavailable: the change lives in memory only.
    }
  }
}

let backendInstance: PreferenceBackend | null = null;

export function preferenceBackend(): PreferenceBackend {
  if (backendInstance === null) backendInstance = inShell ? new StorePreferenceBackend() : new LocalPreferenceBackend();
  return backendInstance;
}

/** Replaces the backend (tests). */
export function usePreferenceBackend(backend: PreferenceBackend | null): void {
  backendInstance = backend;
}

let current: Preferences = { ...PREFERENCE_DEFAULTS };
const subscribers = new Set<() => void>();

export async function loadPreferences(): Promise<Preferences> {
  let entries: [string, unknown][] = [];
  try {
    entries = await preferenceBackend().entries();
  } catch {
    entries = [];
  }
  const stored = new Map(entries);
  const next: Record<string, unknown> = { ...PREFERENCE_DEFAULTS };
  for (const key of KEYS) {
    const value = stored.get(key);
    if (stored.has(key) && isValidPreference(key, value)) next[key] = value;
  }
  current = next as unknown as Preferences;
  return current;
}

export function getPreferences(): Preferences {
  return current;
}

export function setPreference<K extends PreferenceKey>(key: K, value: Preferences[K]): Promise<void> {
  current = { ...current, [key]: value };
  for (const fn of [...subscribers]) fn();
  return preferenceBackend().set(key, value);
}

export function subscribePreferences(fn: () => void): () => void {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

export function usePreference<K extends PreferenceKey>(key: K): Preferences[K] {
  const read = () => current[key];
  return useSyncExternalStore(subscribePreferences, read, read);
}
