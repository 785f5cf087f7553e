// The frame of the main window around every page but the block page. It decides what the
// window shows (forced update, welcome, framed or plain layout), carries out the navigation
// rules (pairing first, the native "ask" event) and hosts the celebration and the tour.

import { lazy, Suspense, useEffect, useState } from 'react';
import { Outlet, useLocation, useNavigate } from '@tanstack/react-router';
import { useAgent } from '@/agent/client';
import { inShell, listen, dragRegion } from '@/shell/bindings';
import { useT } from '@/i18n/locale';
import { setPreference, usePreference } from '@/prefs/store';
import { BrandMark, Notice } from '@/kit';
import { shellMode, serviceWarningKey } from './shell/logic';
import { PageBoundary } from './shell/PageBoundary';
import { Sidebar } from './shell/Sidebar';
import { TopBar } from './shell/TopBar';
import { UpdateBanner, UpdateScreen } from './notices/updates';

// Loaded on first use, so the start stays small: what a device sees once (welcome, tour,
// the celebration with its dialog, and the language menu with its list box.
const LanguageMenu = lazy(() => import('./shell/LanguageMenu').then((m) => ({ default: m.LanguageMenu })));
const WelcomeScreen = lazy(() => import('./welcome/WelcomeScreen').then((m) => ({ default: m.WelcomeScreen })));
const GuidedTour = lazy(() => import('./welcome/GuidedTour').then((m) => ({ default: m.GuidedTour })));
const BadgeCelebration = lazy(() => import('./notices/celebration').then((m) => ({ default: m.BadgeCelebration })));

export const START_TOUR_EVENT = 'wexa:start-tour';
const NARROW_QUERY = '(max-width: 959px)';

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < 960);
  useEffect(() => {
    const query = window.matchMedia(NARROW_QUERY);
    const onChange = () => setNarrow(query.matches);
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, []);
  return narrow;
}

function PlainHeader() {
  return (
    <header {...dragRegion()} className="flex h-[52px] shrink-0 items-center justify-between gap-4 pr-5 pl-5 mac:pl-24">
      <div className="flex items-center gap-2">
        <BrandMark size={24} />
        <span className="text-md font-bold text-ink">Wexa</span>
      </div>
      <Suspense fallback={<span className="h-8 min-w-40" />}>
        <LanguageMenu />
      </Suspense>
    </header>
  );
}

function Content() {
  const t = useT();
  const view = useAgent();
  const path = useLocation({ select: (l) => l.pathname });
  const warning = serviceWarningKey(view);
  // The page transition animates the box inside the scrolling area, never the scrolling area
  // itself: WebKitGTK draws a scroll container that took part in a view transition as empty
  // until its layers are rebuilt.
  return (
    <main className="min-h-0 flex-1 overflow-y-auto [scrollbar-gutter:stable]">
      <div className="min-h-full [view-transition-name:page]">
        {warning ? (
          <div className="mx-8 mt-4">
            <Notice tone="warning">{t(warning)}</Notice>
          </div>
        ) : null}
        {view.update ? <UpdateBanner status={view.update} /> : null}
        <PageBoundary resetKey={path}>
          <Outlet />
        </PageBoundary>
      </div>
    </main>
  );
}

export function AppShell() {
  const view = useAgent();
  const path = useLocation({ select: (l) => l.pathname });
  const navigate = useNavigate();
  const welcomeSeen = usePreference('welcomeSeen');
  const collapsed = usePreference('sidebarCollapsed');
  const narrow = useNarrow();
  const [welcomeDone, setWelcomeDone] = useState(false);
  const [tourOpen, setTourOpen] = useState(false);

  const mode = shellMode(view, welcomeSeen, welcomeDone, path);
  const welcomeShowing = mode === 'welcome';

  useEffect(() => {
    if (!welcomeSeen) setWelcomeDone(false);
  }, [welcomeSeen]);

  useEffect(() => {
    if (!welcomeShowing && !view.paired && path !== '/pair') void navigate({ to: '/pair', replace: true });
  }, [welcomeShowing, view.paired, path, navigate]);

  useEffect(() => {
    if (!inShell) return;
    return listen<unknown>('ask', (payload) => {
      void navigate({ to: '/', search: typeof payload === 'string' && payload !== '' ? { ask: payload } : {} });
    });
  }, [navigate]);

  useEffect(() => {
    const start = () => setTourOpen(true);
    window.addEventListener(START_TOUR_EVENT, start);
    return () => window.removeEventListener(START_TOUR_EVENT, start);
  }, []);

  const finishWelcome = (dontShow: boolean) => {
    setWelcomeDone(true);
    if (dontShow) void setPreference('welcomeSeen', true);
  };

  if (mode === 'update') {
    return <UpdateScreen status={view.update!} />;
  }
  if (mode === 'welcome') {
    return (
      <Suspense fallback={null}>
        <WelcomeScreen
          onDone={finishWelcome}
          onTour={view.paired ? (dontShow) => { finishWelcome(dontShow); setTourOpen(true); } : undefined}
        />
      </Suspense>
    );
  }

  const framed = mode === 'framed';
  return (
    <>
      {framed ? (
        <div className="flex h-full">
          <Sidebar path={path} compact={collapsed || narrow} narrow={narrow} />
          <div className="flex min-w-0 flex-1 flex-col">
            <TopBar onTour={() => setTourOpen(true)} />
            <Content />
          </div>
        </div>
      ) : (
        <div className="flex h-full flex-col">
          <PlainHeader />
          <Content />
        </div>
      )}
      <Suspense fallback={null}>{view.paired ? <BadgeCelebration /> : null}</Suspense>
      <Suspense fallback={null}>
        {framed && tourOpen ? <GuidedTour open={tourOpen} onClose={() => setTourOpen(false)} /> : null}
      </Suspense>
    </>
  );
}
