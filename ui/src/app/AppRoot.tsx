import { useEffect } from 'react';
import { Outlet, useLocation } from '@tanstack/react-router';
import { usePreference } from '@/prefs/store';
import { useLanguage } from '@/i18n/locale';
import { applyTheme, DARK_QUERY } from './theme';
import { useConnectHello } from './hello';
import { AppShell } from './AppShell';

export function AppRoot() {
  const appearance = usePreference('appearance');
  const language = useLanguage();
  const path = useLocation({ select: (l) => l.pathname });

  useEffect(() => {
    applyTheme();
  }, [appearance]);

  useEffect(() => {
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => applyTheme();
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);

  useConnectHello(language);

  // The "block" window shows its page bare; every other path sits in the app shell.
  if (path === '/block') return <Outlet />;
  return <AppShell />;
}
