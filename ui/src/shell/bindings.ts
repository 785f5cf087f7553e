// The only module that touches the desktop shell's front-end bindings. Everything else
// imports invoke, listen, inShell and DRAG_REGION from here, so the same code runs
// unchanged in an ordinary browser, where the preview agent answers instead. Every command,
// its arguments and its answer are in the table of ./commands.
//
// Contract with the shell (it injects this before any script of the page runs):
//   window.__WEXA_SHELL__ = { invoke(command, args) -> Promise<JSON answer | rejection text> }
// marks a page hosted by the shell. Native events reach the page as a DOM event
//   window.dispatchEvent(new CustomEvent('wexa:native', { detail: { event, payload } }))
// and an element with the attribute data-wexa-drag-region drags the window.

import type { ArgsParam, CommandName, ResultOf } from './commands';

export interface ShellHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __WEXA_SHELL__?: ShellHost;
  }
}

export const NATIVE_EVENT = 'wexa:native';

/** The attribute that makes an element a window-drag handle inside the shell. */
export const DRAG_REGION = 'data-wexa-drag-region';

function host(): ShellHost | undefined {
  if (typeof window === 'undefined') return undefined;
  const h = window.__WEXA_SHELL__;
  return h && typeof h.invoke === 'function' ? h : undefined;
}

/** Fixed once at load: true when the desktop shell hosts this page. */
export const inShell: boolean = host() !== undefined;

/** Calls a command of the table with its arguments; rejects with what the shell rejects with. */
export function invoke<N extends CommandName>(command: N, ...args: ArgsParam<N>): Promise<ResultOf<N>> {
  const h = host();
  if (!h) return Promise.reject(new Error(`not in the desktop shell: ${command}`));
  try {
    return h.invoke(command, args[0] ?? {}) as Promise<ResultOf<N>>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export type Unlisten = () => void;

/** Listens to a named native event; the returned function stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const onNative = (e: Event) => {
    const detail = (e as CustomEvent<{ event?: unknown; payload?: unknown }>).detail;
    if (detail && detail.event === event) handler(detail.payload as T);
  };
  window.addEventListener(NATIVE_EVENT, onNative);
  return () => window.removeEventListener(NATIVE_EVENT, onNative);
}

/** Attributes to spread on an element that should drag the window (none outside the shell). */
export function dragRegion(): Record<string, string> {
  return inShell ? { [DRAG_REGION]: '' } : {};
}
