// The one place where the agent's view is read: whatever arrives (an answer, an event, the
// preview) is brought into the form the pages rely on before any page sees it. A missing or
// null list is empty, an item of a list that is no object is dropped, a value of the wrong
// type counts as absent (null where the view allows null, else the neutral value: "", 0,
// false). Members this reader does not know are kept as they came.

import type {
  AppUse, Badge, BlockReason, EngineErrorJson, Game, OwnBlock, ProtectionItem, Redemption, Reward, SelfTest,
  Task, TaskEntry, TimeRequest, UpdateOffer, View, ViewLimit, ViewRules, ViewSchedule,
} from './types';

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj | null {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null;
}
function text(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}
function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}
function bool(v: unknown): boolean | null {
  return typeof v === 'boolean' ? v : null;
}
function list<T>(v: unknown, item: (o: Obj) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  const out: T[] = [];
  for (const entry of v) {
    const o = obj(entry);
    const read = o ? item(o) : null;
    if (read !== null) out.push(read);
  }
  return out;
}
function texts(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}
function nullable<T>(v: unknown, item: (o: Obj) => T | null): T | null {
  const o = obj(v);
  return o ? item(o) : null;
}
/** The optional members of o: each kept when it has the right type, else undefined (absent),
 *  so that a wrong value copied along with the unknown members is overwritten. */
function optional(o: Obj, kinds: Record<string, 'string' | 'number' | 'boolean'>): Obj {
  const out: Obj = {};
  for (const [k, kind] of Object.entries(kinds)) {
    const v = o[k];
    out[k] = (kind === 'number' ? num(v) !== null : typeof v === kind) ? v : undefined;
  }
  return out;
}
function person(v: unknown): { id: string; displayName: string } | null {
  const o = obj(v);
  return o ? { id: text(o.id) ?? '', displayName: text(o.displayName) ?? '' } : null;
}

/** Today's date key in the computer's own time zone: the day a view without one stands for. */
function localDateKey(): string {
  const d = new Date();
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

function blockReason(o: Obj): BlockReason | null {
  const until = text(o.until);
  switch (o.reason) {
    case 'PAUSE': return { reason: 'PAUSE', until };
    case 'SCHEDULE': return { reason: 'SCHEDULE', kind: text(o.kind) ?? '', name: text(o.name) ?? '', until };
    case 'APP_BLOCKED': return { reason: 'APP_BLOCKED', label: text(o.label) ?? '' };
    case 'APP_LIMIT': return { reason: 'APP_LIMIT', label: text(o.label) ?? '' };
    case 'DAILY_LIMIT': return { reason: 'DAILY_LIMIT' };
    case 'OWN': return { reason: 'OWN', label: text(o.label) ?? '', until, locked: bool(o.locked) ?? false };
    default: return null;
  }
}

const limit = (o: Obj): ViewLimit => ({
  ...o, id: text(o.id) ?? '', label: text(o.label) ?? '', limitSec: num(o.limitSec) ?? 0, usedSec: num(o.usedSec) ?? 0,
});

function schedule(o: Obj): ViewSchedule {
  return {
    ...o,
    id: text(o.id) ?? '',
    kind: text(o.kind) ?? '',
    name: text(o.name) ?? '',
    days: Array.isArray(o.days) ? o.days.filter((d): d is number => num(d) !== null) : [],
    start: text(o.start) ?? '',
    end: text(o.end) ?? '',
    enabled: bool(o.enabled) ?? false,
  };
}

function rules(o: Obj): ViewRules {
  const next = obj(o.next);
  return {
    ...o,
    version: num(o.version) ?? 0,
    updatedAt: text(o.updatedAt),
    updatedBy: text(o.updatedBy),
    timezone: text(o.timezone) ?? '',
    dailyLimitSec: num(o.dailyLimitSec),
    limits: list(o.limits, limit),
    schedules: list(o.schedules, schedule),
    alwaysAllowed: texts(o.alwaysAllowed),
    webFilter: text(o.webFilter) ?? 'OFF',
    webFilterCategories: texts(o.webFilterCategories),
    active: nullable(o.active, blockReason),
    free: text(o.free),
    next: next ? { kind: text(next.kind) ?? '', name: text(next.name) ?? '', start: text(next.start) ?? '' } : null,
    leftSec: num(o.leftSec),
    extraSec: num(o.extraSec) ?? 0,
  };
}

const appUse = (o: Obj): AppUse => ({ ...o, id: text(o.id) ?? '', label: text(o.label) ?? '', sec: num(o.sec) ?? 0 });

function request(o: Obj): TimeRequest {
  const target = obj(o.target);
  return {
    ...o,
    id: text(o.id) ?? '',
    minutes: num(o.minutes) ?? 0,
    reason: text(o.reason),
    status: text(o.status) ?? '',
    createdAt: text(o.createdAt) ?? '',
    ...optional(o, { approvedMinutes: 'number' }),
    target: target ? { kind: text(target.kind) ?? '', label: text(target.label) ?? '' } : undefined,
  };
}

function engineError(o: Obj): EngineErrorJson | null {
  const code = text(o.code);
  if (code === null) return null;
  return { code, ...optional(o, { status: 'number', key: 'string', message: 'string', errorCode: 'string', retryAfter: 'number' }) };
}

const protection = (o: Obj): ProtectionItem => ({
  key: text(o.key) ?? '', state: text(o.state) ?? '', ...optional(o, { detail: 'string' }),
});

function selfTest(o: Obj): SelfTest {
  return { passed: bool(o.passed) ?? false, at: text(o.at) ?? '', reason: text(o.reason) };
}

function blocked(o: Obj): View['blocked'] {
  const why = nullable(o.why, blockReason);
  return why ? { label: text(o.label) ?? '', why, at: text(o.at) ?? '' } : null;
}

function cannotSave(o: Obj): View['cannotSave'] {
  const file = text(o.file);
  return file ? { file, error: text(o.error) ?? '' } : null;
}

function badge(o: Obj): Badge {
  const progress = obj(o.progress) ?? {};
  return {
    ...o,
    code: text(o.code) ?? '',
    tier: text(o.tier) ?? '',
    title: text(o.title) ?? '',
    description: text(o.description) ?? '',
    earnedAt: text(o.earnedAt),
    progress: { have: num(progress.have) ?? 0, need: num(progress.need) ?? 0 },
  };
}

function entry(o: Obj): TaskEntry {
  return {
    ...o,
    id: text(o.id) ?? '',
    ...optional(o, { taskId: 'string', title: 'string', icon: 'string', stars: 'number', day: 'string', doneAt: 'string' }),
    status: text(o.status) ?? '',
    decidedBy: person(o.decidedBy),
    decidedAt: text(o.decidedAt),
  };
}

function task(o: Obj): Task {
  return {
    ...o,
    id: text(o.id) ?? '',
    title: text(o.title) ?? '',
    icon: text(o.icon) ?? '',
    stars: num(o.stars) ?? 0,
    repeat: text(o.repeat) ?? '',
    active: bool(o.active) ?? false,
    entry: nullable(o.entry, entry),
  };
}

function reward(o: Obj): Reward {
  return {
    ...o,
    id: text(o.id) ?? '',
    title: text(o.title) ?? '',
    icon: text(o.icon) ?? '',
    cost: num(o.cost) ?? 0,
    kind: text(o.kind) ?? '',
    minutes: num(o.minutes),
    active: bool(o.active) ?? false,
  };
}

function redemption(o: Obj): Redemption {
  return {
    ...o,
    id: text(o.id) ?? '',
    title: text(o.title) ?? '',
    icon: text(o.icon) ?? '',
    cost: num(o.cost) ?? 0,
    ...optional(o, { rewardId: 'string', kind: 'string', status: 'string', createdAt: 'string' }),
    minutes: num(o.minutes),
    decidedBy: person(o.decidedBy),
    decidedAt: text(o.decidedAt),
  };
}

function game(o: Obj): Game {
  const s = obj(o.stars) ?? {};
  const n = (v: unknown) => num(v) ?? 0;
  return {
    ...o,
    stars: {
      balance: n(s.balance), pending: n(s.pending), earnedTotal: n(s.earnedTotal),
      streak: n(s.streak), bestStreak: n(s.bestStreak), todayEarned: n(s.todayEarned),
    },
    badges: list(o.badges, badge),
    tasks: list(o.tasks, task),
    rewards: list(o.rewards, reward),
    pendingTasks: list(o.pendingTasks, entry),
    pendingRedemptions: list(o.pendingRedemptions, redemption),
    decidedRedemptions: list(o.decidedRedemptions, redemption),
    recent: list(o.recent, (r) => ({
      id: text(r.id) ?? '', delta: num(r.delta) ?? 0, reason: text(r.reason) ?? '', title: text(r.title) ?? '', at: text(r.at) ?? '',
    })),
  };
}

function update(o: Obj): UpdateOffer | null {
  const kind = text(o.update);
  if (kind === null) return null;
  return {
    update: kind,
    ...optional(o, { recommendedBuild: 'number', latestVersion: 'string', storeUrl: 'string', message: 'string' }),
  };
}

function ownBlock(o: Obj): OwnBlock {
  return { id: text(o.id) ?? '', label: text(o.label) ?? '', since: text(o.since) ?? '', until: text(o.until), locked: bool(o.locked) ?? false };
}

/** The view as the pages read it, from whatever the agent (or the preview) sent. */
export function readView(raw: unknown): View {
  const o = obj(raw) ?? {};
  const child = obj(o.child);
  const today = obj(o.today) ?? {};
  return {
    ...o,
    paired: bool(o.paired) ?? false,
    removed: bool(o.removed) ?? false,
    child: child ? { displayName: text(child.displayName) } : null,
    kind: text(o.kind),
    rulesOff: bool(o.rulesOff) ?? false,
    syncedAt: text(o.syncedAt),
    online: bool(o.online) ?? false,
    socket: bool(o.socket) ?? false,
    rules: nullable(o.rules, rules),
    today: {
      date: typeof today.date === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(today.date) ? today.date : localDateKey(),
      usedSec: num(today.usedSec) ?? 0,
      apps: list(today.apps, appUse),
    },
    error: nullable(o.error, engineError),
    requests: Array.isArray(o.requests) ? list(o.requests, request) : null,
    viewers: texts(o.viewers),
    protection: Array.isArray(o.protection) ? list(o.protection, protection) : null,
    selfTest: nullable(o.selfTest, selfTest),
    loginItem: bool(o.loginItem) ?? false,
    blocked: nullable(o.blocked, blocked),
    cannotSave: nullable(o.cannotSave, cannotSave),
    game: nullable(o.game, game),
    location: text(o.location) ?? '',
    update: nullable(o.update, update),
    own: list(o.own, ownBlock),
  };
}
