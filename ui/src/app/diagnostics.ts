// Console warnings and errors go to the native log; uncaught errors and unhandled
// rejections go to the error-report service; the diagnostics consent is mirrored.
// Only inside the desktop shell; every command here is fire-and-forget.

import { inShell, invoke } from '@/shell/bindings';
import type { ArgsOf } from '@/shell/commands';
import { getPreferences, subscribePreferences } from '@/prefs/store';

function send<N extends 'diagnostics_log' | 'diagnostics_report' | 'diagnostics_set'>(command: N, args: ArgsOf<N>): void {
  // Failures are ignored on purpose: logging one would come back here as another log line.
  invoke(command, args).catch(() => undefined);
}

function pieceText(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === 'string') return value;
  return '[object]';
}

export function consoleText(args: unknown[]): string {
  return args.map(pieceText).join(' ');
}

export function reportUiError(value: unknown, critical = false): void {
  if (!inShell) return;
  const error = value instanceof Error ? value : new Error(String(value));
  send('diagnostics_report', { kind: error.name, message: error.message, stack: error.stack ?? null, critical });
}

/** An aborted or skipped view transition is part of navigation, not a fault. */
export function isAbortedTransition(reason: unknown): boolean {
  return reason instanceof Error
    && (reason.name === 'InvalidStateError' || reason.name === 'AbortError')
    && /view transition/i.test(reason.message);
}

let installed = false;

export function installDiagnostics(): void {
  if (installed) return;
  installed = true;

  for (const level of ['warn', 'error'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      original(...args);
      send('diagnostics_log', { level, message: consoleText(args) });
    };
  }

  let sent: boolean | undefined;
  const mirrorConsent = () => {
    const value = getPreferences().sendDiagnostics;
    if (value === sent) return;
    sent = value;
    send('diagnostics_set', { enabled: value });
  };
  mirrorConsent();
  subscribePreferences(mirrorConsent);

  window.addEventListener('error', (e: ErrorEvent) => {
    reportUiError(e.error ?? e.message, true);
  });
  window.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    if (isAbortedTransition(e.reason)) return;
    reportUiError(e.reason, true);
  });
}
