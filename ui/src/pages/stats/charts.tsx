// The statistics page's charts: bars by day or by hour, the month calendar, the 13-week
// activity grid and the category bars. Plain elements and CSS, no chart library.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useLocale } from 'use-intl';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import type { AppUse, HistoryDay } from '@/agent/types';
import { useDuration } from '@/format/format';
import { useT } from '@/i18n/locale';
import { EmptyState, IconButton, joinClasses } from '@/kit';
import { categoryInfo } from '@/usage/categories';
import { addDays, daysInMonth, monthStart, weekStart } from '@/usage/history';
import { formatKey, hourMinuteText, hourText } from '@/usage/labels';
import { activityMix, activitySpan, categoryRows, chartTicks, intensity } from './periods';

const NBSP = '\u00a0';

interface BarChartProps {
  values: number[];
  accent: number;
  marks: (i: number) => string | null;
  average?: number;
  floor?: number;
  header?: ReactNode;
  readout: (i: number) => string;
  pick?: (i: number) => void;
  dim?: (i: number) => boolean;
}

export function BarChart({ values, accent, marks, average = 0, floor = 1800, header, readout, pick, dim }: BarChartProps) {
  const duration = useDuration();
  const [hover, setHover] = useState<number | null>(null);
  const ticks = chartTicks(Math.max(0, ...values, average, floor));
  const top = ticks[ticks.length - 1]!;
  const shown = hover ?? (accent >= 0 ? accent : null);
  return (
    <div className="flex flex-col gap-3" data-testid="bar-chart">
      <div className="flex min-h-8 items-center justify-between gap-3">
        <p aria-live="polite" className="min-w-0 text-sm font-semibold break-words text-ink" data-testid="readout">
          {shown !== null ? readout(shown) : NBSP}
        </p>
        {header}
      </div>
      <div className="flex">
        <div className="relative min-h-48 flex-1" onMouseLeave={() => setHover(null)}>
          {ticks.map((tick) => (
            <div key={tick} data-tick={tick} className="absolute inset-x-0 border-t border-dashed border-border" style={{ bottom: `${(tick / top) * 100}%` }}>
              <span className="absolute top-0 left-full w-12 -translate-y-1/2 pl-2 text-2xs text-ink-3 tabular-nums">{duration(tick)}</span>
            </div>
          ))}
          <div className="absolute inset-x-0 bottom-0 border-t border-border-strong" />
          {average > 0 ? (
            <div data-average="" className="absolute inset-x-0 z-10 border-t-2 border-sun" style={{ bottom: `${(average / top) * 100}%` }} />
          ) : null}
          <div className="absolute inset-0 flex items-end gap-[3px]">
            {values.map((v, i) => {
              const height = Math.max(v > 0 ? 0.015 : 0, v / top);
              const colour = i === accent ? 'var(--dc-accent)'
                : i === hover ? 'var(--dc-border-strong)'
                : 'color-mix(in srgb, var(--dc-border-strong) 45%, transparent)';
              return (
                <button
                  key={i}
                  type="button"
                  aria-label={readout(i)}
                  tabIndex={pick ? 0 : -1}
                  disabled={dim?.(i) ?? false}
                  onMouseEnter={() => setHover(i)}
                  onFocus={() => setHover(i)}
                  onBlur={() => setHover(null)}
                  onClick={pick ? () => pick(i) : undefined}
                  className="flex h-full min-w-0 flex-1 items-end disabled:opacity-45"
                >
                  <span className="block w-full rounded-t-[4px]" style={{ height: `${height * 100}%`, background: colour }} />
                </button>
              );
            })}
          </div>
        </div>
        <div className="w-12 shrink-0" />
      </div>
      <div className="flex gap-[3px] pr-12">
        {values.map((_, i) => (
          <span key={i} className={joinClasses('min-w-0 flex-1 text-center text-2xs whitespace-nowrap', i === accent ? 'font-semibold text-ink' : 'text-ink-3')}>
            {marks(i) ?? ''}
          </span>
        ))}
      </div>
    </div>
  );
}

export function HourChart({ hours, hasHours, empty, emptyMessage, header }: { hours: number[]; hasHours: boolean; empty: boolean; emptyMessage: string; header?: ReactNode }) {
  const t = useT();
  const locale = useLocale();
  const duration = useDuration();
  if (empty || !hasHours) {
    return (
      <div className="flex flex-col gap-3">
        {header ? <div className="flex min-h-8 justify-end">{header}</div> : null}
        <EmptyState kind="chart" message={empty ? emptyMessage : t('statsNoHours')} />
      </div>
    );
  }
  let peak = 0;
  hours.forEach((v, i) => { if (v > hours[peak]!) peak = i; });
  return (
    <BarChart
      values={hours}
      accent={peak}
      floor={600}
      header={header}
      marks={(i) => (i % 3 === 0 ? hourText(locale, i) : null)}
      readout={(i) => t('readoutHour', { from: hourMinuteText(locale, i), to: hourMinuteText(locale, (i + 1) % 24), time: duration(hours[i] ?? 0) })}
    />
  );
}

export function DayChart({ dates, byDate, today, average, header, pick }: {
  dates: string[]; byDate: ReadonlyMap<string, HistoryDay>; today: string; average: number; header?: ReactNode; pick: (date: string) => void;
}) {
  const t = useT();
  const locale = useLocale();
  const duration = useDuration();
  const values = dates.map((d) => byDate.get(d)?.totalSec ?? 0);
  let accent = dates.indexOf(today);
  if (accent < 0) {
    accent = 0;
    values.forEach((v, i) => { if (v > values[accent]!) accent = i; });
  }
  return (
    <BarChart
      values={values}
      accent={accent}
      average={average}
      header={header}
      marks={(i) => {
        const date = dates[i]!;
        if (dates.length === 7) return formatKey(locale, date, { weekday: 'short' });
        const day = Number(date.slice(8));
        return day === 1 || day % 5 === 0 ? String(day) : null;
      }}
      readout={(i) => t('readoutDay', { date: formatKey(locale, dates[i]!, { weekday: 'long', day: 'numeric', month: 'long' }), time: duration(values[i]!) })}
      pick={(i) => pick(dates[i]!)}
      dim={(i) => dates[i]! > today}
    />
  );
}

const monthOf = (key: string) => key.slice(0, 7);

export function MonthCalendar({ value, today, first, byDate, pick }: {
  value: string; today: string; first: string; byDate: ReadonlyMap<string, HistoryDay>; pick: (date: string) => void;
}) {
  const t = useT();
  const locale = useLocale();
  const duration = useDuration();
  const [shown, setShown] = useState(monthStart(value));
  useEffect(() => {
    setShown((s) => (monthOf(s) === monthOf(value) ? s : monthStart(value)));
  }, [value]);

  const count = daysInMonth(shown);
  const days = Array.from({ length: count }, (_, i) => addDays(shown, i));
  const lead = Math.round((Date.parse(`${shown}T12:00:00Z`) - Date.parse(`${weekStart(shown)}T12:00:00Z`)) / 86_400_000);
  const largest = Math.max(1, ...days.map((d) => byDate.get(d)?.totalSec ?? 0));
  const monday = '2024-01-01';

  return (
    <div className="flex flex-col gap-3" data-testid="calendar">
      <div className="flex items-center justify-between gap-2">
        <IconButton label={t('periodPrev')} size="sm" disabled={!(monthOf(shown) > monthOf(first))} onClick={() => setShown(monthStart(addDays(shown, -1)))}>
          <ChevronLeft size={16} aria-hidden="true" />
        </IconButton>
        <span className="min-w-0 text-sm font-semibold break-words text-ink" data-testid="calendar-month">{formatKey(locale, shown, { month: 'long', year: 'numeric' })}</span>
        <IconButton label={t('periodNext')} size="sm" disabled={!(monthOf(shown) < monthOf(today))} onClick={() => setShown(addDays(shown, count))}>
          <ChevronRight size={16} aria-hidden="true" />
        </IconButton>
      </div>
      <div role="group" aria-label={t('calendar')} className="grid grid-cols-7 gap-1 text-center">
        {Array.from({ length: 7 }, (_, i) => (
          <span key={`h${i}`} aria-hidden="true" className="text-2xs font-semibold text-ink-3">{formatKey(locale, addDays(monday, i), { weekday: 'narrow' })}</span>
        ))}
        {Array.from({ length: lead }, (_, i) => <span key={`e${i}`} />)}
        {days.map((d) => {
          const sec = byDate.get(d)?.totalSec ?? 0;
          const off = d > today || d < first;
          const level = off ? 0 : intensity(sec, largest);
          const selected = d === value;
          return (
            <button
              key={d}
              type="button"
              disabled={off}
              aria-pressed={selected}
              aria-label={`${formatKey(locale, d, { day: 'numeric', month: 'long' })}, ${duration(sec)}`}
              title={off ? undefined : duration(sec)}
              data-date={d}
              data-level={level}
              onClick={() => pick(d)}
              className={joinClasses(
                'aspect-square rounded-md text-xs tabular-nums text-ink transition-shadow disabled:opacity-35',
                d === today ? 'font-bold' : undefined,
                selected ? 'shadow-[inset_0_0_0_2px_var(--dc-accent)]' : 'hover:shadow-[inset_0_0_0_1px_var(--dc-border-strong)]',
              )}
              style={level > 0 ? { background: `color-mix(in srgb, var(--dc-accent) ${level}%, var(--dc-raised))` } : undefined}
            >
              {Number(d.slice(8))}
            </button>
          );
        })}
      </div>
      <div className="flex items-center justify-end gap-1 text-2xs text-ink-3">
        <span className="mr-1">{t('calLess')}</span>
        {[10, 28, 46, 65].map((p) => (
          <span key={p} className="size-2.5 rounded-[3px]" style={{ background: `color-mix(in srgb, var(--dc-accent) ${p}%, var(--dc-raised))` }} />
        ))}
        <span className="ml-1">{t('calMore')}</span>
      </div>
    </div>
  );
}

export function ActivityGrid({ today, selected, byDate, pick }: { today: string; selected: string; byDate: ReadonlyMap<string, HistoryDay>; pick: (date: string) => void }) {
  const t = useT();
  const locale = useLocale();
  const duration = useDuration();
  const span = activitySpan(today, byDate);
  const short = (d: string) => formatKey(locale, d, { day: 'numeric', month: 'short' });
  return (
    <div className="overflow-hidden rounded-card bg-raised shadow-[0_0_0_1px_var(--dc-border),var(--dc-shadow-sm)]" data-testid="activity">
      <div className="flex flex-wrap items-baseline justify-between gap-2 bg-nav-bg px-5 py-3 text-nav-text">
        <h2 className="text-sm font-semibold">{t('statsActivityTitle')}</h2>
        <span className="text-xs text-nav-text-2">{short(span.dates[0]!)} – {short(today)}</span>
      </div>
      <div className="overflow-x-auto p-5">
        <div role="group" aria-label={t('statsActivityTitle')} className="grid grid-flow-col grid-rows-7 justify-start gap-1">
          {span.dates.map((d) => {
            // Days still to come are drawn faded and cannot be picked.
            if (d > today) return <span key={d} aria-hidden="true" data-date={d} data-mix={0} className="size-3.5 rounded-[3px] bg-inset opacity-25" />;
            const sec = byDate.get(d)?.totalSec ?? 0;
            const mix = activityMix(sec, span.largest);
            return (
              <button
                key={d}
                type="button"
                data-date={d}
                data-mix={mix}
                aria-label={`${formatKey(locale, d, { day: 'numeric', month: 'long' })}, ${duration(sec)}`}
                title={`${short(d)} · ${duration(sec)}`}
                onClick={() => pick(d)}
                className={joinClasses('size-3.5 rounded-[3px]', d === selected ? 'shadow-[0_0_0_2px_var(--dc-accent)]' : undefined)}
                style={{ background: mix > 0 ? `color-mix(in srgb, var(--dc-accent) ${mix}%, var(--dc-inset))` : 'var(--dc-inset)' }}
              />
            );
          })}
        </div>
      </div>
      <div className="grid grid-cols-3 gap-3 border-t border-hairline px-5 py-4 text-sm">
        <div className="min-w-0">
          <p className="text-xs break-words text-ink-3">{t('statTotal')}</p>
          <p className="font-semibold break-words text-ink tabular-nums">{duration(span.total)}</p>
        </div>
        <div className="min-w-0">
          <p className="text-xs break-words text-ink-3">{t('statsActiveDays')}</p>
          <p className="font-semibold break-words text-ink tabular-nums">{span.activeShare}%</p>
          <p className="text-xs break-words text-ink-3">{t('statDaysUsed', { n: span.activeDays })}</p>
        </div>
        <div className="min-w-0">
          <p className="text-xs break-words text-ink-3">{t('statAvg')}</p>
          <p className="font-semibold break-words text-ink tabular-nums">{duration(span.average)}</p>
        </div>
      </div>
    </div>
  );
}

const BAR_COLOURS = ['var(--dc-accent)', '#2b8aed', 'var(--dc-teal)', 'var(--dc-sun)', '#2ea043'];

/**
 * One category: a bar of its share with "name: duration". The text sits inside the bar when
 * it fits there on one line, else after the bar in the text colour, where it may wrap; it is
 * never cut. A hidden copy on one line (clipped, so it never widens the page) measures it,
 * again whenever the row changes size.
 */
function CategoryRow({ text, width, colour }: { text: string; width: number; colour: string }) {
  const row = useRef<HTMLLIElement>(null);
  const bar = useRef<HTMLSpanElement>(null);
  const probe = useRef<HTMLSpanElement>(null);
  const [inside, setInside] = useState(true);
  useLayoutEffect(() => {
    const measure = () => {
      if (!bar.current || !probe.current) return;
      // The bar's padding (6 px a side) stays around the text.
      setInside(probe.current.offsetWidth + 12 <= bar.current.offsetWidth);
    };
    measure();
    if (typeof ResizeObserver === 'undefined' || !row.current) return;
    const observer = new ResizeObserver(measure);
    observer.observe(row.current);
    return () => observer.disconnect();
  }, [text, width]);
  const label = 'rounded px-1.5 py-0.5 text-xs font-bold';
  return (
    <li ref={row} className="relative flex min-h-9 items-center" data-width={width} data-inside={inside ? 'true' : 'false'}>
      <span aria-hidden="true" className="invisible absolute inset-0 overflow-hidden">
        <span ref={probe} className={joinClasses('inline-block whitespace-nowrap', label)}>{text}</span>
      </span>
      <span ref={bar} title={text} className="flex h-9 min-w-0 shrink-0 items-center rounded-md px-1.5" style={{ width: `${width}%`, background: colour }}>
        {inside ? <span className={joinClasses('whitespace-nowrap text-white [background:rgb(0_0_0/0.5)]', label)}>{text}</span> : null}
      </span>
      <span className="h-0.5 w-2 shrink-0" style={{ background: `color-mix(in srgb, ${colour} 55%, transparent)` }} />
      {inside ? null : <span className={joinClasses('min-w-0 shrink break-words text-ink', label)}>{text}</span>}
      <span className="h-2 min-w-2 flex-1 rounded-full bg-inset" />
    </li>
  );
}

export function CategoryBars({ apps, subtitle }: { apps: AppUse[]; subtitle: string }) {
  const t = useT();
  const duration = useDuration();
  const rows = categoryRows(apps);
  return (
    <div className="flex h-full flex-col gap-3 rounded-card bg-raised p-5 shadow-[0_0_0_1px_var(--dc-border),var(--dc-shadow-sm)]" data-testid="categories">
      <div>
        <h2 className="text-sm font-semibold text-ink">{t('statsCategories')}</h2>
        <p className="text-xs text-ink-3">{subtitle}</p>
      </div>
      <div className="border-t border-dashed border-border" />
      {rows.length === 0 ? <EmptyState kind="rows" message={t('statsEmpty')} /> : (
        <ul className="flex flex-col gap-2">
          {rows.map((r, k) => (
            <CategoryRow key={r.id} text={`${t(categoryInfo(r.id).nameKey)}: ${duration(r.sec)}`} width={r.width} colour={BAR_COLOURS[k]!} />
          ))}
        </ul>
      )}
    </div>
  );
}
