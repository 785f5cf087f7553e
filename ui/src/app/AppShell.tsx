// The frame around every page of the main window: the sidebar navigation and the content
// area. It also carries out the navigation rules: pairing first, and the native "ask" event.

import { useEffect, type ReactNode } from 'react';
import { Link, Outlet, useLocation, useNavigate } from '@tanstack/react-router';
import { BarChart3, Home, Settings, ShieldCheck, Star, Target } from 'lucide-react';
import { useAgent } from '@/agent/client';
import { inShell, listen, dragRegion } from '@/shell/bindings';
import { LANGUAGES, useLanguage, useT } from '@/i18n/locale';
import { setPreference } from '@/prefs/store';
import { BrandMark, Dropdown, joinClasses } from '@/kit';

interface NavItem { to: string; label: string; icon: ReactNode; tour?: string }

function NavLink({ item }: { item: NavItem }) {
  return (
    <Link
      to={item.to}
      data-tour={item.tour}
      activeOptions={{ exact: true }}
      className={joinClasses(
        'flex h-9 items-center gap-3 rounded-control px-3 text-sm font-semibold text-nav-text-2 transition-colors',
        'hover:bg-nav-hover hover:text-nav-text data-[status=active]:bg-nav-active data-[status=active]:text-nav-active-text',
      )}
    >
      {item.icon}
      <span className="truncate">{item.label}</span>
    </Link>
  );
}

export function AppShell() {
  const t = useT();
  const view = useAgent();
  const path = useLocation({ select: (l) => l.pathname });
  const navigate = useNavigate();
  const language = useLanguage();

  useEffect(() => {
    if (!view.paired && path !== '/pair') void navigate({ to: '/pair', replace: true });
  }, [view.paired, path, navigate]);

  useEffect(() => {
    if (!inShell) return;
    return listen<unknown>('ask', (payload) => {
      void navigate({ to: '/', search: typeof payload === 'string' && payload !== '' ? { ask: payload.slice(0, 80) } : {} });
    });
  }, [navigate]);

  const self = view.kind === 'SELF';
  const items: NavItem[] = [
    { to: '/', label: t('navHome'), icon: <Home size={18} aria-hidden="true" />, tour: 'nav-home' },
    ...(self ? [{ to: '/stats', label: t('navStats'), icon: <BarChart3 size={18} aria-hidden="true" />, tour: 'nav-stats' }] : []),
    { to: '/focus', label: t('navFocus'), icon: <Target size={18} aria-hidden="true" />, tour: 'nav-focus' },
    ...(self ? [{ to: '/rules', label: t('navRules'), icon: <ShieldCheck size={18} aria-hidden="true" />, tour: 'nav-rules' }] : []),
    ...(view.game ? [{ to: '/stars', label: t('navStars'), icon: <Star size={18} aria-hidden="true" /> }] : []),
  ];

  return (
    <div className="flex h-full">
      <nav aria-label={t('appName')} className="flex w-60 shrink-0 flex-col gap-1 border-r border-nav-border bg-nav-bg px-3 pb-4 pt-4 mac:pt-11">
        <div {...dragRegion()} className="mb-4 flex items-center gap-2 px-2 text-md font-bold text-nav-text">
          <BrandMark size={28} />
          <span>Wexa</span>
        </div>
        {items.map((item) => <NavLink key={item.to} item={item} />)}
        <div className="mt-auto flex flex-col gap-2">
          <Dropdown
            label={t('setLanguage')}
            value={language}
            onChange={(code) => void setPreference('language', code)}
            options={LANGUAGES.map((l) => ({ value: l.code, label: l.label, lang: l.locale }))}
            className="w-full"
          />
          <NavLink item={{ to: '/settings', label: t('navSettings'), icon: <Settings size={18} aria-hidden="true" />, tour: 'nav-settings' }} />
        </div>
      </nav>
      <main className="min-w-0 flex-1 overflow-y-auto [view-transition-name:page]">
        <Outlet />
      </main>
    </div>
  );
}
