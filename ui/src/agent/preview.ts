// Stands in for the agent when the front end runs in an ordinary browser (design work and
// previews). It builds a complete sample view, answers the agent's commands the way the
// real agent does (a new view, or a rejection with the real error words) and can be
// steered through the page address: ?state=…&why=…&update=…&selftest=fail.

import type { BlockReason, Game, History, HistoryDay, TaskEntry, View } from './types';

export const PREVIEW_DELAY_MS = 350;
const APPROVE_AFTER_MS = 2500;
const SELF_TEST_EXTRA_MS = 1200;

/** The one pairing code the preview refuses as the service would (status 406). */
export const PREVIEW_REFUSED_CODE = 'WEXA0000';

const CHILD = 'Mia';
const PARENT = { id: 'p1', displayName: 'Anna' };
const SECOND_PARENT = 'Jonas';
const WEBSITE = 'https://wexa.app';

export const SAMPLE_APPS = [
  { label: 'Minecraft', id: 'com.mojang.minecraft', today: 2460, weight: 0.38 },
  { label: 'YouTube', id: 'com.google.Chrome.app.youtube', today: 600, weight: 0.2 },
  { label: 'Pages', id: 'com.apple.iWork.Pages', today: 420, weight: 0.14 },
  { label: 'Safari', id: 'com.apple.Safari', today: 75, weight: 0.1 },
  { label: 'Scratch', id: 'org.scratch.desktop', today: 0, weight: 0.08 },
  { label: 'Music', id: 'com.apple.Music', today: 0, weight: 0.06 },
  { label: 'Roblox', id: 'com.roblox.RobloxPlayer', today: 0, weight: 0.04 },
] as const;

function param(name: string): string | null {
  if (typeof window === 'undefined') return null;
  return new URLSearchParams(window.location.search).get(name);
}

export function previewState(): string | null {
  return param('state');
}

export function hoursFromNow(hours: number, now = Date.now()): string {
  return new Date(now + hours * 3_600_000).toISOString();
}

const pad = (n: number) => String(n).padStart(2, '0');

/** Year-month-day of the device's local calendar. */
export function localDateKey(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

const PAIRED_STATES = new Set(['unpaired', 'removed']);

function activeFor(state: string | null): BlockReason | null {
  switch (state) {
    case 'school':
      return { reason: 'SCHEDULE', kind: 'SCHOOL', name: 'School', until: hoursFromNow(2) };
    case 'sleep':
      return { reason: 'SCHEDULE', kind: 'SLEEP', name: 'Bedtime', until: hoursFromNow(9) };
    case 'pause':
      return { reason: 'PAUSE', until: hoursFromNow(0.5) };
    case 'limit':
      return { reason: 'DAILY_LIMIT' };
    default:
      return null;
  }
}

function blockedWhy(why: string | null): BlockReason {
  switch (why) {
    case 'off':
      return { reason: 'APP_BLOCKED', label: 'Minecraft' };
    case 'daily':
      return { reason: 'DAILY_LIMIT' };
    case 'school':
    case 'sleep':
    case 'pause':
      return activeFor(why)!;
    case 'own':
      return { reason: 'OWN', label: 'Minecraft', until: hoursFromNow(0.75), locked: true };
    default:
      return { reason: 'APP_LIMIT', label: 'Minecraft' };
  }
}

export function previewRules(state: string | null): NonNullable<View['rules']> {
  return {
    version: 7,
    updatedAt: hoursFromNow(-20),
    updatedBy: PARENT.displayName,
    timezone: 'Europe/Istanbul',
    dailyLimitSec: state === 'nolimit' ? null : 7200,
    limits: [
      { id: SAMPLE_APPS[0].id, label: 'Minecraft', limitSec: 3600, usedSec: 2460 },
      { id: SAMPLE_APPS[1].id, label: 'YouTube', limitSec: 1800, usedSec: 600 },
    ],
    schedules: [
      { id: 's1', kind: 'SCHOOL', name: 'School', days: [1, 2, 3, 4, 5], start: '08:30', end: '15:00', enabled: true },
      { id: 's2', kind: 'SLEEP', name: 'Bedtime', days: [1, 2, 3, 4, 5, 6, 7], start: '21:00', end: '07:00', enabled: true },
    ],
    alwaysAllowed: ['Pages', 'Calculator'],
    webFilter: 'STANDARD',
    webFilterCategories: ['ADULT', 'ADS', 'MALWARE'],
    active: activeFor(state),
    free: state === 'free' ? hoursFromNow(1.5) : null,
    next: { kind: 'SLEEP', name: 'Bedtime', start: hoursFromNow(4) },
    leftSec: state === 'nolimit' ? null : state === 'limit' ? 0 : 4500,
    extraSec: 0,
  };
}

function previewProtection(): NonNullable<View['protection']> {
  return [
    { key: 'APP_LIMITS', state: 'ACTIVE' },
    { key: 'SCHEDULES', state: 'ACTIVE' },
    { key: 'BACKGROUND', state: 'ACTIVE' },
    { key: 'NOTIFICATIONS', state: 'UNKNOWN', detail: 'Notification permission cannot be read on this computer.' },
    { key: 'WEB_FILTER', state: 'OFF', detail: 'The Wexa browser extension has not connected in the last 15 minutes.' },
  ];
}

const BADGES: [string, string, string, string, number, number][] = [
  ['first_task', 'BRONZE', 'First task', 'Get a task approved', 9, 1],
  ['tasks_10', 'SILVER', 'Helping hand', '10 tasks approved', 9, 10],
  ['tasks_50', 'GOLD', 'Super helper', '50 tasks approved', 9, 50],
  ['streak_3', 'BRONZE', 'Three good days', 'A good day 3 days in a row', 6, 3],
  ['streak_7', 'SILVER', 'A good week', 'A good day 7 days in a row', 4, 7],
  ['streak_14', 'GOLD', 'Two good weeks', 'A good day 14 days in a row', 4, 14],
  ['streak_30', 'GOLD', 'A good month', 'A good day 30 days in a row', 4, 30],
  ['balanced_5', 'BRONZE', 'In balance', '5 balanced days', 7, 5],
  ['balanced_20', 'SILVER', 'Balance master', '20 balanced days', 7, 20],
  ['first_reward', 'BRONZE', 'First reward', 'Get your first reward', 1, 1],
  ['stars_100', 'SILVER', '100 stars', 'Earn 100 stars', 96, 100],
  ['stars_500', 'GOLD', '500 stars', 'Earn 500 stars', 96, 500],
];

const TASKS: [string, string, string, number, string][] = [
  ['t1', 'Make my bed', 'bed', 5, 'DAILY'],
  ['t2', 'Read for 20 minutes', 'book', 10, 'DAILY'],
  ['t3', 'Feed Bruno', 'dog', 5, 'DAILY'],
  ['t4', 'Brush teeth before bed', 'tooth', 3, 'DAILY'],
  ['t5', 'Tidy my room', 'broom', 15, 'WEEKLY'],
];

const REWARDS: [string, string, string, number, string, number | null][] = [
  ['w1', 'Extra screen time', 'clock', 30, 'TIME', 30],
  ['w2', 'Pick the movie tonight', 'movie', 20, 'ACTIVITY', null],
  ['w3', 'Ice cream trip', 'ice', 40, 'ACTIVITY', null],
  ['w4', 'New LEGO set', 'gift', 300, 'GIFT', null],
];

export function previewEntry(task: { id: string; title: string; icon: string; stars: number }, status: string): TaskEntry {
  const decided = status !== 'DONE';
  return {
    id: `e-${task.id}-${Date.now()}`,
    taskId: task.id,
    title: task.title,
    icon: task.icon,
    stars: task.stars,
    day: localDateKey(new Date()),
    status,
    doneAt: hoursFromNow(-1),
    decidedBy: decided ? PARENT : null,
    decidedAt: decided ? hoursFromNow(-0.5) : null,
  };
}

export function previewGame(): Game {
  const tasks = TASKS.map(([id, title, icon, stars, repeat]) => ({
    id, title, icon, stars, repeat, active: true, entry: null as TaskEntry | null,
  }));
  tasks[0]!.entry = previewEntry(tasks[0]!, 'APPROVED');
  tasks[1]!.entry = previewEntry(tasks[1]!, 'DONE');
  const rewards = REWARDS.map(([id, title, icon, cost, kind, minutes]) => ({ id, title, icon, cost, kind, minutes, active: true }));
  const w2 = rewards[1]!;
  const w1 = rewards[0]!;
  return {
    stars: { balance: 42, pending: 20, earnedTotal: 96, streak: 4, bestStreak: 6, todayEarned: 5 },
    badges: BADGES.map(([code, tier, title, description, have, need]) => ({
      code, tier, title, description,
      earnedAt: have >= need ? hoursFromNow(-30) : null,
      progress: { have: Math.min(have, need), need },
    })),
    tasks,
    rewards,
    pendingTasks: [tasks[1]!.entry!],
    pendingRedemptions: [{
      id: 'd1', rewardId: w2.id, title: w2.title, icon: w2.icon, cost: w2.cost, kind: w2.kind, minutes: w2.minutes,
      status: 'PENDING', createdAt: hoursFromNow(-2),
    }],
    decidedRedemptions: [{
      id: 'd0', rewardId: w1.id, title: w1.title, icon: w1.icon, cost: w1.cost, kind: w1.kind, minutes: w1.minutes,
      status: 'APPROVED', createdAt: hoursFromNow(-28), decidedBy: PARENT, decidedAt: hoursFromNow(-27),
    }],
    recent: [
      { id: 'l3', delta: 5, reason: 'TASK', title: 'Make my bed', at: hoursFromNow(-0.5) },
      { id: 'l2', delta: 5, reason: 'BALANCED_DAY', title: 'Balanced day', at: hoursFromNow(-12) },
      { id: 'l1', delta: 10, reason: 'TASK', title: 'Tidy my room', at: hoursFromNow(-30) },
    ],
  };
}

export function previewView(state: string | null = previewState(), why: string | null = param('why'), update: string | null = param('update')): View {
  const paired = !PAIRED_STATES.has(state ?? '');
  const used = SAMPLE_APPS.filter((a) => a.today > 0);
  return {
    paired,
    removed: state === 'removed',
    child: paired ? { displayName: CHILD } : null,
    kind: paired ? (state === 'self' ? 'SELF' : 'CHILD') : null,
    rulesOff: false,
    syncedAt: !paired ? null : state === 'offline' ? hoursFromNow(-3) : hoursFromNow(0),
    online: paired && state !== 'offline',
    socket: paired && state !== 'offline',
    rules: paired ? previewRules(state) : null,
    today: {
      date: localDateKey(new Date()),
      usedSec: used.reduce((s, a) => s + a.today, 0),
      apps: paired ? used.map((a) => ({ id: a.id, label: a.label, sec: a.today })) : [],
    },
    error: state === 'offline' ? { code: 'engine', status: 0, key: 'network' } : null,
    requests: paired
      ? [
          { id: 'r2', minutes: 15, reason: 'Finishing my castle', status: 'PENDING', createdAt: hoursFromNow(-0.1) },
          { id: 'r1', minutes: 30, reason: 'Homework video', status: 'APPROVED', approvedMinutes: 30, createdAt: hoursFromNow(-26) },
        ]
      : null,
    viewers: paired ? [PARENT.displayName, SECOND_PARENT] : [],
    protection: paired ? previewProtection() : null,
    selfTest: paired ? { passed: true, at: hoursFromNow(-48), reason: null } : null,
    loginItem: paired,
    cannotSave: null,
    blocked: state === 'blocked' ? { label: 'Minecraft', why: blockedWhy(why), at: hoursFromNow(0) } : null,
    game: paired ? previewGame() : null,
    location: paired ? 'GRANTED' : '',
    update: update ? { update, recommendedBuild: 3, latestVersion: '1.1.0', storeUrl: WEBSITE } : null,
    own: state === 'focus'
      ? [{ id: SAMPLE_APPS[1].id, label: 'YouTube', since: hoursFromNow(-0.2), until: hoursFromNow(0.6), locked: true }]
      : [],
  };
}

let current: View | null = null;
let push: ((v: View) => void) | null = null;

export function setPush(fn: (v: View) => void): void {
  push = fn;
}

export function view(): View {
  if (current === null) current = previewView();
  return current;
}

/** Forgets the preview's view (a fresh page load); for tests. */
export function reset(): void {
  current = null;
  push = null;
}

class PreviewRefusal {
  constructor(readonly status: number, readonly key: string) {}
  text(): string {
    return JSON.stringify({ code: 'engine', status: this.status, key: this.key, message: '' });
  }
}
const refuse = (status: number, key: string): never => {
  throw new PreviewRefusal(status, key);
};

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function applyCommand(command: string, args: Record<string, unknown>, v: View): View {
  const now = hoursFromNow(0);
  switch (command) {
    case 'agent_pair': {
      const code = String(args.code ?? '').replace(/[^A-Za-z0-9]/g, '').toUpperCase();
      if (code.length !== 8) refuse(0, 'pairing.code.invalid');
      if (code === PREVIEW_REFUSED_CODE) refuse(406, 'pairing.code.invalid');
      return { ...previewView(null, null, param('update')), requests: [], viewers: [PARENT.displayName], selfTest: null };
    }
    case 'agent_self_test': {
      const passed = param('selftest') !== 'fail';
      return { ...v, selfTest: { passed, at: now, reason: passed ? null : 'quit' } };
    }
    case 'agent_request': {
      const minutes = args.minutes;
      if (typeof minutes !== 'number' || !(minutes >= 5 && minutes <= 240)) refuse(0, 'request.minutes.invalid');
      const requests = v.requests ?? [];
      if (requests.filter((r) => r.status === 'PENDING').length >= 3) refuse(422, 'request.limit');
      const reason = typeof args.reason === 'string' ? args.reason : null;
      return {
        ...v,
        requests: [{ id: `r${Date.now()}`, minutes: minutes as number, reason, status: 'PENDING', createdAt: now }, ...requests],
      };
    }
    case 'agent_cancel':
      return {
        ...v,
        requests: v.requests?.map((r) => (r.id === args.id ? { ...r, status: 'CANCELLED' } : r)) ?? null,
      };
    case 'agent_game':
      return { ...v, game: gameCommand(v.game, String(args.action ?? ''), String(args.id ?? ''), now) };
    case 'agent_sync':
      return { ...v, syncedAt: now };
    case 'agent_own_add': {
      const minutes = args.minutes;
      const locked = args.locked === true;
      if (minutes === undefined || (minutes === null && locked)) refuse(0, 'own.minutes.invalid');
      if (minutes !== null && (typeof minutes !== 'number' || minutes < 1 || minutes > 1440)) refuse(0, 'own.minutes.invalid');
      const id = String(args.id ?? '');
      if (v.own.some((b) => b.id === id && b.locked)) refuse(0, 'own.locked');
      const block = {
        id,
        label: id === '*' ? '*' : String(args.label ?? ''),
        since: now,
        until: typeof minutes === 'number' ? hoursFromNow(minutes / 60) : null,
        locked,
      };
      return { ...v, own: [...v.own.filter((b) => b.id !== id), block] };
    }
    case 'agent_own_remove': {
      if (v.own.some((b) => b.id === args.id && b.locked)) refuse(0, 'own.locked');
      return { ...v, own: v.own.filter((b) => b.id !== args.id) };
    }
    case 'agent_rules_here': {
      if (v.kind !== 'SELF') refuse(0, 'rules.here.invalid');
      const on = args.on === true;
      const fresh = previewView();
      let rules = fresh.rules;
      let protection = fresh.protection;
      if (!on && rules) {
        rules = { ...rules, active: null, next: null, leftSec: null, webFilter: 'OFF', webFilterCategories: [] };
        protection = protection?.map((p) =>
          ['APP_LIMITS', 'SCHEDULES', 'WEB_FILTER'].includes(p.key)
            ? { key: p.key, state: 'OFF', detail: 'Turned off on this computer by its owner.' }
            : p,
        ) ?? null;
      }
      return { ...v, rulesOff: !on, rules, protection };
    }
    case 'agent_login_item':
      return { ...v, loginItem: true };
    default:
      return refuse(0, 'unknown');
  }
}

function gameCommand(game: Game | null, action: string, id: string, now: string): Game {
  if (!game) return refuse(0, 'game.invalid');
  switch (action) {
    case 'done': {
      const task = game.tasks.find((t) => t.id === id);
      if (!task) return refuse(404, 'task.not.found');
      if (task.entry && task.entry.status !== 'REJECTED') refuse(422, 'task.already.done');
      const entry = previewEntry(task, 'DONE');
      setTimeout(() => previewApprove(entry.id), APPROVE_AFTER_MS);
      return {
        ...game,
        tasks: game.tasks.map((t) => (t.id === id ? { ...t, entry } : t)),
        pendingTasks: [entry, ...game.pendingTasks],
      };
    }
    case 'undo':
      return {
        ...game,
        tasks: game.tasks.map((t) => (t.entry?.id === id ? { ...t, entry: null } : t)),
        pendingTasks: game.pendingTasks.filter((e) => e.id !== id),
      };
    case 'redeem': {
      const reward = game.rewards.find((r) => r.id === id);
      if (!reward) return refuse(404, 'reward.not.found');
      if (game.stars.balance < reward.cost) refuse(422, 'reward.stars.insufficient');
      if (game.pendingRedemptions.length >= 3) refuse(422, 'reward.limit');
      return {
        ...game,
        stars: { ...game.stars, balance: game.stars.balance - reward.cost, pending: game.stars.pending + reward.cost },
        pendingRedemptions: [{
          id: `d${Date.now()}`, rewardId: reward.id, title: reward.title, icon: reward.icon, cost: reward.cost,
          kind: reward.kind, minutes: reward.minutes, status: 'PENDING', createdAt: now,
        }, ...game.pendingRedemptions],
      };
    }
    case 'cancel': {
      const r = game.pendingRedemptions.find((p) => p.id === id);
      if (!r) return refuse(404, 'reward.not.found');
      return {
        ...game,
        stars: { ...game.stars, balance: game.stars.balance + r.cost, pending: game.stars.pending - r.cost },
        pendingRedemptions: game.pendingRedemptions.filter((p) => p.id !== id),
        decidedRedemptions: [{ ...r, status: 'CANCELLED', decidedAt: now }, ...game.decidedRedemptions],
      };
    }
    default:
      return refuse(0, 'game.invalid');
  }
}

/** A parent approves a task marked done: stars and newly earned badges are added. */
export function previewApprove(entryId: string): void {
  const v = current;
  const game = v?.game;
  if (!v || !game) return;
  const pendingEntry = game.pendingTasks.find((e) => e.id === entryId);
  if (!pendingEntry) return;
  const task = game.tasks.find((t) => t.entry?.id === entryId || t.id === pendingEntry.taskId);
  const taskStars = task?.stars ?? pendingEntry.stars ?? 0;
  const now = hoursFromNow(0);
  const approvedEntry: TaskEntry = { ...pendingEntry, status: 'APPROVED', decidedBy: PARENT, decidedAt: now };
  let gained = taskStars;
  const approved = 1 + (game.badges.find((b) => b.code === 'tasks_10')?.progress.have ?? 0);
  const badges = game.badges.map((b) => {
    if (b.earnedAt) return b;
    const have = b.code.startsWith('tasks_') ? approved
      : b.code.startsWith('stars_') ? game.stars.earnedTotal + gained
      : b.progress.have;
    if (have < b.progress.need) return { ...b, progress: { ...b.progress, have } };
    gained += 10;
    return { ...b, earnedAt: now, progress: { ...b.progress, have: b.progress.need } };
  });
  const next: View = {
    ...v,
    game: {
      ...game,
      badges,
      stars: {
        ...game.stars,
        balance: game.stars.balance + gained,
        earnedTotal: game.stars.earnedTotal + gained,
        todayEarned: game.stars.todayEarned + gained,
      },
      tasks: game.tasks.map((t) => (t.entry?.id === entryId ? { ...t, entry: approvedEntry } : t)),
      pendingTasks: game.pendingTasks.filter((e) => e.id !== entryId),
      recent: [{ id: `l${Date.now()}`, delta: taskStars, reason: 'TASK', title: task?.title ?? '', at: now }, ...game.recent],
    },
  };
  current = next;
  push?.(next);
}

/** Runs one agent command: the new view, or a rejection with the JSON text of the error. */
export async function run(command: string, args: Record<string, unknown>): Promise<View> {
  await sleep(PREVIEW_DELAY_MS);
  if (command === 'agent_self_test') await sleep(SELF_TEST_EXTRA_MS);
  try {
    const next = applyCommand(command, args, view());
    current = next;
    return next;
  } catch (e) {
    if (e instanceof PreviewRefusal) throw e.text();
    throw e;
  }
}

function share(h: number, weekend: boolean): number {
  if (h < 8) return 0;
  if (h < 12) return weekend ? 0.08 : 0;
  if (h < 15) return weekend ? 0.1 : 0.02;
  if (h < 21) return 0.14;
  if (h < 22) return 0.04;
  return 0;
}

/** Ninety-two days of made-up use, oldest first, today last. */
export function history(now = new Date()): History {
  const days: HistoryDay[] = [];
  for (let k = 91; k >= 1; k--) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - k);
    const weekend = d.getDay() === 0 || d.getDay() === 6;
    const wobble = (Math.sin(1.7 * k) + Math.cos(0.6 * k)) * 0.25;
    const base = Math.round((weekend ? 9000 : 5400) * (1 + wobble));
    const hours = Array.from({ length: 24 }, (_, h) => Math.round(base * share(h, weekend) * (1 + 0.2 * Math.sin(h + k))));
    const total = hours.reduce((s, x) => s + x, 0);
    const apps = SAMPLE_APPS.map((a, i) => ({ id: a.id, label: a.label, sec: Math.round(total * a.weight * (1 + 0.3 * Math.sin(k + i))) }))
      .filter((a) => a.sec > 60)
      .sort((a, b) => b.sec - a.sec);
    days.push({ date: localDateKey(d), totalSec: apps.reduce((s, a) => s + a.sec, 0), hours, apps });
  }
  const todayApps = (current?.today.apps ?? SAMPLE_APPS.filter((a) => a.today > 0).map((a) => ({ id: a.id, label: a.label, sec: a.today })))
    .map((a) => ({ id: SAMPLE_APPS.find((s) => s.label === a.label)?.id ?? a.label, label: a.label, sec: a.sec }));
  const totalSec = todayApps.reduce((s, a) => s + a.sec, 0);
  const hour = now.getHours();
  const hours = Array.from({ length: 24 }, (_, h) => (h <= hour && h > hour - 4 ? Math.round(totalSec / 4) : 0));
  days.push({ date: localDateKey(now), totalSec, hours, apps: todayApps });
  return { days, apps: SAMPLE_APPS.map((a) => ({ id: a.id, label: a.label })) };
}
