// The security challenge of pairing: builds the address of the service's challenge page,
// hands it to a page loader, follows the page's messages {c, m}, enforces the time limits
// and holds the resulting token for a short time.

export class CaptchaError extends Error {
  readonly reason: string;
  constructor(reason: string) {
    super(`CaptchaError(${reason})`);
    this.name = 'CaptchaError';
    this.reason = reason;
  }
}

export type CaptchaPhase = 'loading' | 'interactive' | 'ready' | 'failed';
export type CaptchaLoader = (url: string) => void;

export interface CaptchaOptions {
  now?: () => number;
  timeout?: number;
  interactiveTimeout?: number;
}

/** A token is 1 to 2048 printable ASCII characters other than the space. */
export function isCaptchaToken(value: unknown): value is string {
  return typeof value === 'string' && /^[!-~]{1,2048}$/.test(value);
}

export function captchaPageUrl(engineUrl: string, action: string, cycle?: string | null): string {
  let base: URL;
  try {
    base = new URL(engineUrl);
  } catch {
    throw new CaptchaError('configuration');
  }
  if ((base.protocol !== 'https:' && base.protocol !== 'http:') || base.hostname === '' || base.username !== '' || base.password !== '') {
    throw new CaptchaError('configuration');
  }
  const root = base.href.endsWith('/') ? base.href : `${base.href}/`;
  const page = new URL('captcha/mobile', root);
  page.searchParams.set('action', action);
  if (cycle) page.searchParams.set('cycle', cycle);
  return page.toString();
}

const TOKEN_LIFETIME_MS = 270_000;

interface Waiting {
  resolve(token: string): void;
  reject(error: CaptchaError): void;
}

export class CaptchaController {
  readonly action: string;
  readonly engineUrl: string;
  readonly options: CaptchaOptions;
  phase: CaptchaPhase = 'loading';
  failure: string | null = null;
  token: string | null = null;
  at = 0;
  cycle: string | null = null;
  cycles = 0;
  readonly seed: string = Math.floor(Math.random() * 2 ** 32).toString(36);
  waiting: Waiting | null = null;
  timer: ReturnType<typeof setTimeout> | null = null;
  load: CaptchaLoader | null = null;
  disposed = false;
  readonly listeners = new Set<() => void>();

  constructor(action: string, engineUrl: string, options: CaptchaOptions = {}) {
    this.action = action;
    this.engineUrl = engineUrl;
    this.options = options;
    this.arm();
  }

  get busy(): boolean {
    return this.waiting !== null;
  }
  get ready(): boolean {
    return this.phase === 'ready' && this.waiting === null;
  }
  get currentCycle(): string | null {
    return this.cycle;
  }

  private now(): number {
    return this.options.now ? this.options.now() : Date.now();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  attach(loader: CaptchaLoader): void {
    if (this.disposed) return;
    this.load = loader;
    this.next();
  }

  detach(loader: CaptchaLoader): void {
    if (this.load === loader) this.load = null;
  }

  receive(value: unknown): void {
    if (this.disposed || typeof value !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(value);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null || Array.isArray(message)) return;
    const { c, m } = message as { c?: unknown; m?: unknown };
    if (this.cycle === null || c !== this.cycle || typeof m !== 'string') return;
    if (m === 'interactive') {
      this.set('interactive');
      this.arm();
      return;
    }
    if (m.startsWith('error:')) {
      const code = m.slice(6);
      this.token = null;
      if (code === 'expired') {
        this.set('loading');
        this.arm();
      } else {
        this.fail(code === '' ? 'unknown' : code);
      }
      return;
    }
    if (!isCaptchaToken(m)) {
      this.fail('malformed');
      return;
    }
    const waiting = this.waiting;
    if (waiting) {
      this.waiting = null;
      this.clear();
      this.next();
      waiting.resolve(m);
      return;
    }
    this.clear();
    this.token = m;
    this.at = this.now();
    this.set('ready');
  }

  pageFailed(word: string): void {
    if (this.disposed) return;
    this.fail(`page:${word}`);
  }

  getToken(): Promise<string> {
    if (this.disposed) return Promise.reject(new CaptchaError('cancelled'));
    if (this.waiting) return Promise.reject(new CaptchaError('busy'));
    if (this.token !== null && this.now() - this.at < TOKEN_LIFETIME_MS) {
      const token = this.token;
      this.next();
      return Promise.resolve(token);
    }
    return new Promise<string>((resolve, reject) => {
      this.waiting = { resolve, reject };
      if (this.token !== null || this.phase === 'failed') this.next();
      this.arm();
      this.notify();
    });
  }

  retry(): void {
    if (this.disposed || this.phase !== 'failed' || this.waiting) return;
    this.next();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.clear();
    const waiting = this.waiting;
    this.waiting = null;
    waiting?.reject(new CaptchaError('cancelled'));
    this.listeners.clear();
  }

  next(): void {
    this.token = null;
    this.failure = null;
    this.set('loading');
    this.reload();
  }

  reload(): void {
    this.arm();
    const loader = this.load;
    if (!loader) return;
    this.cycles += 1;
    this.cycle = this.seed + this.cycles.toString(36);
    try {
      loader(captchaPageUrl(this.engineUrl, this.action, this.cycle));
    } catch (e) {
      this.fail(e instanceof CaptchaError ? e.reason : 'page:load');
    }
  }

  arm(): void {
    this.clear();
    if (this.disposed || this.phase === 'ready' || this.phase === 'failed') return;
    const limit = this.phase === 'interactive'
      ? this.options.interactiveTimeout ?? 180_000
      : this.options.timeout ?? 25_000;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.fail('timeout');
    }, limit);
  }

  clear(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  fail(reason: string): void {
    this.cycle = null;
    this.failure = reason;
    this.token = null;
    this.clear();
    const waiting = this.waiting;
    this.waiting = null;
    this.set('failed', true);
    waiting?.reject(new CaptchaError(reason));
  }

  set(phase: CaptchaPhase, force = false): void {
    if (this.disposed || (phase === this.phase && !force)) return;
    this.phase = phase;
    this.notify();
  }

  notify(): void {
    for (const fn of [...this.listeners]) fn();
  }
}
