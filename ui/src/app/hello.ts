import { useEffect } from 'react';
import { inShell, invoke } from '@/shell/bindings';
import { usePreference } from '@/prefs/store';

/** Tells the agent the language, the time zone and the break interval (inside the shell). */
export function useConnectHello(language: string): void {
  const breakReminder = usePreference('breakReminder');
  const breakEvery = usePreference('breakEvery');
  useEffect(() => {
    if (!inShell) return;
    const timeZone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    invoke('connect_hello', { language, timeZone, breakMin: breakReminder ? breakEvery : 0 }).catch(() => undefined);
  }, [language, breakReminder, breakEvery]);
}
