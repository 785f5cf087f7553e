import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CaptchaController, CaptchaError, captchaPageUrl, isCaptchaToken } from '@/errors/captcha';

describe('captchaPageUrl', () => {
  test.each([
    ['https://api.example.org', 'pairing', 'c1', 'https://api.example.org/captcha/mobile?action=pairing&cycle=c1'],
    ['https://api.example.org/', 'pairing', null, 'https://api.example.org/captcha/mobile?action=pairing'],
    ['https://api.example.org/v2', 'pairing', 'x', 'https://api.example.org/v2/captcha/mobile?action=pairing&cycle=x'],
    ['http://127.0.0.1:4090/base/', 'a b', 'z', 'http://127.0.0.1:4090/base/captcha/mobile?action=a+b&cycle=z'],
  ])('%s', (base, action, cycle, expected) => {
    expect(captchaPageUrl(base, action, cycle)).toBe(expected);
  });

  test.each(['ftp://example.org', 'not a url', 'https://user:pw@example.org', 'https://user@example.org', 'file:///etc/passwd'])(
    '%s is a configuration error',
    (base) => {
      expect(() => captchaPageUrl(base, 'pairing')).toThrow(expect.objectContaining({ name: 'CaptchaError', reason: 'configuration' }));
    },
  );
});

test.each([
  ['a', true], ['x'.repeat(2048), true], ['x'.repeat(2049), false], ['', false], ['has space', false], ['tab\t', false], ['ü', false], [7, false],
])('isCaptchaToken(%j) is %s', (value, ok) => {
  expect(isCaptchaToken(value)).toBe(ok);
});

describe('CaptchaController', () => {
  let clock = 0;
  let loads: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 1_000_000;
    loads = [];
  });
  afterEach(() => vi.useRealTimers());

  function controller() {
    const c = new CaptchaController('pairing', 'https://api.example.org', { now: () => clock });
    c.attach((url) => loads.push(url));
    return c;
  }
  const say = (c: CaptchaController, m: string, cycle = c.currentCycle) => c.receive(JSON.stringify({ c: cycle, m }));
  const later = (ms: number) => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  };

  test('attaching loads the page for a fresh cycle', () => {
    const c = controller();
    expect(c.phase).toBe('loading');
    expect(c.cycles).toBe(1);
    expect(loads).toEqual([`https://api.example.org/captcha/mobile?action=pairing&cycle=${c.seed}1`]);
  });

  test('no message within 25 s fails with timeout', () => {
    const c = controller();
    later(24_999);
    expect(c.phase).toBe('loading');
    later(1);
    expect(c).toMatchObject({ phase: 'failed', failure: 'timeout', cycle: null });
  });

  test('interactive switches to the 180 s limit and each such message restarts it', () => {
    const c = controller();
    say(c, 'interactive');
    later(170_000);
    say(c, 'interactive');
    later(170_000);
    expect(c.phase).toBe('interactive');
    later(10_000);
    expect(c.failure).toBe('timeout');
  });

  test.each([
    ['error:expired', { phase: 'loading', failure: null }],
    ['error:', { phase: 'failed', failure: 'unknown' }],
    ['error:600010', { phase: 'failed', failure: '600010' }],
    ['x'.repeat(2049), { phase: 'failed', failure: 'malformed' }],
    ['two words', { phase: 'failed', failure: 'malformed' }],
    ['tok-1', { phase: 'ready', token: 'tok-1' }],
  ])('message %s', (m, state) => {
    const c = controller();
    const cycle = c.currentCycle;
    say(c, m);
    expect(c).toMatchObject(state);
    if (m === 'error:expired') {
      expect(c.currentCycle).toBe(cycle);
      later(25_000);
      expect(c.failure).toBe('timeout');
    }
  });

  test('messages of another cycle, or that do not parse, are ignored', () => {
    const c = controller();
    say(c, 'tok', 'old-cycle');
    c.receive('not json');
    c.receive(JSON.stringify(['tok']));
    c.receive(JSON.stringify({ c: c.currentCycle, m: 5 }));
    expect(c.phase).toBe('loading');
  });

  test('a token held 269 s is handed out and a new challenge starts', async () => {
    const c = controller();
    say(c, 'tok-1');
    later(269_000);
    await expect(c.getToken()).resolves.toBe('tok-1');
    expect(c.phase).toBe('loading');
    expect(c.cycles).toBe(2);
    expect(c.token).toBeNull();
  });

  test('a token held 270 s is stale: a new challenge starts and its token answers', async () => {
    const c = controller();
    say(c, 'tok-1');
    later(270_000);
    const token = c.getToken();
    expect(c.busy).toBe(true);
    expect(c.cycles).toBe(2);
    say(c, 'tok-2');
    await expect(token).resolves.toBe('tok-2');
    expect(c.cycles).toBe(3);
  });

  test('a second request is busy; dispose cancels the waiting one', async () => {
    const c = controller();
    const first = c.getToken();
    await expect(c.getToken()).rejects.toMatchObject({ reason: 'busy' });
    c.dispose();
    await expect(first).rejects.toBeInstanceOf(CaptchaError);
    await expect(first).rejects.toMatchObject({ reason: 'cancelled', message: 'CaptchaError(cancelled)' });
    await expect(c.getToken()).rejects.toMatchObject({ reason: 'cancelled' });
  });

  test('a failure rejects the waiting request and every listener hears it, even a repeat', async () => {
    const c = controller();
    const heard = vi.fn();
    c.subscribe(heard);
    const waiting = c.getToken();
    c.pageFailed('load');
    await expect(waiting).rejects.toMatchObject({ reason: 'page:load' });
    const before = heard.mock.calls.length;
    c.pageFailed('load');
    expect(heard.mock.calls.length).toBe(before + 1);
    c.retry();
    expect(c.phase).toBe('loading');
  });

  test('a bad service base fails on the first load with configuration', () => {
    const c = new CaptchaController('pairing', 'ftp://example.org', { now: () => clock });
    c.attach(() => undefined);
    expect(c.failure).toBe('configuration');
  });

  test('a loader that throws fails with page:load', () => {
    const c = new CaptchaController('pairing', 'https://api.example.org', { now: () => clock });
    c.attach(() => { throw new Error('window refused'); });
    expect(c.failure).toBe('page:load');
  });
});
