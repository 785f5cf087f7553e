// The family's task-and-reward game: stars, streak, tasks, rewards and badges.

import { useState, type ReactNode } from 'react';
import { createLazyRoute } from '@tanstack/react-router';
import {
  Bed, Bike, BookOpen, BrushCleaning, Check, Clapperboard, Clock, Dog, Flame, Gamepad2, Gift, Heart, IceCreamCone,
  Music, Palette, Pizza, Smile, Star, TreeDeciduous, Trees, Undo2, Utensils, Volleyball, X, type LucideIcon,
} from 'lucide-react';
import { gameAction, useAgent } from '@/agent/client';
import type { Badge, Game, Redemption, Reward, Task } from '@/agent/types';
import { errorMessage } from '@/errors/errors';
import { useDuration } from '@/format/format';
import { hasMessage, useT } from '@/i18n/locale';
import { Button, Card, IconButton, Notice, Page, PageHeader, Pill, ProgressBar, Section, joinClasses } from '@/kit';
import { BadgeImage } from './BadgeImage';

export const GAME_ICONS: Record<string, LucideIcon> = {
  star: Star, book: BookOpen, broom: BrushCleaning, bed: Bed, tooth: Smile, dog: Dog, plate: Utensils, bike: Bike,
  ball: Volleyball, music: Music, paint: Palette, tree: TreeDeciduous, gift: Gift, game: Gamepad2, movie: Clapperboard,
  pizza: Pizza, ice: IceCreamCone, park: Trees, clock: Clock, heart: Heart,
};

function GameIcon({ icon }: { icon: string }) {
  const Glyph = Object.hasOwn(GAME_ICONS, icon) ? GAME_ICONS[icon]! : Star;
  return (
    <span aria-hidden="true" className="inline-flex size-10 shrink-0 items-center justify-center rounded-lg bg-lavender text-ink">
      <Glyph size={20} />
    </span>
  );
}

function StarCount({ n, plus = false }: { n: number; plus?: boolean }) {
  return (
    <span className="inline-flex items-center gap-0.5 font-semibold text-ink-2 tabular-nums">
      {plus ? '+' : null}
      <Star size={14} aria-hidden="true" className="fill-sun text-sun" />
      {n}
    </span>
  );
}

function GameRow({ icon, title, sub, below, trailing }: { icon: string; title: string; sub: ReactNode; below?: ReactNode; trailing: ReactNode }) {
  return (
    <li className="flex flex-wrap items-center gap-x-3 gap-y-1 px-4 py-3">
      <GameIcon icon={icon} />
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold text-ink" title={title}>{title}</p>
        <p className="flex flex-wrap items-center gap-1 text-xs text-ink-3">{sub}</p>
      </div>
      <div className="flex shrink-0 items-center gap-2">{trailing}</div>
      {below ? <p className="w-full text-xs text-warning">{below}</p> : null}
    </li>
  );
}

interface Actions { busy: string | null; run: (action: 'done' | 'undo' | 'redeem' | 'cancel', id: string) => void }

function TaskRow({ task, act }: { task: Task; act: Actions }) {
  const t = useT();
  const status = task.entry?.status;
  let trailing: ReactNode;
  if (status === 'APPROVED') {
    trailing = <Pill tone="success" icon={<Check size={12} aria-hidden="true" />}>{t('taskApproved')}</Pill>;
  } else if (status === 'DONE') {
    trailing = (
      <>
        <Pill tone="sun">{t('taskWaiting')}</Pill>
        <IconButton label={t('taskUndo')} size="sm" disabled={act.busy === task.entry!.id} onClick={() => act.run('undo', task.entry!.id)}>
          <Undo2 size={14} aria-hidden="true" />
        </IconButton>
      </>
    );
  } else {
    trailing = (
      <Button
        variant="primary"
        size="sm"
        icon={<Check size={14} aria-hidden="true" />}
        busy={act.busy === task.id}
        aria-label={`${t('taskDone')}: ${task.title}`}
        onClick={() => act.run('done', task.id)}
      >
        {t('taskDone')}
      </Button>
    );
  }
  return (
    <GameRow
      icon={task.icon}
      title={task.title}
      sub={<><StarCount n={task.stars} plus />{hasMessage(`repeat_${task.repeat}`) ? <> · {t(`repeat_${task.repeat}`)}</> : null}</>}
      below={status === 'REJECTED' ? t('taskAgain') : undefined}
      trailing={trailing}
    />
  );
}

function RewardRow({ reward, balance, act }: { reward: Reward; balance: number; act: Actions }) {
  const t = useT();
  const duration = useDuration();
  const missing = reward.cost - balance;
  return (
    <GameRow
      icon={reward.icon}
      title={reward.title}
      sub={<>
        <StarCount n={reward.cost} />
        {reward.kind === 'TIME' && reward.minutes ? <> · {t('rewardTime', { time: duration(reward.minutes * 60) })}</> : null}
      </>}
      trailing={missing > 0 ? (
        <Button size="sm" disabled>{t('rewardMore', { n: missing })}</Button>
      ) : (
        <Button
          variant="primary"
          size="sm"
          icon={<Gift size={14} aria-hidden="true" />}
          busy={act.busy === reward.id}
          aria-label={`${t('rewardAsk')}: ${reward.title}`}
          onClick={() => act.run('redeem', reward.id)}
        >
          {t('rewardAsk')}
        </Button>
      )}
    />
  );
}

function PendingRow({ item, act }: { item: Redemption; act: Actions }) {
  const t = useT();
  return (
    <GameRow
      icon={item.icon}
      title={item.title}
      sub={<StarCount n={item.cost} />}
      trailing={<>
        <Pill tone="sun">{t('taskWaiting')}</Pill>
        <IconButton label={t('askedCancel')} size="sm" disabled={act.busy === item.id} onClick={() => act.run('cancel', item.id)}>
          <X size={14} aria-hidden="true" />
        </IconButton>
      </>}
    />
  );
}

function BadgeTile({ badge }: { badge: Badge }) {
  const t = useT();
  const earned = Boolean(badge.earnedAt);
  const { have, need } = badge.progress;
  return (
    <Card className="flex h-full flex-col items-center gap-2 p-4 text-center" style={earned ? undefined : { background: 'var(--dc-panel)' }}>
      <BadgeImage badge={badge} size={72} />
      <p className={joinClasses('text-sm font-semibold', earned ? 'text-ink' : 'text-ink-2')}>{badge.title}</p>
      <p className="text-xs text-ink-3">{badge.description}</p>
      <div className="mt-auto flex w-full items-center justify-center gap-2 pt-1">
        {earned ? (hasMessage(`tier_${badge.tier}`) ? <Pill tone="sun">{t(`tier_${badge.tier}`)}</Pill> : null) : (
          <>
            <ProgressBar tone="sun" label={badge.title} value={need === 0 ? 0 : have / need} className="flex-1" />
            <span className="shrink-0 text-2xs text-ink-3 tabular-nums">{t('badgeProgress', { have, need })}</span>
          </>
        )}
      </div>
    </Card>
  );
}

function Cards({ game }: { game: Game }) {
  const t = useT();
  const s = game.stars;
  return (
    <div className="grid gap-4 @c640:grid-cols-2">
      <Card className="flex items-center gap-4 p-5" style={{ background: 'var(--dc-cream)' }} data-testid="stars-balance">
        <Star size={56} aria-hidden="true" className="shrink-0 fill-sun text-sun" />
        <div className="min-w-0">
          <div className="flex flex-wrap items-center gap-2">
            <span className="text-4xl font-bold tracking-tight text-ink tabular-nums">{s.balance}</span>
            {s.todayEarned > 0 ? <Pill tone="success">{t('starsToday', { n: s.todayEarned })}</Pill> : null}
          </div>
          <p className="text-sm text-ink-2">{t('starsToSpend')}</p>
          {s.pending > 0 ? <p className="mt-1 text-xs text-ink-3">{t('starsPending', { n: s.pending })}</p> : null}
        </div>
      </Card>
      <Card className="flex items-center gap-4 p-5" data-testid="streak">
        <span
          aria-hidden="true"
          data-lit={s.streak > 0 ? 'true' : 'false'}
          className={joinClasses('inline-flex size-14 shrink-0 items-center justify-center rounded-full', s.streak > 0 ? 'bg-sun-soft text-sun' : 'bg-inset text-ink-4')}
        >
          <Flame size={32} className={s.streak > 0 ? 'fill-sun-soft' : undefined} />
        </span>
        <div className="min-w-0">
          <p className="text-md font-semibold text-ink">{t('streak', { n: s.streak })}</p>
          {s.bestStreak > 0 ? <p className="text-xs text-ink-2">{t('streakBest', { n: s.bestStreak })}</p> : null}
          <p className="mt-1 text-xs text-ink-3">{t('streakLead')}</p>
        </div>
      </Card>
    </div>
  );
}

export function StarsPage() {
  const t = useT();
  const view = useAgent();
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const game = view.game;
  if (!game) return null;

  const act: Actions = {
    busy,
    run(action, id) {
      setBusy(id);
      setError(null);
      gameAction(action, id).then(
        () => setBusy(null),
        (e: unknown) => {
          setError(errorMessage(t, e));
          setBusy(null);
        },
      );
    },
  };

  return (
    <Page>
      <PageHeader title={t('starsTitle')} subtitle={t('starsLead')} />
      {error ? <Notice tone="warning" className="mb-6">{error}</Notice> : null}
      <Cards game={game} />
      <div className="mt-8 grid items-start gap-x-4 gap-y-8 @c720:grid-cols-2">
        <div><Section title={t('tasksTitle')}>
          <Card>
            {game.tasks.length === 0 ? <p className="p-5 text-sm text-ink-3">{t('tasksEmpty')}</p> : (
              <ul aria-label={t('tasksTitle')} className="divide-y divide-hairline">
                {game.tasks.map((task) => <TaskRow key={task.id} task={task} act={act} />)}
              </ul>
            )}
          </Card>
        </Section></div>
        <div><Section title={t('rewardsTitle')}>
          <Card>
            {game.rewards.length === 0 ? <p className="p-5 text-sm text-ink-3">{t('rewardsEmpty')}</p> : (
              <ul aria-label={t('rewardsTitle')} className="divide-y divide-hairline">
                {game.rewards.map((r) => <RewardRow key={r.id} reward={r} balance={game.stars.balance} act={act} />)}
              </ul>
            )}
          </Card>
          {game.pendingRedemptions.length > 0 ? (
            <Card className="mt-4">
              <h3 className="px-4 pt-4 text-sm font-semibold text-ink">{t('askedTitle')}</h3>
              <ul aria-label={t('askedTitle')} className="divide-y divide-hairline">
                {game.pendingRedemptions.map((p) => <PendingRow key={p.id} item={p} act={act} />)}
              </ul>
            </Card>
          ) : null}
        </Section></div>
      </div>
      <Section title={t('badgesTitle')}>
        <ul aria-label={t('badgesTitle')} className="grid grid-cols-2 gap-3 @c480:grid-cols-3 @c720:grid-cols-4">
          {game.badges.map((b) => <li key={b.code}><BadgeTile badge={b} /></li>)}
        </ul>
      </Section>
    </Page>
  );
}

export const Route = createLazyRoute('/stars')({ component: StarsPage });
