// The child's own focus blocks: the active ones with a button to end each, and a form to
// put chosen apps, or every app, away for a while.

import { useEffect, useMemo, useState } from 'react';
import { createLazyRoute } from '@tanstack/react-router';
import { useLocale } from 'use-intl';
import { Check, Lock, Search, Target, X } from 'lucide-react';
import { addOwnBlock, removeOwnBlock, useAgent } from '@/agent/client';
import type { OwnBlock } from '@/agent/types';
import { errorMessage } from '@/errors/errors';
import { useClockTime, useDuration } from '@/format/format';
import { useT } from '@/i18n/locale';
import { Button, Card, IconButton, Notice, Page, PageHeader, Pill, SegmentedControl, Section, Toggle, joinClasses } from '@/kit';
import { AppIcon } from '@/usage/AppIcon';
import { APP_CATEGORIES, categorize } from '@/usage/categories';
import { useHistory } from '@/usage/history';

type Mode = 'apps' | 'all';
type Length = '15' | '30' | '60' | '120' | 'open';
interface Candidate { id: string; label: string }

/** Candidates whose label or id contains the trimmed search text, without regard to case. */
export function matchesSearch(app: Candidate, search: string): boolean {
  const needle = search.trim().toLowerCase();
  return app.label.toLowerCase().includes(needle) || app.id.toLowerCase().includes(needle);
}

/** "Select all" or "Clear" of a category: acts on all its candidates, hidden ones included. */
export function toggleAll(picked: readonly string[], ids: readonly string[]): string[] {
  if (ids.every((id) => picked.includes(id))) return picked.filter((id) => !ids.includes(id));
  return [...picked, ...ids.filter((id) => !picked.includes(id))];
}

function useNowEvery(ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [ms]);
  return now;
}

function OwnBlockRow({ block, onError }: { block: OwnBlock; onError: (message: string | null) => void }) {
  const t = useT();
  const duration = useDuration();
  const clock = useClockTime();
  const now = useNowEvery(15_000);
  const [busy, setBusy] = useState(false);
  const until = block.until ? Date.parse(block.until) : null;
  const left = until === null ? null : Math.max(0, (until - now) / 1000);
  const total = until === null ? null : (until - Date.parse(block.since)) / 1000;
  const all = block.id === '*';

  const end = async () => {
    onError(null);
    setBusy(true);
    try {
      await removeOwnBlock(block.id);
    } catch (e) {
      onError(errorMessage(t, e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <li className="flex items-center gap-3 px-4 py-3" data-testid="own-row">
      {all ? (
        <span aria-hidden="true" className="inline-flex size-9 shrink-0 items-center justify-center rounded-[22%] bg-accent-soft text-on-soft">
          {block.locked ? <Lock size={18} /> : <Target size={18} />}
        </span>
      ) : <AppIcon id={block.id} label={block.label} size={36} />}
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate text-sm font-semibold text-ink">{all ? t('focusAllShort') : block.label}</span>
          {block.locked ? <Pill tone="sun">{t('focusLocked')}</Pill> : null}
        </div>
        <p className="truncate text-xs text-ink-3">
          {block.until && left !== null ? t('focusUntil', { time: clock(block.until), left: duration(left) }) : t('focusUntilEnded')}
        </p>
        {left !== null && total !== null ? (
          <div className="mt-1.5 h-1 overflow-hidden rounded-full bg-inset" data-testid="own-elapsed">
            <div className="h-full rounded-full bg-accent" style={{ width: `${(total > 0 ? Math.min(1, Math.max(0, 1 - left / total)) : 1) * 100}%` }} />
          </div>
        ) : null}
      </div>
      <Button
        size="sm"
        busy={busy}
        disabled={block.locked}
        title={block.locked ? t('focusLockedHelp') : undefined}
        onClick={() => void end()}
      >
        {t('focusEnd')}
      </Button>
    </li>
  );
}

function AppChoice({ app, on, toggle }: { app: Candidate; on: boolean; toggle: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={toggle}
      className={joinClasses(
        'inline-flex h-9 max-w-full items-center gap-2 rounded-control px-2 text-sm font-semibold transition-colors',
        on ? 'bg-accent-soft text-on-soft shadow-[inset_0_0_0_1.5px_var(--dc-accent)]' : 'bg-raised text-ink shadow-[inset_0_0_0_1px_var(--dc-border)] hover:bg-hover',
      )}
    >
      <AppIcon id={app.id} label={app.label} size={22} />
      <span className="truncate">{app.label}</span>
      {on ? <Check size={14} aria-hidden="true" /> : null}
    </button>
  );
}

export function FocusPage() {
  const t = useT();
  const locale = useLocale();
  const view = useAgent();
  const duration = useDuration();
  const { history } = useHistory();
  const [mode, setMode] = useState<Mode>('apps');
  const [picked, setPicked] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [length, setLength] = useState<Length>('30');
  const [lock, setLock] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const own = view.own;
  const candidates = useMemo(
    () => (history?.apps ?? []).filter((a) => !own.some((b) => b.id === a.id)),
    [history, own],
  );
  const minutes = length === 'open' ? null : Number(length);
  const locked = lock && minutes !== null;
  const canStart = mode === 'all' ? !own.some((b) => b.id === '*') : picked.length > 0;
  const labelOf = (id: string) => candidates.find((c) => c.id === id)?.label ?? id;
  const shown = search.trim() === '' ? candidates : candidates.filter((c) => matchesSearch(c, search));

  const start = async () => {
    setBusy(true);
    setError(null);
    try {
      if (mode === 'all') {
        await addOwnBlock('*', '*', minutes, locked);
      } else {
        for (const id of picked) await addOwnBlock(id, labelOf(id), minutes, locked);
      }
      setPicked([]);
    } catch (e) {
      setError(errorMessage(t, e));
    } finally {
      setBusy(false);
    }
  };

  const what = mode === 'all' ? t('focusAllShort') : picked.map(labelOf).join(', ');
  const time = minutes === null ? t('focusOpen').toLocaleLowerCase(locale) : duration(minutes * 60);

  return (
    <Page style={{ maxWidth: 880 }}>
      <PageHeader title={t('focusTitle')} subtitle={t('focusLead')} />
      {error ? <Notice tone="danger" className="mb-6">{error}</Notice> : null}
      {own.length > 0 ? (
        <Section title={t('focusActive')}>
          <Card>
            <ul className="divide-y divide-hairline">
              {own.map((b) => <OwnBlockRow key={b.id} block={b} onError={setError} />)}
            </ul>
          </Card>
        </Section>
      ) : null}
      <Section title={t('focusNew')}>
        <Card>
          <div className="flex flex-col gap-5 p-5">
            <div className="flex flex-col gap-2">
              <span className="text-sm font-semibold text-ink">{t('focusWhat')}</span>
              <SegmentedControl<Mode>
                label={t('focusWhat')}
                value={mode}
                onChange={setMode}
                options={[{ value: 'apps', label: t('focusChosen') }, { value: 'all', label: t('focusAll') }]}
              />
            </div>
            {mode === 'apps' ? (
              candidates.length === 0 ? (
                <p className="text-sm text-ink-3">{history ? t('focusNoApps') : t('loading')}</p>
              ) : (
                <div role="group" aria-label={t('focusChosen')} className="flex flex-col gap-3">
                  {candidates.length >= 6 ? (
                    <div className="relative">
                      <Search size={16} aria-hidden="true" className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-ink-3" />
                      <input
                        type="search"
                        value={search}
                        onChange={(e) => setSearch(e.target.value)}
                        placeholder={t('focusSearch')}
                        aria-label={t('focusSearch')}
                        className="h-9 w-full rounded-control bg-input pr-10 pl-9 text-sm text-ink outline-none shadow-[inset_0_0_0_1px_var(--dc-border)] placeholder:text-ink-4 focus:shadow-[inset_0_0_0_2px_var(--dc-focus)] [&::-webkit-search-cancel-button]:hidden"
                      />
                      {search !== '' ? (
                        <IconButton label={t('catClear')} size="sm" className="absolute top-1 right-1" onClick={() => setSearch('')}>
                          <X size={14} aria-hidden="true" />
                        </IconButton>
                      ) : null}
                    </div>
                  ) : null}
                  <div className="grid gap-3 @c640:grid-cols-2">
                    {APP_CATEGORIES.map((cat) => {
                      const inCategory = candidates.filter((c) => categorize(c.id, c.label) === cat.id);
                      const visible = shown.filter((c) => categorize(c.id, c.label) === cat.id);
                      if (visible.length === 0) return null;
                      const Glyph = cat.icon;
                      const allOn = visible.every((c) => picked.includes(c.id));
                      return (
                        <div key={cat.id} className="flex flex-col gap-2 rounded-lg bg-panel/60 p-3 shadow-[inset_0_0_0_1px_var(--dc-hairline)]" data-category={cat.id}>
                          <div className="flex items-center gap-2">
                            <span aria-hidden="true" className={joinClasses('inline-flex size-6 items-center justify-center rounded-md', cat.tint)}>
                              <Glyph size={14} />
                            </span>
                            <h3 className="min-w-0 flex-1 truncate text-sm font-semibold text-ink">
                              {t(cat.nameKey)} ({visible.length})
                            </h3>
                            {visible.length > 1 ? (
                              <Button variant="ghost" size="sm" onClick={() => setPicked((p) => toggleAll(p, inCategory.map((c) => c.id)))}>
                                {allOn ? t('catClear') : t('catSelectAll')}
                              </Button>
                            ) : null}
                          </div>
                          <div className="flex flex-wrap gap-2">
                            {visible.map((app) => {
                              const on = picked.includes(app.id);
                              return (
                                <AppChoice
                                  key={app.id}
                                  app={app}
                                  on={on}
                                  toggle={() => setPicked((p) => (on ? p.filter((id) => id !== app.id) : [...p, app.id]))}
                                />
                              );
                            })}
                          </div>
                        </div>
                      );
                    })}
                  </div>
                </div>
              )
            ) : (
              <p className="text-sm text-ink-2">{t('focusAllLead')}</p>
            )}
            <div className="flex flex-col gap-2">
              <span className="text-sm font-semibold text-ink">{t('focusFor')}</span>
              <div className="overflow-x-auto">
                <SegmentedControl<Length>
                  label={t('focusFor')}
                  value={length}
                  onChange={(v) => {
                    setLength(v);
                    if (v === 'open') setLock(false);
                  }}
                  options={[
                    ...(['15', '30', '60', '120'] as const).map((v) => ({ value: v, label: duration(Number(v) * 60) })),
                    { value: 'open' as const, label: t('focusOpen') },
                  ]}
                />
              </div>
            </div>
            <div className="flex items-center gap-3">
              <span aria-hidden="true" className="inline-flex size-8 shrink-0 items-center justify-center rounded-md bg-inset text-ink-2">
                <Lock size={16} />
              </span>
              <div className="min-w-0 flex-1">
                <p className="text-sm font-semibold text-ink">{t('focusLock')}</p>
                <p className="text-xs text-ink-3">{minutes === null ? t('focusLockNeedsTime') : t('focusLockLead')}</p>
              </div>
              <Toggle label={t('focusLock')} checked={locked} disabled={minutes === null} onChange={setLock} />
            </div>
          </div>
          <div className="flex flex-wrap items-center gap-3 border-t border-hairline bg-panel/50 px-5 py-4">
            <p className="min-w-0 flex-1 text-sm text-ink-2" data-testid="focus-summary">
              {canStart ? t('focusSummary', { what, time }) : t('focusPick')}
            </p>
            <Button
              variant="primary"
              size="lg"
              icon={<Target size={16} aria-hidden="true" />}
              disabled={!canStart}
              busy={busy}
              onClick={() => void start()}
            >
              {t('focusStart')}
            </Button>
          </div>
        </Card>
        <p className="mt-3 text-xs text-ink-3">{t('focusNever')}</p>
      </Section>
    </Page>
  );
}

export const Route = createLazyRoute('/focus')({ component: FocusPage });
