// The family's rules as they apply to this computer now, read-only, from the view alone.

import type { ReactNode } from 'react';
import { createLazyRoute } from '@tanstack/react-router';
import { useLocale } from 'use-intl';
import { CalendarClock, Clock, Eye, EyeOff, Globe, Hourglass, ShieldCheck } from 'lucide-react';
import { useAgent } from '@/agent/client';
import type { ViewRules, ViewSchedule } from '@/agent/types';
import { hasMessage, resolveTimeZone, useT, type TFunction } from '@/i18n/locale';
import { useClockTime, useDuration, useRelativeTime } from '@/format/format';
import { Card, EmptyState, Mascot, Notice, Page, PageHeader, Pill, ProgressBar, Section, joinClasses } from '@/kit';
import { AppIcon } from '@/usage/AppIcon';
import { addDays, weekStart } from '@/usage/history';
import { formatKey, hourText } from '@/usage/labels';
import { webFilterCheck, webFilterDetail } from '@/pages/settings/checks';
import { scheduleColour, scheduleSegments, zoneNow } from './week';

export function scheduleName(t: TFunction, s: Pick<ViewSchedule, 'kind' | 'name'>): string {
  if (s.kind === 'SLEEP') return t('whySleep');
  if (s.kind === 'SCHOOL') return t('whySchool');
  return s.name;
}

const STATE_DOT: Record<string, string> = { ACTIVE: 'bg-teal', PARTIAL: 'bg-sun' };
const STATE_TEXT: Record<string, string> = { ACTIVE: 'text-success', PARTIAL: 'text-warning' };

function RuleTile({ icon, label, meta, value, footer }: { icon: ReactNode; label: string; meta?: ReactNode; value: ReactNode; footer?: ReactNode }) {
  return (
    <Card className="flex min-w-0 flex-col gap-2 p-4">
      <div className="flex flex-wrap items-center gap-x-2 gap-y-1 text-sm text-ink-3">
        <span className="flex min-w-0 flex-1 items-center gap-2">
          {icon}
          <span className="min-w-0 break-words">{label}</span>
        </span>
        {meta}
      </div>
      <div className="text-2xl font-semibold tracking-tight break-words text-ink">{value}</div>
      {footer ? <div className="mt-auto text-xs text-ink-3">{footer}</div> : null}
    </Card>
  );
}

const twoLines = 'line-clamp-2 break-words';

function Tiles({ rules, check }: { rules: ViewRules; check: ReturnType<typeof webFilterCheck> }) {
  const t = useT();
  const duration = useDuration();
  const effective = rules.dailyLimitSec === null ? null : rules.dailyLimitSec + rules.extraSec;
  const used = effective === null || rules.leftSec === null ? null : Math.max(0, effective - rules.leftSec);
  const names = rules.schedules.map((s) => scheduleName(t, s));
  return (
    <div className="grid grid-cols-2 gap-3 @c720:grid-cols-4" data-testid="rule-tiles">
      <RuleTile
        icon={<Clock size={16} aria-hidden="true" />}
        label={t('ruleDaily')}
        meta={rules.extraSec > 0 ? <span className="text-xs font-semibold text-warning">+{duration(rules.extraSec)}</span> : null}
        value={rules.dailyLimitSec === null ? t('ruleNone') : duration(rules.dailyLimitSec)}
        footer={effective !== null && used !== null ? (
          <div className="flex flex-col gap-1.5" data-testid="daily-footer">
            <ProgressBar
              label={t('ruleDaily')}
              value={effective === 0 ? 1 : Math.min(1, used / effective)}
              tone={used >= effective ? 'sun' : 'accent'}
            />
            <span>{t('limitLine', { used: duration(used), limit: duration(effective) })}</span>
          </div>
        ) : <span className={twoLines}>{t('noLimitLead')}</span>}
      />
      <RuleTile
        icon={<Hourglass size={16} aria-hidden="true" />}
        label={t('ruleAppLimits')}
        value={rules.limits.length}
        footer={<span className={twoLines}>{rules.limits.length > 0 ? rules.limits.map((l) => l.label).join(', ') : t('ruleNoAppLimits')}</span>}
      />
      <RuleTile
        icon={<CalendarClock size={16} aria-hidden="true" />}
        label={t('ruleSchedules')}
        value={rules.schedules.length}
        footer={<span className={twoLines}>{names.length > 0 ? names.join(', ') : t('ruleWeekEmpty')}</span>}
      />
      <RuleTile
        icon={<Globe size={16} aria-hidden="true" />}
        label={t('ruleWeb')}
        meta={check ? (
          <span className={joinClasses('inline-flex items-center gap-1 text-xs font-semibold', STATE_TEXT[check.state] ?? 'text-ink-3')}>
            <span className={joinClasses('size-1.5 rounded-full', STATE_DOT[check.state] ?? 'bg-ink-4')} />
            {t(`state_${check.state}`)}
          </span>
        ) : null}
        value={t(`web_${rules.webFilter}`)}
        footer={<span className="break-words">{check ? webFilterDetail(check, t) : t('ruleWebComputer')}</span>}
      />
    </div>
  );
}

export function WeekChart({ schedules, today, timeZone, now }: { schedules: ViewSchedule[]; today: string; timeZone: string; now?: Date }) {
  const t = useT();
  const locale = useLocale();
  const monday = weekStart(today);
  const present = zoneNow(timeZone, now);
  return (
    <div className="flex flex-col gap-1.5" data-testid="week-chart">
      {[1, 2, 3, 4, 5, 6, 7].map((r) => {
        const date = addDays(monday, r - 1);
        const isToday = r === present.weekday;
        return (
          <div key={r} className="flex items-center gap-3" data-row={r}>
            <span className={joinClasses('w-10 shrink-0 truncate text-xs', isToday ? 'font-bold text-accent dark:text-info' : 'text-ink-3')}>
              {formatKey(locale, date, { weekday: 'short' })}
            </span>
            <div className="relative h-6 flex-1 overflow-hidden rounded-md bg-inset" data-track="">
              {schedules.flatMap((s) =>
                scheduleSegments(s, r).map(([from, to]) => (
                  <div
                    key={`${s.id}-${from}`}
                    data-bar={s.id}
                    role="img"
                    tabIndex={0}
                    aria-label={`${scheduleName(t, s)} ${s.start}–${s.end}`}
                    title={`${scheduleName(t, s)} ${s.start}–${s.end}`}
                    className="absolute inset-y-0 focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-focus"
                    style={{ left: `${(from / 1440) * 100}%`, width: `${((to - from) / 1440) * 100}%`, background: scheduleColour(s.kind) }}
                  />
                )),
              )}
              {isToday ? (
                <div data-now="" className="absolute inset-y-0 w-0.5 bg-danger" style={{ left: `${(present.minute / 1440) * 100}%` }} />
              ) : null}
            </div>
          </div>
        );
      })}
      <div className="flex pl-[52px] text-2xs text-ink-3">
        {[0, 6, 12, 18].map((h) => <span key={h} className="flex-1 truncate">{hourText(locale, h)}</span>)}
      </div>
      <div className="mt-2 flex flex-wrap items-center gap-x-4 gap-y-1.5 border-t border-hairline pt-3 text-xs text-ink-2">
        {schedules.map((s) => (
          <span key={s.id} className="inline-flex items-center gap-1.5">
            <span className="size-2.5 rounded-[3px]" style={{ background: scheduleColour(s.kind) }} />
            {scheduleName(t, s)} · {s.start}–{s.end}
          </span>
        ))}
        <span className="inline-flex items-center gap-1.5">
          <span className="h-3 w-0.5 bg-danger" />
          {t('ruleNow')}
        </span>
      </div>
    </div>
  );
}

function Who({ viewers, updatedBy }: { viewers: string[]; updatedBy: string | null }) {
  const t = useT();
  const avatars = viewers.length > 0 ? viewers : [updatedBy ?? t('rulesFromParents')];
  const item = (key: string, icon: ReactNode) => (
    <li key={key} className="flex items-start gap-2 text-sm text-ink-2">
      <span className="mt-0.5 shrink-0 text-ink-3">{icon}</span>
      <span className="min-w-0">{t(key)}</span>
    </li>
  );
  return (
    <Card className="grid gap-6 p-5 @c720:grid-cols-3">
      <div className="flex flex-col items-center gap-3">
        <Mascot pose="shield" size={96} />
        <div className="flex -space-x-2" data-testid="avatars">
          {avatars.map((name, i) => (
            <span
              key={`${name}-${i}`}
              title={name}
              className="inline-flex size-8 items-center justify-center rounded-full bg-accent text-sm font-bold text-on-accent ring-2 ring-raised"
            >
              {name.charAt(0).toUpperCase()}
            </span>
          ))}
        </div>
      </div>
      <div className="min-w-0">
        <h3 className="mb-2 text-sm font-semibold text-ink">
          {viewers.length > 0 ? t('whoNames', { names: viewers.join(', ') }) : t('whoParents')}
        </h3>
        <ul className="flex flex-col gap-2">
          {['whoSees1', 'whoSees2', 'whoSees3'].map((k) => item(k, <Eye size={16} aria-hidden="true" />))}
        </ul>
      </div>
      <div className="min-w-0">
        <h3 className="mb-2 text-sm font-semibold text-ink">{t('whoNeverTitle')}</h3>
        <ul className="flex flex-col gap-2">
          {['whoNever1', 'whoNever2', 'whoNever3'].map((k) => item(k, <EyeOff size={16} aria-hidden="true" />))}
        </ul>
      </div>
    </Card>
  );
}

export function RulesPage() {
  const t = useT();
  const view = useAgent();
  const duration = useDuration();
  const clock = useClockTime();
  const relative = useRelativeTime();
  const rules = view.rules;
  if (!rules) return null;

  const self = view.kind === 'SELF';
  const check = webFilterCheck(view.protection);
  const level = t(`web_${rules.webFilter}`);
  const categories = (rules.webFilterCategories ?? []).filter((c) => hasMessage(`webCat_${c}`));
  const subtitle = [
    rules.updatedBy ? t('rulesBy', { name: rules.updatedBy }) : t('rulesFromParents'),
    self ? t('rulesVersionShort', { version: rules.version }) : null,
    self && rules.updatedAt ? t('rulesSynced', { when: relative(rules.updatedAt) }) : null,
  ].filter((p): p is string => p !== null).join(' · ');

  return (
    <Page>
      <PageHeader title={t('rulesPageTitle')} subtitle={subtitle} />
      {view.rulesOff || rules.free ? (
        <Notice tone="info" className="mb-6">
          {view.rulesOff ? t('rulesOffLead') : t('rulesFreeNotice', { time: clock(rules.free!) })}
        </Notice>
      ) : null}
      <Tiles rules={rules} check={check} />
      <Section title={t('ruleWeekTitle')}>
        <Card className="p-5">
          {rules.schedules.length > 0
            ? <WeekChart schedules={rules.schedules} today={view.today.date} timeZone={resolveTimeZone(rules.timezone)} />
            : <EmptyState kind="schedule" message={t('ruleWeekEmpty')} />}
        </Card>
      </Section>
      <div className="mt-8 grid gap-4 @c720:grid-cols-2">
        <Card className="p-5">
          <h2 className="mb-3 flex items-center gap-2 text-md font-semibold text-ink">
            <Hourglass size={16} aria-hidden="true" className="text-ink-3" />
            {t('ruleAppLimits')}
          </h2>
          {rules.limits.length === 0 ? <EmptyState kind="rows" message={t('ruleNoAppLimits')} /> : (
            <ul className="divide-y divide-hairline">
              {rules.limits.map((l) => (
                <li key={l.id} className="flex h-11 items-center gap-3">
                  <AppIcon id={l.id} label={l.label} size={24} />
                  <span className="min-w-0 flex-1 truncate text-sm font-semibold text-ink" title={l.label}>{l.label}</span>
                  <span className="shrink-0 text-sm text-ink-3 tabular-nums">{t('ruleADay', { time: duration(l.limitSec) })}</span>
                </li>
              ))}
            </ul>
          )}
        </Card>
        <Card className="p-5">
          <h2 className="flex items-center gap-2 text-md font-semibold text-ink">
            <ShieldCheck size={16} aria-hidden="true" className="text-ink-3" />
            {t('ruleAllowed')}
          </h2>
          <p className="mt-1 mb-3 text-sm text-ink-3">{t('ruleAllowedLead')}</p>
          {rules.alwaysAllowed.length === 0 ? <EmptyState kind="chips" message={t('ruleNoAllowed')} /> : (
            <ul className="flex flex-wrap gap-2">
              {rules.alwaysAllowed.map((label, i) => (
                <li key={`${label}-${i}`} className="inline-flex h-7 max-w-full items-center gap-1.5 rounded-full bg-success-soft pr-3 pl-1.5 text-xs font-semibold text-success">
                  <AppIcon label={label} size={18} />
                  <span className="truncate" title={label}>{label}</span>
                </li>
              ))}
            </ul>
          )}
          <div className="mt-4 border-t border-hairline pt-4">
            <div className="flex flex-wrap items-center gap-2">
              <h3 className="text-sm font-semibold text-ink">{t('ruleWeb')}</h3>
              <Pill tone={check?.state === 'ACTIVE' ? 'success' : check?.state === 'PARTIAL' ? 'warning' : 'neutral'}>{level}</Pill>
            </div>
            <p className="mt-1.5 text-sm text-ink-3">{t('ruleWebLead', { level })}</p>
            {categories.length > 0 ? (
              <div className="mt-3 flex flex-wrap gap-1.5">
                {categories.map((c) => <Pill key={c}>{t(`webCat_${c}`)}</Pill>)}
              </div>
            ) : null}
          </div>
        </Card>
      </div>
      <Section title={t('whoTitle')}>
        <Who viewers={view.viewers} updatedBy={rules.updatedBy} />
      </Section>
    </Page>
  );
}

export const Route = createLazyRoute('/rules')({ component: RulesPage });
