// The home page ("Today"): what the family's rules mean right now, today's use, requests,
// app limits and today's apps; also where a request for more time starts.

import { useState, type ReactNode } from 'react';
import { createLazyRoute, Link, useNavigate, useSearch } from '@tanstack/react-router';
import { ArrowRight, Calendar, Clock, Eye, Globe, Plus, Shield, Star, Target, X } from 'lucide-react';
import { cancelRequest, useAgent } from '@/agent/client';
import type { View } from '@/agent/types';
import { useFormat, useT } from '@/i18n/locale';
import { useClockTime, useDuration, useRelativeTime } from '@/format/format';
import {
  Button, Card, EmptyState, IconButton, Mascot, Notice, Page, PageHeader, Pill, ProgressBar, ProgressRing, Section, joinClasses,
} from '@/kit';
import { AppIcon } from '@/usage/AppIcon';
import { categorize, categoryInfo } from '@/usage/categories';
import { useHistory } from '@/usage/history';
import { AskDialog } from '../block/AskDialog';
import { blockEnd, blockPose, blockTitle } from '../block/texts';
import {
  compareWithWeek, focusSummary, limitValue, requestText, requestTone, rulesPaused, signedPercent, timeCardCase,
} from './logic';

type Rules = NonNullable<View['rules']>;

// The agent's last error when the device secrets cannot be read or written: the keyring
// is locked or unreachable, and the service calls wait for it.
const KEYRING_LOCKED = 'vault.unavailable';
// The keyring's entry for this device does not read: nothing reaches the family this run.
const KEYRING_UNUSABLE = 'vault.unusable';

function FocusStrip({ own }: { own: View['own'] }) {
  const t = useT();
  const clock = useClockTime();
  const s = focusSummary(own);
  return (
    <Link
      to="/focus"
      className="mb-4 flex items-center gap-2.5 rounded-card bg-lavender px-4 py-3 text-sm text-ink hover:brightness-[0.98]"
      data-testid="focus-strip"
    >
      <Target size={16} aria-hidden="true" className="shrink-0 text-on-soft" />
      <span className="min-w-0 flex-1 truncate">
        <strong className="font-bold">{t('focusOn')}</strong>
        {' · '}
        {s.all ? t('focusAllShort') : s.labels.join(', ')}
        {s.until ? ` · ${t('until', { time: clock(s.until) })}` : null}
      </span>
      <ArrowRight size={16} aria-hidden="true" className="shrink-0 text-ink-3" />
    </Link>
  );
}

function TimeCard({ view, rules }: { view: View; rules: Rules }) {
  const t = useT();
  const duration = useDuration();
  const clock = useClockTime();
  const c = timeCardCase(rules, view.rulesOff);
  let body: ReactNode;
  if (c.kind === 'paused') {
    body = (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center">
        <Mascot pose="hero" size={148} />
        <h2 className="text-xl font-bold text-ink">{t(c.rulesOff ? 'rulesOffTitle' : 'freeTitle')}</h2>
        {c.free ? <p className="text-sm font-semibold text-ink-2">{t('until', { time: clock(c.free) })}</p> : null}
        <p className="max-w-sm text-sm text-ink-3">{t(c.rulesOff ? 'rulesOffLead' : 'freeLead')}</p>
      </div>
    );
  } else if (c.kind === 'blocked') {
    const why = rules.active!;
    const end = blockEnd(why);
    body = (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center">
        <Mascot pose={blockPose(why)} size={148} />
        <h2 className="text-xl font-bold text-ink">{blockTitle(t, why)}</h2>
        <p className="text-sm font-semibold text-ink-2">{end ? t('until', { time: clock(end) }) : t('backTomorrow')}</p>
        {rules.alwaysAllowed.length > 0 ? (
          <p className="max-w-sm text-sm text-ink-3">{t('stillAllowed', { apps: rules.alwaysAllowed.join(', ') })}</p>
        ) : null}
      </div>
    );
  } else if (c.kind === 'noLimit') {
    body = (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 text-center">
        <Mascot pose="hero" size={148} />
        <h2 className="text-xl font-bold text-ink">{t('noLimit')}</h2>
        <p className="max-w-sm text-sm text-ink-3">{t('noLimitLead')}</p>
      </div>
    );
  } else {
    body = (
      <>
        <div className="flex flex-wrap items-center gap-2">
          <Pill icon={<Clock size={12} aria-hidden="true" />}>{t('todayTitle')}</Pill>
          {c.extra > 0 ? <Pill tone="sun">{t('includesExtra', { time: duration(c.extra) })}</Pill> : null}
        </div>
        <div className="flex flex-1 items-center justify-center gap-6 py-4">
          <ProgressRing value={c.total > 0 ? c.left / c.total : 0} size={184} stroke={14}>
            <span className="max-w-[144px] text-center text-2xl leading-tight font-bold tracking-tight text-balance text-ink tabular-nums" data-testid="left-time">
              {duration(c.left)}
            </span>
            <span className="max-w-[130px] truncate text-xs text-ink-3">{t('leftToday')}</span>
          </ProgressRing>
          <span className="hidden @c480:block">
            <Mascot pose="screen-time" size={124} />
          </span>
        </div>
        <div className="flex items-center justify-between gap-3 border-t border-hairline pt-3 text-sm">
          <span className="min-w-0 break-words text-ink-2" data-testid="limit-line">
            {t('limitLine', { used: duration(c.used), limit: duration(c.total) })}
          </span>
          <Link to="/rules" className="shrink-0 font-semibold text-on-soft hover:underline">{t('navRules')}</Link>
        </div>
      </>
    );
  }
  return (
    <Card
      data-testid="time-card-home"
      data-case={c.kind}
      className={joinClasses('flex min-h-[300px] flex-col p-5', c.kind === 'blocked' && 'bg-lavender')}
    >
      {body}
    </Card>
  );
}

function UsedTodayCard({ view }: { view: View }) {
  const t = useT();
  const duration = useDuration();
  const { history, byDate } = useHistory();
  const cmp = history ? compareWithWeek(view.today, byDate) : { kind: 'none' as const };
  return (
    <Card className="flex items-center gap-3 p-5">
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-sm break-words text-ink-3">{t('usedTodayLabel')}</span>
        <span className="mt-1 text-2xl font-semibold tracking-tight break-words text-ink tabular-nums">{duration(view.today.usedSec)}</span>
        <span className="mt-1 text-xs break-words text-ink-3 tabular-nums" data-testid="compare-line">
          {cmp.kind === 'none' ? t('statsNoCompare') : t('vsAvg7', { pct: signedPercent(cmp.pct), avg: duration(cmp.avg) })}
        </span>
      </div>
      <Link
        to="/stats"
        aria-label={t('statsOpen')}
        title={t('statsOpen')}
        className="inline-flex size-9 shrink-0 items-center justify-center rounded-control bg-inset text-ink-2 hover:bg-hover"
      >
        <ArrowRight size={16} aria-hidden="true" />
      </Link>
    </Card>
  );
}

function ComingUpCard({ rules }: { rules: Rules }) {
  const t = useT();
  const clock = useClockTime();
  const next = rules.next;
  const name = next ? (next.kind === 'SLEEP' ? t('whySleep') : next.kind === 'SCHOOL' ? t('whySchool') : next.name) : null;
  return (
    <Card className="flex items-center gap-3 p-5">
      <span className="inline-flex size-9 shrink-0 items-center justify-center rounded-control bg-accent-soft text-on-soft">
        <Calendar size={16} aria-hidden="true" />
      </span>
      <div className="flex min-w-0 flex-col">
        <span className="truncate text-sm text-ink-3">{t('nextTitle')}</span>
        {next ? (
          <span className="text-sm break-words text-ink">
            <strong className="font-bold">{name}</strong> · {clock(next.start)}
          </span>
        ) : (
          <span className="truncate text-sm text-ink-2">{t('nextNone')}</span>
        )}
      </div>
    </Card>
  );
}

function StatusStrip({ view, rules }: { view: View; rules: Rules }) {
  const t = useT();
  const state = view.protection?.find((p) => p.key === 'WEB_FILTER')?.state;
  const tone = state === 'ACTIVE' ? 'text-success' : state === 'PARTIAL' ? 'text-warning' : 'text-ink-3';
  return (
    <Card className="flex items-center justify-between gap-3 px-5 py-3.5">
      <Link to="/rules" className="flex min-w-0 items-center gap-2 text-sm text-ink-2 hover:text-ink">
        <Globe size={16} aria-hidden="true" className={joinClasses('shrink-0', tone)} data-testid="web-icon" />
        <span className="truncate">
          {t('ruleWeb')}: <strong className="font-bold text-ink">{t(`web_${rules.webFilter}`)}</strong>
        </span>
      </Link>
      {view.game ? (
        <Link to="/stars" className="inline-flex h-7 shrink-0 items-center gap-1 rounded-full bg-sun-soft px-2.5 text-xs font-semibold text-ink">
          <Star size={13} aria-hidden="true" className="fill-sun text-sun" />
          {t('starsCount', { n: view.game.stars.balance })}
        </Link>
      ) : (
        <Link to="/focus" className="inline-flex shrink-0 items-center gap-1.5 text-sm font-semibold text-on-soft">
          <Shield size={15} aria-hidden="true" />
          {t('navFocus')}
        </Link>
      )}
    </Card>
  );
}

function RequestsCard({ view, onAsk }: { view: View; onAsk: () => void }) {
  const t = useT();
  const duration = useDuration();
  const relative = useRelativeTime();
  const list = (view.requests ?? []).slice(0, 4);
  return (
    <Card className="flex flex-col p-5" data-testid="requests">
      <div className="mb-2 flex items-center justify-between gap-3">
        <h2 className="truncate text-md font-semibold text-ink">{t('requestsTitle')}</h2>
        <Button variant="soft" size="sm" icon={<Plus size={14} aria-hidden="true" />} onClick={onAsk}>{t('askTitle')}</Button>
      </div>
      {list.length === 0 ? (
        <EmptyState kind="rows" message={t('requestsEmpty')} />
      ) : (
        <ul className="divide-y divide-hairline">
          {list.map((r) => {
            const main = requestText(r);
            return (
              <li key={r.id} className="flex min-h-12 items-center gap-3 py-1.5" data-testid="request-row">
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate text-sm font-semibold text-ink">
                    {main.kind === 'site' ? main.label : main.kind === 'approved' ? t('reqApprovedFor', { time: duration(main.sec) }) : duration(main.sec)}
                    {r.reason ? <span className="font-normal text-ink-2"> · {r.reason}</span> : null}
                  </span>
                  <span className="text-xs break-words text-ink-3">{relative(r.createdAt)}</span>
                </div>
                <Pill tone={requestTone(r.status)}>{t(`req${r.status}`)}</Pill>
                {r.status === 'PENDING' ? (
                  <IconButton label={t('reqCancel')} size="sm" onClick={() => void cancelRequest(r.id).catch(() => undefined)}>
                    <X size={14} aria-hidden="true" />
                  </IconButton>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

function LimitsCard({ rules }: { rules: Rules }) {
  const t = useT();
  const duration = useDuration();
  return (
    <Card className="flex flex-col p-5" data-testid="limits">
      <h2 className="mb-3 truncate text-md font-semibold text-ink">{t('limitsTitle')}</h2>
      <ul className="flex flex-col gap-3">
        {rules.limits.map((l) => (
          <li key={l.id} className="flex items-center gap-3">
            <AppIcon id={l.id} label={l.label} size={30} />
            <div className="flex min-w-0 flex-1 flex-col gap-1.5">
              <div className="flex items-baseline justify-between gap-2">
                <span className="truncate text-sm font-semibold text-ink" title={l.label}>{l.label}</span>
                <span className="shrink-0 text-xs text-ink-3 tabular-nums">
                  {t('limitLine', { used: duration(l.usedSec), limit: duration(l.limitSec) })}
                </span>
              </div>
              <ProgressBar value={limitValue(l.usedSec, l.limitSec)} tone={l.usedSec >= l.limitSec ? 'sun' : 'accent'} label={l.label} />
            </div>
          </li>
        ))}
      </ul>
    </Card>
  );
}

function TodayAppsSection({ view }: { view: View }) {
  const t = useT();
  const duration = useDuration();
  const total = view.today.usedSec || 1;
  return (
    <Section
      title={t('todayApps')}
      actions={<Link to="/stats" className="text-sm font-semibold text-on-soft hover:underline">{t('statsOpen')}</Link>}
    >
      <Card className="flex flex-col p-2" data-testid="today-apps">
        {view.today.apps.length === 0 ? (
          <EmptyState kind="rows" message={t('todayEmpty')} className="m-3" />
        ) : (
          <ul className="flex flex-col">
            {view.today.apps.map((a) => (
              <li key={a.id} className="grid grid-cols-[minmax(0,13rem)_minmax(0,1fr)_3.5rem_5rem] items-center gap-3 rounded-md px-3 py-2">
                <span className="flex min-w-0 items-center gap-2.5">
                  <AppIcon id={a.id} label={a.label} size={26} />
                  <span className="flex min-w-0 flex-col">
                    <span className="truncate text-sm font-semibold text-ink" title={a.label}>{a.label}</span>
                    <span className="truncate text-xs text-ink-3">{t(categoryInfo(categorize(a.id, a.label)).nameKey)}</span>
                  </span>
                </span>
                <ProgressBar value={a.sec / total} label={a.label} />
                <span className="text-right text-xs text-ink-3 tabular-nums">{Math.round((a.sec / total) * 100)}%</span>
                <span className="text-right text-sm font-semibold text-ink tabular-nums">{duration(a.sec)}</span>
              </li>
            ))}
          </ul>
        )}
        <p className="flex items-center gap-2 border-t border-hairline px-3 pt-2.5 pb-1.5 text-xs text-ink-3">
          <Eye size={14} aria-hidden="true" className="shrink-0" />
          {t('todaySeen')}
        </p>
      </Card>
    </Section>
  );
}

function HomePage() {
  const t = useT();
  const view = useAgent();
  const format = useFormat();
  const relative = useRelativeTime();
  const navigate = useNavigate();
  const search = useSearch({ strict: false }) as { ask?: string };
  const ask = search.ask;
  const [dialog, setDialog] = useState(false);

  if (!view.paired || !view.rules) return null;
  const rules = view.rules;
  const paused = rulesPaused(view);
  const name = view.child?.displayName;

  const subtitle = [
    format.dateTime(new Date(), { weekday: 'long', day: 'numeric', month: 'long' }),
    rules.updatedBy ? t('rulesBy', { name: rules.updatedBy }) : t('rulesFromParents'),
    ...(view.kind === 'SELF' && view.syncedAt ? [t('rulesSynced', { when: relative(view.syncedAt) })] : []),
  ].join(' · ');

  const onOpenChange = (open: boolean) => {
    setDialog(open);
    if (ask !== undefined) void navigate({ to: '/', search: {}, replace: true });
  };
  const twoColumns = rules.limits.length > 0;

  return (
    <Page>
      <PageHeader
        title={name ? t('homeHello', { name }) : t('homeHelloNoName')}
        subtitle={subtitle}
        actions={paused ? null : (
          <Button variant="primary" icon={<Plus size={14} aria-hidden="true" />} onClick={() => setDialog(true)}>{t('askTitle')}</Button>
        )}
      />
      {view.cannotSave ? (
        <Notice tone="danger" className="mb-4">{t('cannotSave', { file: view.cannotSave.file })}</Notice>
      ) : null}
      {view.online ? null : view.error?.key === KEYRING_UNUSABLE ? (
        <Notice tone="danger" className="mb-4">{t('keyringUnusable')}</Notice>
      ) : view.error?.key === KEYRING_LOCKED ? (
        <Notice tone="danger" className="mb-4">{t('keyringLocked')}</Notice>
      ) : (
        <Notice tone="warning" className="mb-4">
          {view.syncedAt ? t('offline', { when: relative(view.syncedAt) }) : t('offlineNever')}
        </Notice>
      )}
      {view.own.length > 0 ? <FocusStrip own={view.own} /> : null}
      <div className="grid gap-4 @c760:grid-cols-[1.35fr_1fr]">
        <TimeCard view={view} rules={rules} />
        <div className="flex min-w-0 flex-col gap-4">
          <UsedTodayCard view={view} />
          {paused ? null : <ComingUpCard rules={rules} />}
          <StatusStrip view={view} rules={rules} />
        </div>
      </div>
      {paused ? null : (
        <div className={joinClasses('mt-4 grid gap-4', twoColumns && '@c760:grid-cols-2')}>
          <RequestsCard view={view} onAsk={() => setDialog(true)} />
          {twoColumns ? <LimitsCard rules={rules} /> : null}
        </div>
      )}
      <div className="mt-8">
        <TodayAppsSection view={view} />
      </div>
      <AskDialog open={dialog || ask !== undefined} onOpenChange={onOpenChange} app={ask} />
    </Page>
  );
}

export const Route = createLazyRoute('/')({ component: HomePage });
