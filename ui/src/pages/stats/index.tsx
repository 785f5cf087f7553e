// The child's own statistics: one day, week or month of use on this computer at a time.

import { useState } from 'react';
import { createLazyRoute } from '@tanstack/react-router';
import { useLocale } from 'use-intl';
import { ChevronLeft, ChevronRight, Info } from 'lucide-react';
import { useAgent } from '@/agent/client';
import { useDuration } from '@/format/format';
import { useT } from '@/i18n/locale';
import { Button, Card, EmptyState, IconButton, Page, PageHeader, ProgressBar, SegmentedControl, Section, StatCard } from '@/kit';
import { AppIcon } from '@/usage/AppIcon';
import { categorize, categoryInfo } from '@/usage/categories';
import { hourProfile, useHistory } from '@/usage/history';
import { formatKey, hourMinuteText } from '@/usage/labels';
import { ActivityGrid, CategoryBars, DayChart, HourChart, MonthCalendar } from './charts';
import {
  changePercent, divisorOf, nextAnchor, periodDates, previousAnchor, sharePercent, shiftAnchor, sumPeriod, type Range,
} from './periods';

type Chart = 'daily' | 'hourly';

export function StatsPage() {
  const t = useT();
  const locale = useLocale();
  const duration = useDuration();
  const view = useAgent();
  const { history, byDate } = useHistory();
  const today = view.today.date;
  const [range, setRange] = useState<Range>('week');
  const [chart, setChart] = useState<Chart>('daily');
  const [anchor, setAnchor] = useState(today);

  const first = history?.days[0]?.date ?? today;
  const dates = periodDates(range, anchor);
  const current = sumPeriod(dates, byDate);
  const before = sumPeriod(periodDates(range, previousAnchor(range, anchor)), byDate);
  const canBack = dates[0]! > first;
  const canForward = dates[dates.length - 1]! < today;
  const average = current.total / divisorOf(range, dates, first, today);
  const change = changePercent(current.total, before.total);
  const profile = hourProfile(dates, byDate);
  const showHours = range === 'day' || chart === 'hourly';
  const holdsToday = dates.includes(today);

  const short = (d: string) => formatKey(locale, d, { day: 'numeric', month: 'short' });
  const label = range === 'day' ? formatKey(locale, anchor, { weekday: 'long', day: 'numeric', month: 'long' })
    : range === 'week' ? `${short(dates[0]!)} – ${short(dates[dates.length - 1]!)}`
    : formatKey(locale, anchor, { month: 'long', year: 'numeric' });

  const top = current.apps[0];
  const pickDay = (d: string) => {
    setAnchor(d);
    setRange('day');
  };
  const chartSwitch = range === 'day' ? undefined : (
    <SegmentedControl<Chart>
      size="sm"
      label={t('chartView')}
      value={chart}
      onChange={setChart}
      options={[{ value: 'daily', label: t('chartByDay') }, { value: 'hourly', label: t('chartByHour') }]}
    />
  );

  return (
    <Page>
      <PageHeader title={t('statsTitle')} subtitle={t('statsLead')} />
      <div className="mb-6 flex flex-wrap items-center gap-3">
        <SegmentedControl<Range>
          label={t('statsRange')}
          value={range}
          onChange={setRange}
          options={[
            { value: 'day', label: t('rangeDay') },
            { value: 'week', label: t('rangeWeek') },
            { value: 'month', label: t('rangeMonth') },
          ]}
        />
        <div className="flex items-center gap-1">
          <IconButton label={t('periodPrev')} disabled={!canBack} onClick={() => setAnchor(shiftAnchor(range, anchor, -1))}>
            <ChevronLeft size={18} aria-hidden="true" />
          </IconButton>
          <span aria-live="polite" className="min-w-[11rem] text-center text-sm font-semibold text-ink" data-testid="period">{label}</span>
          <IconButton label={t('periodNext')} disabled={!canForward} onClick={() => setAnchor(nextAnchor(range, anchor, today))}>
            <ChevronRight size={18} aria-hidden="true" />
          </IconButton>
        </div>
        {!holdsToday ? <Button variant="ghost" onClick={() => setAnchor(today)}>{t('backToToday')}</Button> : null}
      </div>

      <div className="grid grid-cols-2 gap-3 @c640:grid-cols-4" data-testid="figures">
        <StatCard label={t('statTotal')} value={duration(current.total)} />
        {showHours ? (
          <StatCard
            label={t('statPeak')}
            value={profile.peak >= 0 ? hourMinuteText(locale, profile.peak) : '–'}
            note={profile.peak >= 0 ? duration(profile.hours[profile.peak]!) : undefined}
          />
        ) : (
          <StatCard label={t('statAvg')} value={duration(average)} note={t('statDaysUsed', { n: current.days })} />
        )}
        <StatCard
          label={t(range === 'day' ? 'vsYesterday' : range === 'week' ? 'vsLastWeek' : 'vsLastMonth')}
          value={change === null ? '–' : `${change > 0 ? '+' : ''}${change}%`}
          note={before.total > 0 ? t('statBefore', { time: duration(before.total) }) : t('statsNoCompare')}
          tone={change === null ? undefined : change > 0 ? 'up' : 'down'}
        />
        <div className="flex min-w-0 flex-col rounded-card bg-raised p-5 shadow-[0_0_0_1px_var(--dc-border),var(--dc-shadow-sm)]" data-testid="top-app">
          <span className="text-sm break-words text-ink-3">{t('statTop')}</span>
          {top ? (
            <>
              <div className="mt-1.5 flex min-w-0 items-center gap-2">
                <AppIcon id={top.id} label={top.label} size={24} />
                <span className="line-clamp-2 min-w-0 text-md font-semibold break-words text-ink" title={top.label}>{top.label}</span>
              </div>
              <span className="mt-1 text-xs break-words text-ink-3 tabular-nums">{duration(top.sec)}</span>
            </>
          ) : <span className="mt-1.5 text-2xl font-semibold text-ink">–</span>}
        </div>
      </div>

      <div className="mt-6 grid items-start gap-4 @c760:grid-cols-[minmax(0,1fr)_264px]">
        <Card className="p-5">
          {showHours ? (
            <HourChart
              hours={profile.hours}
              hasHours={profile.hasHours}
              empty={current.total === 0}
              emptyMessage={range === 'day' ? t('statsEmptyDay') : t('statsEmpty')}
              header={chartSwitch}
            />
          ) : (
            <DayChart dates={dates} byDate={byDate} today={today} average={average} header={chartSwitch} pick={pickDay} />
          )}
        </Card>
        <div className="flex flex-col gap-3">
          <Card className="p-4">
            <MonthCalendar value={anchor} today={today} first={first} byDate={byDate} pick={setAnchor} />
          </Card>
          <p className="flex gap-2 text-xs text-ink-3">
            <Info size={14} aria-hidden="true" className="mt-0.5 shrink-0" />
            <span>{t('statsPrivacy')}</span>
          </p>
        </div>
      </div>

      <div className="mt-4 grid items-stretch gap-4 @c760:grid-cols-[1.25fr_1fr]">
        <ActivityGrid today={today} selected={anchor} byDate={byDate} pick={pickDay} />
        <CategoryBars apps={current.apps} subtitle={label} />
      </div>

      <Section title={t('statsApps')}>
        <Card className="p-5">
          {current.apps.length === 0 ? <EmptyState kind="rows" message={t('statsEmpty')} /> : (
            <ul className="divide-y divide-hairline" data-testid="apps">
              {current.apps.map((a) => (
                <li key={a.id} className="grid grid-cols-[minmax(0,13rem)_minmax(0,1fr)_3.5rem_5rem] items-center gap-3 py-2.5">
                  <div className="flex min-w-0 items-center gap-2.5">
                    <AppIcon id={a.id} label={a.label} size={26} />
                    <div className="min-w-0">
                      <p className="truncate text-sm font-semibold text-ink" title={a.label}>{a.label}</p>
                      <p className="truncate text-xs text-ink-3">{t(categoryInfo(categorize(a.id, a.label)).nameKey)}</p>
                    </div>
                  </div>
                  <ProgressBar label={a.label} value={current.total > 0 ? a.sec / current.total : 0} />
                  <span className="text-right text-sm break-words text-ink-2 tabular-nums">{sharePercent(a.sec, current.total)}%</span>
                  <span className="text-right text-sm break-words text-ink tabular-nums">{duration(a.sec)}</span>
                </li>
              ))}
            </ul>
          )}
        </Card>
      </Section>
    </Page>
  );
}

export const Route = createLazyRoute('/stats')({ component: StatsPage });
