// The view as the pages read it, from answers that lack parts or carry them in the wrong type,
// and the box that keeps a failing page inside the app shell.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { IntlProvider } from 'use-intl';
import { afterEach, describe, expect, test } from 'vitest';
import en from '../../messages/en.json';
import agentView from '../../../tests/fixtures/view.json';
import { readView } from '@/agent/read';
import { PageBoundary } from '@/app/shell/PageBoundary';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const GOOD = {
  paired: true, removed: false, child: { displayName: 'Mia' }, kind: 'CHILD', rulesOff: false, syncedAt: null,
  online: true, socket: true, rules: null, today: { date: '2026-03-18', usedSec: 60, apps: [] }, error: null,
  requests: [], viewers: [], protection: null, selfTest: null, loginItem: true, blocked: null, cannotSave: null, game: null,
  location: '', update: null, own: [],
};

describe('readView', () => {
  test('the view the agent writes (the fixture its own test checks) comes through unchanged', () => {
    expect(readView(agentView)).toEqual(agentView);
  });

  test('a whole view comes through unchanged, members it does not know included', () => {
    const game = {
      stars: { balance: 4, pending: 1, earnedTotal: 9, streak: 2, bestStreak: 3, todayEarned: 1 },
      badges: [], tasks: [], rewards: [], pendingTasks: [], pendingRedemptions: [], decidedRedemptions: [], recent: [],
      season: 'spring',
    };
    const view = { ...GOOD, game, keyring: 'LOCKED' };
    expect(readView(view)).toEqual(view);
  });

  // Part of the view as the service or an old agent may send it -> what the pages read.
  const cases: [string, Record<string, unknown>, (v: ReturnType<typeof readView>) => unknown, unknown][] = [
    ['stars as a number, lists missing', { game: { stars: 5 } }, (v) => v.game, {
      stars: { balance: 0, pending: 0, earnedTotal: 0, streak: 0, bestStreak: 0, todayEarned: 0 },
      badges: [], tasks: [], rewards: [], pendingTasks: [], pendingRedemptions: [], decidedRedemptions: [], recent: [],
    }],
    ['a balance as text, a list as an object', { game: { stars: { balance: '7' }, tasks: { id: 't1' } } },
      (v) => [v.game?.stars.balance, v.game?.tasks], [0, []]],
    ['list items that are no objects are dropped', { game: { rewards: [null, 3, { id: 'w1', title: 'Film', cost: 'x' }] } },
      (v) => v.game?.rewards, [{ id: 'w1', title: 'Film', icon: '', cost: 0, kind: '', minutes: null, active: false }]],
    ['a game that is a list is no game', { game: [1, 2] }, (v) => v.game, null],
    ['a badge without progress', { game: { badges: [{ code: 'first', earnedAt: 5 }] } }, (v) => v.game?.badges[0],
      { code: 'first', tier: '', title: '', description: '', earnedAt: null, progress: { have: 0, need: 0 } }],
    ['today missing', { today: undefined }, (v) => [typeof v.today.date, v.today.usedSec, v.today.apps], ['string', 0, []]],
    ['today with a bad date and text seconds', { today: { date: 'yesterday', usedSec: '60', apps: [{ id: 'a', sec: NaN }] } },
      (v) => [/^\d{4}-\d{2}-\d{2}$/.test(v.today.date), v.today.usedSec, v.today.apps], [true, 0, [{ id: 'a', label: '', sec: 0 }]]],
    ['requests as an object', { requests: { id: 'r1' } }, (v) => v.requests, null],
    ['a request without its fields', { requests: [{ id: 'r1', minutes: '15', target: 'x' }] }, (v) => v.requests,
      [{ id: 'r1', minutes: 0, reason: null, status: '', createdAt: '', approvedMinutes: undefined, target: undefined }]],
    ['rules with lists missing', { rules: { version: 3 } }, (v) => v.rules && [v.rules.limits, v.rules.schedules, v.rules.alwaysAllowed, v.rules.webFilter, v.rules.extraSec, v.rules.leftSec],
      [[], [], [], 'OFF', 0, null]],
    ['rules with wrong types', { rules: { limits: 'x', schedules: [{ days: 'mon', start: 9 }], webFilterCategories: [1, 'ADULT'], active: { reason: 'NAP' }, next: 'soon', dailyLimitSec: '3600' } },
      (v) => v.rules && [v.rules.limits, v.rules.schedules[0]?.days, v.rules.schedules[0]?.start, v.rules.webFilterCategories, v.rules.active, v.rules.next, v.rules.dailyLimitSec],
      [[], [], '', ['ADULT'], null, null, null]],
    ['rules as text', { rules: 'none' }, (v) => v.rules, null],
    ['paired and removed as text', { paired: 'yes', removed: 1 }, (v) => [v.paired, v.removed], [false, false]],
    ['a block without its reason', { blocked: { label: 'Minecraft' } }, (v) => v.blocked, null],
    ['an error without its code', { error: { status: 500 } }, (v) => v.error, null],
    ['a file that cannot be saved', { cannotSave: { file: 'usage.json', error: 'No space left on device' } }, (v) => v.cannotSave,
      { file: 'usage.json', error: 'No space left on device' }],
    ['a file that cannot be saved, without its name', { cannotSave: { error: 'x' } }, (v) => v.cannotSave, null],
    ['own blocks and viewers of the wrong kind', { own: 'none', viewers: [1, 'Anna'] }, (v) => [v.own, v.viewers], [[], ['Anna']]],
  ];
  test.each(cases)('%s', (_, part, pick, expected) => {
    expect(pick(readView({ ...GOOD, ...part }))).toEqual(expected);
  });

  test('no view at all reads as an unpaired one', () => {
    for (const raw of [null, undefined, 'x', 7, []]) {
      const v = readView(raw);
      expect([v.paired, v.removed, v.rules, v.game, v.own]).toEqual([false, false, null, null, []]);
    }
  });
});

describe('PageBoundary', () => {
  let cleanup: (() => void) | null = null;
  afterEach(() => {
    cleanup?.();
    cleanup = null;
  });

  test('a page that throws shows the notice with "Try again"; trying again or another page draws afresh', async () => {
    let broken = true;
    function Fragile({ name }: { name: string }) {
      if (broken) throw new Error('no stars');
      return <p>{name}</p>;
    }
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const draw = (path: string) => act(async () => {
      root.render(
        <IntlProvider locale="en-US" messages={en} timeZone="UTC" onError={() => undefined}>
          <nav>sidebar</nav>
          <PageBoundary resetKey={path}><Fragile name={path} /></PageBoundary>
        </IntlProvider>,
      );
    });
    cleanup = () => {
      act(() => root.unmount());
      host.remove();
    };
    const logged = console.error;
    console.error = () => undefined; // the runtime reports the caught error
    try {
      await draw('/stars');
      expect(host.textContent).toBe('sidebarSomething went wrong. Try again.Try again');
      await draw('/stars'); // a new view on the same page: the notice stays
      expect(host.querySelector('[role=alert]')).not.toBeNull();
      broken = false;
      await act(async () => host.querySelector('button')!.click());
      expect(host.textContent).toBe('sidebar/stars');
      broken = true;
      await draw('/stars?x');
      expect(host.querySelector('[role=alert]')).not.toBeNull();
      broken = false;
      await draw('/pair'); // another page starts afresh, without a retry
      expect(host.textContent).toBe('sidebar/pair');
    } finally {
      console.error = logged;
    }
  });
});
