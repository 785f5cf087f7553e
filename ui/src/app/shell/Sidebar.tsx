// The framed window's sidebar: product mark, navigation, settings, the time-left card and
// the collapse toggle.

import type { LucideIcon } from 'lucide-react';
import { BarChart3, ChevronsLeft, ChevronsRight, Home, Settings, ShieldCheck, Star, Target } from 'lucide-react';
import { Link } from '@tanstack/react-router';
import { useAgent } from '@/agent/client';
import { dragRegion } from '@/shell/bindings';
import { useT } from '@/i18n/locale';
import { getPreferences, setPreference } from '@/prefs/store';
import { useDuration } from '@/format/format';
import { BrandMark, ProgressRing, joinClasses } from '@/kit';
import { avatarLetter, navEntries, SETTINGS_ENTRY, timeLeft, type NavEntry } from './logic';

const ICONS: Readonly<Record<string, LucideIcon>> = {
  '/': Home,
  '/stats': BarChart3,
  '/focus': Target,
  '/rules': ShieldCheck,
  '/stars': Star,
  '/settings': Settings,
};

function SidebarLink({ entry, active, compact, badge }: { entry: NavEntry; active: boolean; compact: boolean; badge?: boolean }) {
  const t = useT();
  const Icon = ICONS[entry.path] ?? Home;
  const label = t(entry.labelKey);
  return (
    <Link
      to={entry.path}
      data-tour={entry.tour}
      aria-current={active ? 'page' : undefined}
      aria-label={compact ? label : undefined}
      title={compact ? label : undefined}
      className={joinClasses(
        'group relative flex h-9 shrink-0 items-center rounded-control text-sm font-semibold transition-colors',
        compact ? 'mx-auto w-11 justify-center' : 'gap-3 px-3',
        active ? 'bg-nav-active text-nav-active-text' : 'text-nav-text-2 hover:bg-nav-hover hover:text-nav-text',
      )}
    >
      {active && !compact ? <span aria-hidden="true" className="absolute inset-y-2 left-0 w-[3px] rounded-full bg-[#a78bfa]" /> : null}
      <Icon size={16} aria-hidden="true" className={active ? 'text-[#c4b5fd]' : 'text-nav-muted group-hover:text-nav-text'} />
      {compact ? null : <span className="min-w-0 flex-1 truncate">{label}</span>}
      {badge ? (
        <span
          aria-hidden="true"
          data-testid="focus-dot"
          className={joinClasses('size-1.5 shrink-0 rounded-full bg-[#c4b5fd]', compact && 'absolute top-1.5 right-2')}
        />
      ) : null}
    </Link>
  );
}

function TimeLeftCard({ compact }: { compact: boolean }) {
  const t = useT();
  const view = useAgent();
  const duration = useDuration();
  const { status, ring } = timeLeft(view.rules);
  const name = view.child?.displayName || t('appName');
  const text = status.key === 'sideLeft' ? t('sideLeft', { time: duration(status.leftSec) }) : t(status.key);
  const dotTitle = !view.online ? t('offlineNever') : view.socket ? t('liveOn') : t('liveOff');
  const size = compact ? (ring === null ? 28 : 30) : 36;
  const picture = ring !== null ? (
    <ProgressRing value={ring} size={size} stroke={compact ? 3.5 : 4} trackColor="var(--dc-nav-border)" />
  ) : (
    <span
      aria-hidden="true"
      style={{ width: size, height: size }}
      className="inline-flex shrink-0 items-center justify-center rounded-full bg-nav-active text-sm font-bold text-nav-active-text"
    >
      {avatarLetter(view.child?.displayName)}
    </span>
  );
  if (compact) {
    return (
      <Link
        to="/settings"
        title={`${name} · ${text}`}
        aria-label={`${name} · ${text}`}
        data-testid="time-card"
        className="mx-auto flex size-11 items-center justify-center rounded-control hover:bg-nav-hover"
      >
        {picture}
      </Link>
    );
  }
  return (
    <Link
      to="/settings"
      data-testid="time-card"
      className="flex items-center gap-2.5 rounded-card border border-nav-border bg-nav-card p-2.5 hover:bg-nav-hover"
    >
      {picture}
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate text-sm font-semibold text-nav-text">{name}</span>
        <span className="truncate text-xs text-nav-text-2">{text}</span>
      </span>
      <span
        title={dotTitle}
        data-testid="live-dot"
        className={joinClasses('size-2 shrink-0 rounded-full', view.online ? 'bg-teal' : 'bg-nav-muted')}
      />
    </Link>
  );
}

export function Sidebar({ path, compact, narrow }: { path: string; compact: boolean; narrow: boolean }) {
  const t = useT();
  const view = useAgent();
  const focusing = view.own.length > 0;
  const toggle = () => void setPreference('sidebarCollapsed', !getPreferences().sidebarCollapsed);
  const toggleLabel = compact ? t('expandSidebar') : t('collapseSidebar');
  return (
    <nav
      aria-label={t('appName')}
      data-testid="sidebar"
      className={joinClasses(
        'flex shrink-0 flex-col border-r border-nav-border bg-nav-bg pb-3 transition-[width] duration-200',
        compact ? 'w-[72px] mac:w-[84px]' : 'w-[228px]',
      )}
    >
      <div
        {...dragRegion()}
        className={joinClasses('flex h-[52px] shrink-0 items-end pb-2.5 mac:h-[78px]', compact ? 'justify-center' : 'gap-2 px-5')}
      >
        <BrandMark size={26} />
        {compact ? null : <span {...dragRegion()} className="text-md font-extrabold text-nav-text">Wexa</span>}
      </div>
      <div className={joinClasses('mt-3 flex min-h-0 flex-1 flex-col gap-1', compact ? 'px-2' : 'px-3')}>
        {navEntries(view).map((entry) => (
          <SidebarLink key={entry.path} entry={entry} active={path === entry.path} compact={compact} badge={entry.path === '/focus' && focusing} />
        ))}
        <div className="mt-auto flex flex-col gap-2 pt-3">
          <SidebarLink entry={SETTINGS_ENTRY} active={path === SETTINGS_ENTRY.path} compact={compact} />
          <TimeLeftCard compact={compact} />
          {narrow ? null : (
            <button
              type="button"
              onClick={toggle}
              aria-label={toggleLabel}
              title={toggleLabel}
              className={joinClasses(
                'inline-flex size-7 items-center justify-center rounded-md text-nav-muted hover:bg-nav-hover hover:text-nav-text',
                compact ? 'self-center' : 'self-end',
              )}
            >
              {compact ? <ChevronsRight size={16} aria-hidden="true" /> : <ChevronsLeft size={16} aria-hidden="true" />}
            </button>
          )}
        </div>
      </div>
    </nav>
  );
}
