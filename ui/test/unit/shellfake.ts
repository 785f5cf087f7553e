// A recording stand-in for the desktop shell's bindings, installed before the modules
// under test are imported (the in-shell flag is fixed at load).
import { vi } from 'vitest';

export interface Call { command: string; args: Record<string, unknown> }

export function installShell(answer: (call: Call) => unknown) {
  const calls: Call[] = [];
  window.__WEXA_SHELL__ = {
    invoke(command, args) {
      const call = { command, args };
      calls.push(call);
      try {
        return Promise.resolve(answer(call));
      } catch (e) {
        return Promise.reject(e);
      }
    },
  };
  vi.resetModules();
  return calls;
}

export function removeShell() {
  delete window.__WEXA_SHELL__;
  vi.resetModules();
}

export function emit(event: string, payload: unknown) {
  window.dispatchEvent(new CustomEvent('wexa:native', { detail: { event, payload } }));
}
