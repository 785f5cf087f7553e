import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import * as preview from '@/agent/preview';

function at(search: string) {
  window.history.replaceState(null, '', `/${search}`);
  preview.reset();
}

/** Runs a command through the preview's delay; a refusal comes back as the parsed error. */
async function run(command: string, args: Record<string, unknown> = {}) {
  const p = preview.run(command, args).then(
    (view) => ({ view, error: null as null | { status: number; key: string } }),
    (text: string) => ({ view: null, error: JSON.parse(text) as { status: number; key: string; code: string } }),
  );
  await vi.advanceTimersByTimeAsync(2000);
  return p;
}

beforeEach(() => {
  vi.useFakeTimers();
  at('');
});
afterEach(() => {
  vi.useRealTimers();
  at('');
});

describe('sample views', () => {
  test('no parameters: an ordinary paired child', () => {
    const v = preview.view();
    expect(v.paired).toBe(true);
    expect(v.kind).toBe('CHILD');
    expect(v.rules?.dailyLimitSec).toBe(7200);
    expect(v.rules?.leftSec).toBe(4500);
    expect(v.rules?.limits).toHaveLength(2);
    expect(v.requests?.map((r) => r.status)).toEqual(['PENDING', 'APPROVED']);
    expect(v.game?.tasks).toHaveLength(5);
    expect(v.game?.rewards).toHaveLength(4);
    expect(v.blocked).toBeNull();
    expect(v.today.usedSec).toBe(3555);
  });

  test('unpaired', () => {
    at('?state=unpaired');
    const v = preview.view();
    expect(v).toMatchObject({
      paired: false, removed: false, child: null, kind: null, rules: null, requests: null, protection: null,
      selfTest: null, game: null, viewers: [], location: '', loginItem: false,
    });
    expect(v.today.usedSec).toBe(3555);
    expect(v.today.apps).toEqual([]);
  });

  test.each([
    ['?state=limit', { active: { reason: 'DAILY_LIMIT' }, leftSec: 0 }],
    ['?state=nolimit', { dailyLimitSec: null, leftSec: null }],
    ['?state=pause', { active: { reason: 'PAUSE' } }],
    ['?state=school', { active: { reason: 'SCHEDULE', kind: 'SCHOOL', name: 'School' } }],
  ])('%s', (search, rules) => {
    at(search);
    expect(preview.view().rules).toMatchObject(rules);
  });

  test.each([
    ['app', { reason: 'APP_LIMIT', label: 'Minecraft' }],
    ['off', { reason: 'APP_BLOCKED', label: 'Minecraft' }],
    ['daily', { reason: 'DAILY_LIMIT' }],
    ['own', { reason: 'OWN', label: 'Minecraft', locked: true }],
    ['nonsense', { reason: 'APP_LIMIT', label: 'Minecraft' }],
  ])('blocked with why=%s', (why, reason) => {
    at(`?state=blocked&why=${why}`);
    expect(preview.view().blocked?.why).toMatchObject(reason);
  });

  test('offline carries a network error and an old sync time', () => {
    at('?state=offline');
    const v = preview.view();
    expect(v.error).toEqual({ code: 'engine', status: 0, key: 'network' });
    expect(v.online).toBe(false);
    expect(Date.now() - Date.parse(v.syncedAt!)).toBe(3 * 3_600_000);
  });
});

describe('commands', () => {
  test.each([
    ['abc1234', 0],
    [preview.PREVIEW_REFUSED_CODE, 406],
    [preview.PREVIEW_REFUSED_CODE.toLowerCase().replace(/(....)/, '$1-'), 406],
  ])('pairing with %s fails with status %d', async (code, status) => {
    at('?state=unpaired');
    const { error } = await run('agent_pair', { code });
    expect(error).toMatchObject({ code: 'engine', status, key: 'pairing.code.invalid' });
  });

  test('any other 8-character code pairs, typed in lower case with spaces', async () => {
    at('?state=unpaired');
    const { view } = await run('agent_pair', { code: 'k7qp 2m9x', captchaToken: 't' });
    expect(view).toMatchObject({ paired: true, requests: [], selfTest: null });
    expect(view?.viewers).toHaveLength(1);
  });

  test('marking a task done waits 2.5 s for approval, then stars and badges are added', async () => {
    const pushed: unknown[] = [];
    preview.setPush((v) => pushed.push(v));
    const { view } = await run('agent_game', { action: 'done', id: 't3' });
    expect(view?.game?.tasks.find((t) => t.id === 't3')?.entry?.status).toBe('DONE');
    expect(view?.game?.pendingTasks[0]?.taskId).toBe('t3');
    await vi.advanceTimersByTimeAsync(2500);
    const g = preview.view().game!;
    expect(pushed).toHaveLength(1);
    expect(g.stars).toMatchObject({ balance: 67, earnedTotal: 121, todayEarned: 30 });
    expect(g.badges.find((b) => b.code === 'tasks_10')).toMatchObject({ progress: { have: 10, need: 10 } });
    expect(g.badges.find((b) => b.code === 'tasks_10')?.earnedAt).toBeTruthy();
    expect(g.badges.find((b) => b.code === 'stars_100')?.earnedAt).toBeTruthy();
    expect(g.badges.find((b) => b.code === 'stars_500')?.progress).toEqual({ have: 121, need: 500 });
    expect(g.recent[0]).toMatchObject({ delta: 5, reason: 'TASK', title: 'Feed Bruno' });
    expect(g.tasks.find((t) => t.id === 't3')?.entry?.status).toBe('APPROVED');
  });

  test('a task already done or waiting cannot be marked again', async () => {
    expect((await run('agent_game', { action: 'done', id: 't1' })).error).toMatchObject({ status: 422, key: 'task.already.done' });
    expect((await run('agent_game', { action: 'done', id: 'nope' })).error).toMatchObject({ status: 404, key: 'task.not.found' });
    expect((await run('agent_game', { action: 'jump', id: 't1' })).error).toMatchObject({ status: 0, key: 'game.invalid' });
  });

  test('three pending requests refuse a fourth', async () => {
    expect((await run('agent_request', { minutes: 4, reason: null })).error).toMatchObject({ status: 0, key: 'request.minutes.invalid' });
    await run('agent_request', { minutes: 15, reason: null });
    const { view } = await run('agent_request', { minutes: 30, reason: 'x' });
    expect(view?.requests?.filter((r) => r.status === 'PENDING')).toHaveLength(3);
    expect(view?.requests?.[0]).toMatchObject({ minutes: 30, reason: 'x', status: 'PENDING' });
    expect((await run('agent_request', { minutes: 30, reason: null })).error).toMatchObject({ status: 422, key: 'request.limit' });
  });

  test('the balance is checked before the number of pending redemptions', async () => {
    await run('agent_game', { action: 'redeem', id: 'w2' });
    const second = await run('agent_game', { action: 'redeem', id: 'w2' });
    expect(second.view?.game?.stars.balance).toBe(2);
    expect(second.view?.game?.pendingRedemptions).toHaveLength(3);
    expect((await run('agent_game', { action: 'redeem', id: 'w1' })).error).toMatchObject({ status: 422, key: 'reward.stars.insufficient' });
    const cancelled = await run('agent_game', { action: 'cancel', id: 'd1' });
    expect(cancelled.view?.game?.stars.balance).toBe(22);
    expect(cancelled.view?.game?.decidedRedemptions[0]).toMatchObject({ id: 'd1', status: 'CANCELLED' });
  });

  test('own blocks: minutes rules and locks', async () => {
    expect((await run('agent_own_add', { id: 'a', label: 'A', minutes: null, locked: true })).error).toMatchObject({ key: 'own.minutes.invalid' });
    expect((await run('agent_own_add', { id: 'a', label: 'A', minutes: 1441, locked: false })).error).toMatchObject({ key: 'own.minutes.invalid' });
    const { view } = await run('agent_own_add', { id: '*', label: 'Every app', minutes: 30, locked: true });
    expect(view?.own).toEqual([expect.objectContaining({ id: '*', label: '*', locked: true })]);
    expect((await run('agent_own_remove', { id: '*' })).error).toMatchObject({ status: 0, key: 'own.locked' });
    expect((await run('agent_own_add', { id: '*', label: 'x', minutes: 5, locked: false })).error).toMatchObject({ key: 'own.locked' });
  });

  test('switching rules off and on again on a self device restores the sample', async () => {
    expect((await run('agent_rules_here', { on: false })).error).toMatchObject({ key: 'rules.here.invalid' });
    at('?state=self');
    const original = preview.view();
    const off = (await run('agent_rules_here', { on: false })).view!;
    expect(off.rulesOff).toBe(true);
    expect(off.rules).toMatchObject({ active: null, next: null, leftSec: null, webFilter: 'OFF', webFilterCategories: [] });
    expect(off.protection?.find((p) => p.key === 'WEB_FILTER')).toMatchObject({ state: 'OFF', detail: 'Turned off on this computer by its owner.' });
    expect(off.protection?.find((p) => p.key === 'BACKGROUND')?.state).toBe('ACTIVE');
    const on = (await run('agent_rules_here', { on: true })).view!;
    expect(on.rulesOff).toBe(false);
    expect(on.rules?.webFilter).toBe(original.rules?.webFilter);
    expect(on.protection).toEqual(original.protection);
  });

  test('self-test fails with the quit reason when asked to', async () => {
    at('?selftest=fail');
    const { view } = await run('agent_self_test');
    expect(view?.selfTest).toMatchObject({ passed: false, reason: 'quit' });
  });

  test('an unknown command fails with the key unknown', async () => {
    expect((await run('agent_dance')).error).toMatchObject({ status: 0, key: 'unknown' });
  });
});

describe('history', () => {
  test('92 days, oldest first, today last with the view\'s apps', () => {
    const now = new Date(2026, 2, 14, 18, 30);
    const h = preview.history(now);
    expect(h.days).toHaveLength(92);
    expect(h.days[91]!.date).toBe('2026-03-14');
    expect(h.days[0]!.date).toBe(preview.localDateKey(new Date(2026, 2, 14 - 91)));
    expect(h.apps.map((a) => a.label)).toEqual(['Minecraft', 'YouTube', 'Pages', 'Safari', 'Scratch', 'Music', 'Roblox']);
    for (const d of h.days.slice(0, 91)) {
      expect(d.hours).toHaveLength(24);
      expect(d.hours.slice(0, 8).every((s) => s === 0)).toBe(true);
      expect(d.totalSec).toBe(d.apps.reduce((s, a) => s + a.sec, 0));
      expect(d.apps.every((a) => a.sec > 60)).toBe(true);
    }
    const today = h.days[91]!;
    expect(today.totalSec).toBe(3555);
    expect(today.hours.filter((s) => s > 0)).toHaveLength(4);
    expect(today.hours[18]).toBe(Math.round(3555 / 4));
  });
});
