// The front end's only link to the agent: one current view, replaced (never patched) by
// every answer and every "agent" event, and thin wrappers around the agent's commands.
// Outside the desktop shell the preview agent answers through the same functions; it is a
// chunk of its own, loaded only there.

import { useSyncExternalStore } from 'react';
import { inShell, invoke, listen } from '@/shell/bindings';
import type { ArgsParam, ViewCommand } from '@/shell/commands';
import { readView } from './read';
import type { History, View } from './types';

export { inShell };

/** The preview agent, fetched on first use (never inside the shell). */
const previewAgent = () => import('./preview');

export class EngineFailure extends Error {
  readonly status: number;
  readonly key: string;
  readonly errorCode: string;
  readonly retryAfter: number;

  constructor(status: number, key: string, message: string, errorCode = '', retryAfter = 0) {
    super(message !== '' ? message : key);
    this.name = 'EngineFailure';
    this.status = status;
    this.key = key;
    this.errorCode = errorCode;
    this.retryAfter = retryAfter;
  }
}

function asNumber(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}
function asText(v: unknown): string {
  return typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v);
}

/**
 * A command's refusal as the agent sends it: the error record's JSON text, which always begins
 * with '{', or a plain text of the program's own, which never does. A text that begins with '{'
 * and does not read is kept as text.
 */
function readRefusal(text: string): unknown {
  if (!text.startsWith('{')) return text;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** Any rejection value as an EngineFailure. */
export function toEngineFailure(value: unknown): EngineFailure {
  if (value instanceof EngineFailure) return value;
  const parsed = typeof value === 'string' ? readRefusal(value) : value;
  if (typeof parsed === 'object' && parsed !== null && typeof (parsed as { code?: unknown }).code === 'string') {
    const o = parsed as Record<string, unknown>;
    return new EngineFailure(asNumber(o.status), asText(o.key), asText(o.message), asText(o.errorCode), asNumber(o.retryAfter));
  }
  return new EngineFailure(0, '', String(value));
}

let current: View | null = null;
const subscribers = new Set<() => void>();

/** Replaces the current view by what arrived, read into the form the pages rely on. */
export function setView(raw: unknown): View {
  const view = readView(raw);
  current = view;
  for (const fn of [...subscribers]) fn();
  return view;
}

export function currentView(): View {
  if (current === null) throw new Error('loadAgent first');
  return current;
}

function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => {
    subscribers.delete(fn);
  };
}

/** Hook: the current view; the component redraws whenever it is replaced. */
export function useAgent(): View {
  return useSyncExternalStore(subscribe, currentView, currentView);
}

export async function loadAgent(): Promise<void> {
  if (!inShell) {
    const preview = await previewAgent();
    preview.setPush(setView);
    setView(preview.view());
    return;
  }
  setView(await invoke('agent_state'));
  listen<unknown>('agent', (payload) => setView(payload));
}

async function callAgent<N extends ViewCommand>(command: N, ...args: ArgsParam<N>): Promise<View> {
  let answer: unknown;
  try {
    answer = inShell ? await invoke(command, ...args) : await (await previewAgent()).run(command, args[0] ?? {});
  } catch (e) {
    throw toEngineFailure(e);
  }
  return setView(answer);
}

export const pairDevice = (code: string, captchaToken: string) => callAgent('agent_pair', { code, captchaToken });

export function requestTime(minutes: number, reason: string): Promise<View> {
  const trimmed = reason.trim();
  return callAgent('agent_request', { minutes, reason: trimmed === '' ? null : trimmed });
}

export const cancelRequest = (id: string) => callAgent('agent_cancel', { id });
export const gameAction = (action: 'done' | 'undo' | 'redeem' | 'cancel', id: string) =>
  callAgent('agent_game', { action, id });
export const syncNow = () => callAgent('agent_sync');
export const runSelfTest = () => callAgent('agent_self_test');
export const enableLoginItem = () => callAgent('agent_login_item');
export const setRulesHere = (on: boolean) => callAgent('agent_rules_here', { on });
export const addOwnBlock = (id: string, label: string, minutes: number | null, locked: boolean) =>
  callAgent('agent_own_add', { id, label, minutes, locked });
export const removeOwnBlock = (id: string) => callAgent('agent_own_remove', { id });

export async function loadHistory(): Promise<History> {
  if (!inShell) return (await previewAgent()).history();
  try {
    return await invoke('agent_history');
  } catch (e) {
    throw toEngineFailure(e);
  }
}

export async function appIcon(id: string): Promise<string | null> {
  if (!inShell) return null;
  try {
    const answer = await invoke('agent_app_icon', { id });
    return typeof answer === 'string' ? answer : null;
  } catch {
    return null;
  }
}

export async function openLocationSettings(): Promise<void> {
  if (!inShell) return;
  await invoke('open_location_settings');
}

export async function closeBlock(): Promise<void> {
  if (!inShell) {
    setView({ ...currentView(), blocked: null });
    return;
  }
  await invoke('block_close');
}

/** Letters and digits only, upper case, at most 8, a hyphen after the fourth when more follow. */
export function formatPairingCode(text: string): string {
  const clean = text.replace(/[^A-Za-z0-9]/g, '').toUpperCase().slice(0, 8);
  return clean.length > 4 ? `${clean.slice(0, 4)}-${clean.slice(4)}` : clean;
}

/** Whole minutes rounded up, never below 0, split into hours and minutes. */
export function splitDuration(seconds: number): { h: number; m: number } {
  const total = Math.max(0, Math.ceil(seconds / 60)) || 0;
  return { h: Math.floor(total / 60), m: total % 60 };
}
