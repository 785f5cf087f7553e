// The decisions of the app shell, the update notices, the celebration, the tour, the home
// page, the block texts and the pairing page, apart from drawing.
import { describe, expect, test } from 'vitest';
import { avatarLetter, breadcrumbKey, navEntries, serviceWarningKey, shellMode, timeLeft, webFilterKey } from '@/app/shell/logic';
import { bannerShown, recommendedBuild, updateAddress } from '@/app/notices/updates';
import { newlyEarned } from '@/app/notices/celebration';
import { cardPosition, highlightBox, tourSteps } from '@/app/welcome/tour';
import { compareWithWeek, focusSummary, limitValue, requestText, requestTone, signedPercent, timeCardCase } from '@/pages/home/logic';
import { blockEnd, blockPose, blockTitle, canAskForTime, setByParents } from '@/pages/block/texts';
import { isCompleteCode, selfTestReasonKey } from '@/pages/pair';
import { slotOf } from '@/pages/pair/CaptchaWidget';
import { historyByDate } from '@/usage/history';
import type { View } from '@/agent/types';

type Rules = NonNullable<View['rules']>;
const RULES: Rules = {
  version: 1, updatedAt: null, updatedBy: null, timezone: 'UTC', dailyLimitSec: 7200, limits: [], schedules: [],
  alwaysAllowed: [], webFilter: 'OFF', webFilterCategories: [], active: null, free: null, next: null, leftSec: 3600, extraSec: 0,
};
const rules = (more: Partial<Rules> = {}): Rules => ({ ...RULES, ...more });

describe('the app shell', () => {
  test.each([
    [{ kind: 'CHILD', game: null }, ['/', '/focus']],
    [{ kind: 'CHILD', game: {} }, ['/', '/focus', '/stars']],
    [{ kind: 'SELF', game: null }, ['/', '/stats', '/focus', '/rules']],
    [{ kind: null, game: {} }, ['/', '/focus', '/stars']],
  ])('navigation for %j', (view, paths) => {
    expect(navEntries(view as never).map((e) => e.path)).toEqual(paths);
  });

  test.each([
    // update, welcomeSeen, welcomeDone, paired, path -> mode
    ['force', false, false, false, '/', 'update'],
    ['soft', false, false, true, '/', 'welcome'],
    [null, false, true, true, '/', 'framed'],
    [null, true, false, true, '/stats', 'framed'],
    [null, true, false, true, '/pair', 'plain'],
    [null, true, false, false, '/', 'plain'],
  ] as const)('update %s, seen %s, done %s, paired %s on %s: %s', (update, seen, done, paired, path, mode) => {
    expect(shellMode({ update: update ? { update } : null, paired }, seen, done, path)).toBe(mode);
  });

  test.each([
    [rules({ active: { reason: 'DAILY_LIMIT' }, leftSec: 900 }), { status: { key: 'sideClosed' }, ring: null }],
    [rules({ leftSec: null }), { status: { key: 'noLimit' }, ring: null }],
    [rules({ dailyLimitSec: 3600, extraSec: 1800, leftSec: 900 }), { status: { key: 'sideLeft', leftSec: 900 }, ring: 1 / 6 }],
    [rules({ dailyLimitSec: null, extraSec: 0, leftSec: 0 }), { status: { key: 'sideLeft', leftSec: 0 }, ring: 0 }],
    [null, { status: { key: 'noLimit' }, ring: null }],
  ])('time left %#', (r, want) => {
    expect(timeLeft(r)).toEqual(want);
  });

  test('texts picked by the shell', () => {
    expect(avatarLetter('émile')).toBe('É');
    expect(avatarLetter('🦊fox')).toBe('🦊');
    expect(avatarLetter('')).toBe('W');
    expect(avatarLetter(null)).toBe('W');
    expect(breadcrumbKey('/stars')).toBe('navStars');
    expect(breadcrumbKey('/pair')).toBeNull();
    expect(breadcrumbKey('/toString')).toBeNull();
    expect(webFilterKey({ rules: rules({ webFilter: 'LISTS' }) })).toBe('web_LISTS');
    expect(webFilterKey({ rules: null })).toBe('web_OFF');
    expect(webFilterKey({ rules: rules({ webFilter: '' }) })).toBe('web_OFF');
    const err = (errorCode?: string) => ({ error: { code: 'engine', errorCode } });
    expect([err('40003'), err('40005'), err('40002'), err('90006'), err('40004'), err(undefined), { error: null }].map(serviceWarningKey))
      .toEqual(['errUncertain', 'errUncertain', 'errPending', 'errPending', null, null, null]);
  });
});

describe('update notices', () => {
  test.each([
    [{ update: 'soft', recommendedBuild: 15 }, 14, true],
    [{ update: 'soft', recommendedBuild: 15 }, 15, false],
    [{ update: 'soft' }, 0, false],
    [{ update: 'soft', recommendedBuild: null }, -1, true],
    [{ update: 'force', recommendedBuild: 99 }, 0, false],
    [null, 0, false],
  ])('banner for %j with %i put off: %s', (status, dismissed, shown) => {
    expect(bannerShown(status as never, dismissed)).toBe(shown);
  });

  test('the address: the store, else the web site in its normalised form', () => {
    expect(updateAddress({ update: 'force', storeUrl: 'https://wexa.app/get' }, 'https://wexa.app')).toBe('https://wexa.app/get');
    expect(updateAddress({ update: 'force', storeUrl: '' }, 'https://wexa.app')).toBe('https://wexa.app/');
    expect(updateAddress({ update: 'force' }, 'HTTPS://Wexa.App')).toBe('https://wexa.app/');
    expect(recommendedBuild({ update: 'soft', recommendedBuild: Number.NaN })).toBe(0);
  });
});

describe('newly earned badges', () => {
  const b = (code: string, earned: boolean) => ({ code, earnedAt: earned ? '2026-03-01T00:00:00Z' : null });
  test.each([
    ['no previous list', null, [b('a', true)], []],
    ['one newly earned', [b('a', true), b('b', false)], [b('a', true), b('b', true)], ['b']],
    ['a new badge earned at once', [b('a', true)], [b('a', true), b('c', true)], ['c']],
    ['current order kept', [b('x', false), b('y', false)], [b('y', true), b('x', true)], ['y', 'x']],
    ['lost its mark', [b('a', true)], [b('a', false)], []],
    ['earned again after losing it', [b('a', false)], [b('a', true)], ['a']],
    ['nothing earned', [], [b('a', false)], []],
  ])('%s', (_name, previous, current, codes) => {
    expect(newlyEarned(previous, current).map((x) => x.code)).toEqual(codes);
  });
});

describe('the guided tour', () => {
  test('steps by kind', () => {
    expect(tourSteps('SELF').map((s) => s.id)).toEqual(['home', 'stats', 'focus', 'rules', 'status', 'settings']);
    expect(tourSteps('CHILD').map((s) => s.id)).toEqual(['home', 'focus', 'settings']);
    expect(tourSteps(null).map((s) => s.page)).toEqual(['/', '/focus', '/settings']);
  });

  test('the highlight grows 6 px each way, in whole pixels', () => {
    expect(highlightBox({ top: 10.4, left: 20.6, width: 100.2, height: 36 })).toEqual({ top: 4, left: 15, width: 112, height: 48 });
  });

  test.each([
    ['centred without a target', 1120, 760, null, 'right', { left: 390, top: 270 }],
    ['centred, never nearer than 16 px', 300, 200, null, 'right', { left: 16, top: 16 }],
    ['right of the target', 1120, 760, { top: 100, left: 10, width: 200, height: 48 }, 'right', { left: 224, top: 92 }],
    ['right, kept 16 px from the top', 1120, 760, { top: 4, left: 10, width: 200, height: 48 }, 'right', { left: 224, top: 16 }],
    ['right, a window 600 px high and a target 560 px down', 1120, 600, { top: 560, left: 10, width: 200, height: 48 }, 'right', { left: 224, top: 364 }],
    ['right, pushed in from the right edge', 700, 760, { top: 100, left: 300, width: 200, height: 48 }, 'right', { left: 344, top: 92 }],
    ['below, right edges aligned', 1120, 760, { top: 8, left: 800, width: 260, height: 40 }, 'bottom', { left: 720, top: 62 }],
    ['below, never nearer than 16 px to the left', 1120, 760, { top: 8, left: 10, width: 100, height: 40 }, 'bottom', { left: 16, top: 62 }],
  ] as const)('card: %s', (_name, w, h, box, placement, want) => {
    expect(cardPosition(w, h, box, placement)).toEqual(want);
  });
});

describe('the home page', () => {
  test.each([
    ['rules off wins over everything', rules({ free: '2026-03-18T12:00:00Z', active: { reason: 'DAILY_LIMIT' } }), true, { kind: 'paused', rulesOff: true, free: null }],
    ['free time before an active block', rules({ free: '2026-03-18T12:00:00Z', active: { reason: 'DAILY_LIMIT' } }), false, { kind: 'paused', rulesOff: false, free: '2026-03-18T12:00:00Z' }],
    ['an active block before no limit', rules({ active: { reason: 'PAUSE', until: null }, leftSec: null }), false, { kind: 'blocked' }],
    ['no limit', rules({ leftSec: null }), false, { kind: 'noLimit' }],
    ['a ring with extra time', rules({ dailyLimitSec: 3600, extraSec: 1800, leftSec: 0 }), false, { kind: 'ring', total: 5400, used: 5400, left: 0, extra: 1800 }],
    ['a ring without a daily limit', rules({ dailyLimitSec: null, leftSec: 600 }), false, { kind: 'ring', total: 0, used: 0, left: 600, extra: 0 }],
  ])('time card: %s', (_name, r, rulesOff, want) => {
    expect(timeCardCase(r, rulesOff)).toEqual(want);
  });

  const day = (date: string, totalSec: number) => ({ date, totalSec, hours: [], apps: [] });
  test.each([
    ['no days', [], 100, { kind: 'none' }],
    ['average 0', [day('2026-03-17', 0)], 100, { kind: 'none' }],
    ['equal to the average', [day('2026-03-17', 600), day('2026-03-11', 600)], 600, { kind: 'pct', pct: 0, avg: 600 }],
    ['days outside the week left out', [day('2026-03-10', 9999), day('2026-03-18', 9999), day('2026-03-16', 1000)], 1500, { kind: 'pct', pct: 50, avg: 1000 }],
    ['below the average', [day('2026-03-17', 3000)], 1000, { kind: 'pct', pct: -67, avg: 3000 }],
    ['a half rounds up', [day('2026-03-17', 200)], 201, { kind: 'pct', pct: 1, avg: 200 }],
    ['minus a half rounds to zero', [day('2026-03-17', 200)], 199, { kind: 'pct', pct: 0, avg: 200 }],
  ])('comparison: %s', (_name, days, usedSec, want) => {
    const byDate = historyByDate({ days, apps: [] }, null);
    expect(compareWithWeek({ date: '2026-03-18', usedSec }, byDate)).toEqual(want);
  });

  test('the comparison crosses the March clock change by calendar days', () => {
    // 2026-03-29 is the change in Europe; the seven days before the 30th are the 23rd to the 29th.
    const days = ['2026-03-22', '2026-03-23', '2026-03-29'].map((d) => day(d, d === '2026-03-22' ? 99999 : 600));
    expect(compareWithWeek({ date: '2026-03-30', usedSec: 600 }, historyByDate({ days, apps: [] }, null))).toEqual({ kind: 'pct', pct: 0, avg: 600 });
  });

  test('texts', () => {
    expect([50, 0, -0, -12].map(signedPercent)).toEqual(['+50%', '0%', '0%', '-12%']);
    expect(['PENDING', 'APPROVED', 'DENIED', 'EXPIRED', 'CANCELLED', 'NEW', 'constructor'].map(requestTone))
      .toEqual(['sun', 'success', 'danger', 'neutral', 'neutral', 'neutral', 'neutral']);
    const r = { id: 'r', minutes: 30, reason: null, status: 'APPROVED', createdAt: '' };
    expect(requestText({ ...r, approvedMinutes: 30 })).toEqual({ kind: 'duration', sec: 1800 });
    expect(requestText({ ...r, approvedMinutes: 45 })).toEqual({ kind: 'approved', sec: 2700 });
    expect(requestText({ ...r, status: 'PENDING', approvedMinutes: 45 })).toEqual({ kind: 'duration', sec: 1800 });
    expect(requestText({ ...r, target: { kind: 'DOMAIN', label: 'x.org' } })).toEqual({ kind: 'site', label: 'x.org' });
    expect([limitValue(30, 60), limitValue(90, 60), limitValue(0, 0)]).toEqual([0.5, 1, 1]);
  });

  test('the focus summary takes the latest end', () => {
    const o = (id: string, until: string | null) => ({ id, label: id, since: '', until, locked: false });
    expect(focusSummary([o('a', '2026-03-18T09:00:00Z'), o('b', null), o('c', '2026-03-18T11:00:00Z')]))
      .toEqual({ all: false, labels: ['a', 'b', 'c'], until: '2026-03-18T11:00:00Z' });
    expect(focusSummary([o('*', null), o('b', null)])).toEqual({ all: true, labels: ['*', 'b'], until: null });
  });
});

describe('block texts', () => {
  const t = (key: string, values?: Record<string, string | number>) => `${key}${values ? JSON.stringify(values) : ''}`;
  test.each([
    [{ reason: 'SCHEDULE', kind: 'SLEEP', name: 'Night', until: 'u' }, 'rest', 'whySleep', 'u', true, false],
    [{ reason: 'SCHEDULE', kind: 'SCHOOL', name: 'S', until: null }, 'focus', 'whySchool', null, true, false],
    [{ reason: 'SCHEDULE', kind: 'CUSTOM', name: 'Piano', until: 'u' }, 'hero', 'whyCustom{"name":"Piano"}', 'u', true, false],
    [{ reason: 'PAUSE', until: 'u' }, 'shield', 'whyPause', 'u', true, false],
    [{ reason: 'APP_BLOCKED', label: 'Roblox' }, 'shield', 'whyBlocked{"app":"Roblox"}', null, true, false],
    [{ reason: 'APP_LIMIT', label: '' }, 'screen-time', 'whyAppLimit{"app":"Fallback"}', null, true, true],
    [{ reason: 'DAILY_LIMIT' }, 'screen-time', 'whyDaily', null, true, true],
    [{ reason: 'OWN', label: 'YouTube', until: 'u', locked: true }, 'focus', 'whyOwn{"app":"YouTube"}', 'u', false, false],
    [{ reason: 'SOMETHING_NEW' }, 'screen-time', null, null, true, false],
  ])('%j', (why, pose, title, end, parents, ask) => {
    expect(blockPose(why)).toBe(pose);
    expect(blockTitle(t, why, 'Fallback')).toBe(title);
    expect(blockEnd(why)).toBe(end);
    expect(setByParents(why)).toBe(parents);
    expect(canAskForTime(why)).toBe(ask);
  });

  test('without label and fallback the app is empty', () => {
    expect(blockTitle(t, { reason: 'APP_LIMIT', label: '' })).toBe('whyAppLimit{"app":""}');
  });
});

describe('the pairing page', () => {
  test('self-test reasons', () => {
    expect(['frontmost', 'unsupported', 'launch', 'front', 'minimize', 'quit', 'other', 'gone', '__proto__'].map(selfTestReasonKey)).toEqual([
      'checkReason_frontmost', 'checkReason_unsupported', 'checkReason_launch', 'checkReason_front', 'checkReason_minimize', 'checkReason_quit',
      'checkReason_other', 'checkReason_other', 'checkReason_other',
    ]);
  });

  test('a complete code is eight characters and the hyphen', () => {
    expect(['ABCD-EFG', 'ABCD-EFGH', 'ABCDEFGH'].map(isCompleteCode)).toEqual([false, true, false]);
  });

  test('the slot in whole points, at least 1 high', () => {
    expect(slotOf({ left: 10.4, top: 20.5, width: 300.49, height: 0.3 })).toEqual({ x: 10, y: 21, width: 300, height: 1 });
    expect(slotOf({ left: 0, top: 0, width: 320, height: 72 })).toEqual({ x: 0, y: 0, width: 320, height: 72 });
  });
});
