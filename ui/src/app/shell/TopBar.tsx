// The framed window's top bar: history buttons, breadcrumb, status chips, sync and tour.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Link, useLocation, useRouter } from '@tanstack/react-router';
import { Check, ChevronLeft, ChevronRight, Compass, Globe, RefreshCw, WifiOff } from 'lucide-react';
import { syncNow, useAgent } from '@/agent/client';
import { dragRegion } from '@/shell/bindings';
import { useT } from '@/i18n/locale';
import { IconButton, joinClasses } from '@/kit';
import { breadcrumbKey, webFilterKey } from './logic';

export function TourButton({ onClick }: { onClick: () => void }) {
  const t = useT();
  return (
    <IconButton label={t('tourStart')} onClick={onClick}>
      <Compass size={16} aria-hidden="true" />
    </IconButton>
  );
}

type SyncState = 'idle' | 'busy' | 'ok' | 'err';

function SyncButton() {
  const t = useT();
  const [state, setState] = useState<SyncState>('idle');
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const settle = (to: 'ok' | 'err', ms: number) => {
    if (!live.current) return;
    setState(to);
    setTimeout(() => {
      if (live.current) setState((s) => (s === to ? 'idle' : s));
    }, ms);
  };
  // A second press while one runs is ignored, even before the disabled button is drawn.
  const running = useRef(false);
  const press = () => {
    if (running.current) return;
    running.current = true;
    setState('busy');
    const done = (to: 'ok' | 'err', ms: number) => () => {
      running.current = false;
      settle(to, ms);
    };
    syncNow().then(done('ok', 1500), done('err', 2500));
  };
  return (
    <IconButton
      label={t('syncNow')}
      onClick={press}
      disabled={state === 'busy'}
      data-sync={state}
      className={state === 'ok' ? 'text-success hover:text-success' : state === 'err' ? 'text-danger hover:text-danger' : undefined}
    >
      {state === 'ok'
        ? <Check size={16} aria-hidden="true" />
        : <RefreshCw size={16} aria-hidden="true" className={state === 'busy' ? 'animate-spin' : undefined} />}
    </IconButton>
  );
}

function Chip({ to, tone, children, className }: { to: string; tone: 'success' | 'warning' | 'neutral'; children: ReactNode; className?: string }) {
  const tones = { success: 'bg-success-soft text-success', warning: 'bg-warning-soft text-warning', neutral: 'bg-inset text-ink-2' };
  return (
    <Link
      to={to}
      className={joinClasses('h-7 min-w-0 items-center gap-1.5 rounded-full px-2.5 text-xs font-semibold', tones[tone], className ?? 'inline-flex')}
    >
      {children}
    </Link>
  );
}

export function TopBar({ onTour }: { onTour: () => void }) {
  const t = useT();
  const view = useAgent();
  const router = useRouter();
  const path = useLocation({ select: (l) => l.pathname });
  const index = useLocation({ select: (l) => l.state.__TSR_index ?? 0 });
  const [highest, setHighest] = useState(index);
  useEffect(() => {
    setHighest((h) => Math.max(h, index));
  }, [index]);

  const title = breadcrumbKey(path);
  const self = view.kind === 'SELF';
  const filterOn = view.protection?.some((p) => p.key === 'WEB_FILTER' && p.state === 'ACTIVE') ?? false;

  return (
    <div {...dragRegion()} className="flex h-[52px] shrink-0 items-center gap-1 border-b border-hairline px-3">
      <IconButton label={t('navBack')} disabled={index <= 0} onClick={() => router.history.back()}>
        <ChevronLeft size={18} aria-hidden="true" />
      </IconButton>
      <IconButton label={t('navForward')} disabled={index >= highest} onClick={() => router.history.forward()}>
        <ChevronRight size={18} aria-hidden="true" />
      </IconButton>
      {title ? (
        <p {...dragRegion()} className="ml-2 min-w-0 truncate text-sm font-semibold text-ink" data-testid="breadcrumb">
          <span>Wexa</span>
          <span className="mx-1.5 text-ink-3" aria-hidden="true">/</span>
          <span>{t(title)}</span>
        </p>
      ) : null}
      <div {...dragRegion()} className="h-full min-w-4 flex-1" />
      <div data-tour="toolbar-status" className="flex shrink-0 items-center gap-2">
        {self ? (
          <>
            <Chip to="/rules" tone={filterOn ? 'success' : 'neutral'} className="hidden w760:inline-flex">
              <Globe size={14} aria-hidden="true" />
              <span className="truncate">{t(webFilterKey(view))}</span>
            </Chip>
            {view.online ? (
              <Chip to="/settings" tone="success">
                <span aria-hidden="true" className="size-1.5 rounded-full bg-teal" />
                <span className="truncate">{t('toolbarLive')}</span>
              </Chip>
            ) : (
              <Chip to="/settings" tone="warning">
                <WifiOff size={14} aria-hidden="true" />
                <span className="truncate">{t('offlineNever')}</span>
              </Chip>
            )}
          </>
        ) : null}
        <SyncButton />
      </div>
      <TourButton onClick={onTour} />
    </div>
  );
}
