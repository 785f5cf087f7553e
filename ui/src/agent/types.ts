// The agent's view as the front end reads it. The client never interprets it; pages do.

export type BlockReason =
  | { reason: 'PAUSE'; until: string | null }
  | { reason: 'SCHEDULE'; kind: string; name: string; until: string | null }
  | { reason: 'APP_BLOCKED'; label: string }
  | { reason: 'APP_LIMIT'; label: string }
  | { reason: 'DAILY_LIMIT' }
  | { reason: 'OWN'; label: string; until: string | null; locked: boolean };

export interface ViewLimit { id: string; label: string; limitSec: number; usedSec: number }
export interface ViewSchedule {
  id: string; kind: string; name: string; days: number[]; start: string; end: string; enabled: boolean;
}
export interface ViewRules {
  version: number;
  updatedAt: string | null;
  updatedBy: string | null;
  timezone: string;
  dailyLimitSec: number | null;
  limits: ViewLimit[];
  schedules: ViewSchedule[];
  alwaysAllowed: string[];
  webFilter: string;
  webFilterCategories: string[];
  active: BlockReason | null;
  free: string | null;
  next: { kind: string; name: string; start: string } | null;
  leftSec: number | null;
  extraSec: number;
}
export interface AppUse { id: string; label: string; sec: number }
export interface EngineErrorJson {
  code: string; status?: number; key?: string; message?: string; errorCode?: string; retryAfter?: number;
}
export interface TimeRequest {
  id: string; minutes: number; reason: string | null; status: string; createdAt: string;
  approvedMinutes?: number; target?: { kind: string; label: string };
}
export interface ProtectionItem { key: string; state: string; detail?: string }
export interface SelfTest { passed: boolean; at: string; reason: string | null }
export interface OwnBlock { id: string; label: string; since: string; until: string | null; locked: boolean }
export interface Badge {
  code: string; tier: string; title: string; description: string; earnedAt?: string | null;
  progress: { have: number; need: number };
}
export interface TaskEntry {
  id: string; taskId?: string; title?: string; icon?: string; stars?: number; day?: string; status: string;
  doneAt?: string; decidedBy?: { id: string; displayName: string } | null; decidedAt?: string | null;
}
export interface Task {
  id: string; title: string; icon: string; stars: number; repeat: string; active: boolean; entry: TaskEntry | null;
}
export interface Reward {
  id: string; title: string; icon: string; cost: number; kind: string; minutes: number | null; active: boolean;
}
export interface Redemption {
  id: string; rewardId?: string; title: string; icon: string; cost: number; kind?: string; minutes?: number | null;
  status?: string; createdAt?: string; decidedBy?: { id: string; displayName: string } | null; decidedAt?: string | null;
}
export interface Game {
  stars: { balance: number; pending: number; earnedTotal: number; streak: number; bestStreak: number; todayEarned: number };
  badges: Badge[];
  tasks: Task[];
  rewards: Reward[];
  pendingTasks: TaskEntry[];
  pendingRedemptions: Redemption[];
  decidedRedemptions: Redemption[];
  recent: { id: string; delta: number; reason: string; title: string; at: string }[];
  [more: string]: unknown;
}
export interface UpdateOffer {
  update: string; recommendedBuild?: number; latestVersion?: string; storeUrl?: string; message?: string;
}

export interface View {
  paired: boolean;
  removed: boolean;
  child: { displayName: string | null } | null;
  kind: string | null;
  rulesOff: boolean;
  syncedAt: string | null;
  online: boolean;
  socket: boolean;
  rules: ViewRules | null;
  today: { date: string; usedSec: number; apps: AppUse[] };
  error: EngineErrorJson | null;
  requests: TimeRequest[] | null;
  viewers: string[];
  protection: ProtectionItem[] | null;
  selfTest: SelfTest | null;
  loginItem: boolean;
  blocked: { label: string; why: BlockReason; at: string } | null;
  /** The first of the program's files that it cannot write now (the disk full, say), while it lasts. */
  cannotSave: { file: string; error: string } | null;
  game: Game | null;
  location: string;
  update: UpdateOffer | null;
  own: OwnBlock[];
}

export interface HistoryDay {
  date: string; totalSec: number; hours: number[]; apps: AppUse[];
}
export interface History { days: HistoryDay[]; apps: { id: string; label: string }[] }
