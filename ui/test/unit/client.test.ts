import { afterEach, describe, expect, test, vi } from 'vitest';
import { emit, installShell, removeShell, type Call } from './shellfake';

afterEach(() => removeShell());

const VIEW = (n: number) => ({ paired: true, n, blocked: { label: 'Minecraft', why: { reason: 'APP_BLOCKED', label: 'Minecraft' }, at: '2026-03-18T10:00:00Z' } });

describe('toEngineFailure', () => {
  test.each([
    ['EngineError JSON with an empty message', JSON.stringify({ code: 'engine', status: 422, key: 'request.limit', message: '' }),
      { status: 422, key: 'request.limit', message: 'request.limit', errorCode: '', retryAfter: 0 }],
    ['EngineError JSON with every member', JSON.stringify({ code: 'engine', status: 409, key: 'x.y', message: 'Nope', errorCode: '40005', retryAfter: 30 }),
      { status: 409, key: 'x.y', message: 'Nope', errorCode: '40005', retryAfter: 30 }],
    ['EngineError JSON with nulls', JSON.stringify({ code: 'engine', status: null, key: null, message: null, errorCode: null, retryAfter: null }),
      { status: 0, key: '', message: '', errorCode: '', retryAfter: 0 }],
    ['the shell\'s own text', 'missing required key code', { status: 0, key: '', message: 'missing required key code', errorCode: '', retryAfter: 0 }],
    ['JSON whose code is a number', '{"code":5,"key":"k"}', { status: 0, key: '', message: '{"code":5,"key":"k"}', errorCode: '', retryAfter: 0 }],
    ['an object with a text code', { code: 'engine', status: 0, key: 'network' }, { status: 0, key: 'network', message: 'network', errorCode: '', retryAfter: 0 }],
    ['a plain text that would read as JSON', '"own.invalid"', { status: 0, key: '', message: '"own.invalid"', errorCode: '', retryAfter: 0 }],
    ['a record that does not begin the text', ' {"code":"engine","status":422,"key":"request.limit"}',
      { status: 0, key: '', message: ' {"code":"engine","status":422,"key":"request.limit"}', errorCode: '', retryAfter: 0 }],
    ['a text that begins like a record and does not read', '{"code":"engine"', { status: 0, key: '', message: '{"code":"engine"', errorCode: '', retryAfter: 0 }],
  ])('%s', async (_name, value, expected) => {
    const { toEngineFailure, EngineFailure } = await import('@/agent/client');
    const f = toEngineFailure(value);
    expect(f).toBeInstanceOf(EngineFailure);
    expect(f).toBeInstanceOf(Error);
    expect(f.name).toBe('EngineFailure');
    expect({ status: f.status, key: f.key, message: f.message, errorCode: f.errorCode, retryAfter: f.retryAfter }).toEqual(expected);
  });

  test('an EngineFailure stays the same object', async () => {
    const { toEngineFailure, EngineFailure } = await import('@/agent/client');
    const f = new EngineFailure(1, 'k', 'm');
    expect(toEngineFailure(f)).toBe(f);
  });
});

describe('text helpers', () => {
  test.each([
    ['ab12 cd', 'AB12-CD'],
    ['abc', 'ABC'],
    ['a-b-c-d-e-f-g-h-i-j', 'ABCD-EFGH'],
    ['', ''],
    ['k7qp2m9x', 'K7QP-2M9X'],
    ['ÄB€12', 'B12'],
    ['ab cd-ef gh ij', 'ABCD-EFGH'],
    ['abcd', 'ABCD'],
    ['abcd-', 'ABCD'],
    ['abcde', 'ABCD-E'],
  ])('formatPairingCode(%j) = %j', async (input, expected) => {
    const { formatPairingCode } = await import('@/agent/client');
    expect(formatPairingCode(input)).toBe(expected);
  });

  test.each([
    [59, 0, 1], [3600, 1, 0], [3601, 1, 1], [-5, 0, 0], [0, 0, 0], [61, 0, 2], [7199, 2, 0],
  ])('splitDuration(%d) = {%d, %d}', async (s, h, m) => {
    const { splitDuration } = await import('@/agent/client');
    expect(splitDuration(s)).toEqual({ h, m });
  });
});

describe('inside the shell', () => {
  test('loadAgent answers agent_state first, and only later events replace the view', async () => {
    let release: (v: unknown) => void = () => undefined;
    const calls = installShell(() => new Promise((r) => { release = r; }));
    const client = await import('@/agent/client');
    expect(client.inShell).toBe(true);
    expect(() => client.currentView()).toThrow('loadAgent first');
    const loading = client.loadAgent();
    emit('agent', VIEW(0)); // before the subscription: not seen
    release(VIEW(1));
    await loading;
    expect(calls.map((c) => c.command)).toEqual(['agent_state']);
    expect(client.currentView()).toMatchObject(VIEW(1));
    emit('agent', VIEW(2));
    expect(client.currentView()).toMatchObject(VIEW(2));
  });

  test('a command resolves with the view it made current; a rejection leaves the view alone', async () => {
    let fail = false;
    const calls = installShell((c: Call) => {
      if (fail) throw JSON.stringify({ code: 'engine', status: 422, key: 'request.limit', message: '' });
      return c.command === 'agent_state' ? VIEW(1) : VIEW(9);
    });
    const client = await import('@/agent/client');
    await client.loadAgent();
    await expect(client.requestTime(30, '   ')).resolves.toMatchObject(VIEW(9));
    expect(client.currentView()).toMatchObject(VIEW(9));
    await client.requestTime(15, '  Homework  ');
    fail = true;
    await expect(client.syncNow()).rejects.toMatchObject({ name: 'EngineFailure', status: 422, key: 'request.limit' });
    expect(client.currentView()).toMatchObject(VIEW(9));
    expect(calls.slice(1)).toEqual([
      { command: 'agent_request', args: { minutes: 30, reason: null } },
      { command: 'agent_request', args: { minutes: 15, reason: 'Homework' } },
      { command: 'agent_sync', args: {} },
    ]);
  });

  test('every wrapper sends its command with its argument names', async () => {
    const calls = installShell(() => VIEW(1));
    const c = await import('@/agent/client');
    await c.pairDevice('ab12-cd34', 'tok');
    await c.cancelRequest('r1');
    await c.gameAction('redeem', 'w1');
    await c.runSelfTest();
    await c.enableLoginItem();
    await c.setRulesHere(false);
    await c.addOwnBlock('*', 'Every app', null, false);
    await c.removeOwnBlock('*');
    expect(calls).toEqual([
      { command: 'agent_pair', args: { code: 'ab12-cd34', captchaToken: 'tok' } },
      { command: 'agent_cancel', args: { id: 'r1' } },
      { command: 'agent_game', args: { action: 'redeem', id: 'w1' } },
      { command: 'agent_self_test', args: {} },
      { command: 'agent_login_item', args: {} },
      { command: 'agent_rules_here', args: { on: false } },
      { command: 'agent_own_add', args: { id: '*', label: 'Every app', minutes: null, locked: false } },
      { command: 'agent_own_remove', args: { id: '*' } },
    ]);
  });

  test('appIcon never rejects; closeBlock waits for the agent\'s event', async () => {
    installShell((c: Call) => {
      if (c.command === 'agent_app_icon') throw 'no such app';
      return c.command === 'agent_state' ? VIEW(1) : null;
    });
    const c = await import('@/agent/client');
    await c.loadAgent();
    await expect(c.appIcon('x')).resolves.toBeNull();
    await c.closeBlock();
    expect(c.currentView()).toMatchObject(VIEW(1));
  });

  test('a failed history load becomes an EngineFailure', async () => {
    installShell(() => { throw 'boom'; });
    const c = await import('@/agent/client');
    await expect(c.loadHistory()).rejects.toMatchObject({ name: 'EngineFailure', message: 'boom' });
  });
});

describe('outside the shell', () => {
  test('the preview answers; closeBlock replaces the view with a copy without the block', async () => {
    removeShell();
    window.history.replaceState(null, '', '/?state=blocked');
    const c = await import('@/agent/client');
    expect(c.inShell).toBe(false);
    await c.loadAgent();
    const before = c.currentView();
    expect(before.blocked?.label).toBe('Minecraft');
    const redraws = vi.fn();
    // Subscribe the way useAgent does, through the external-store subscription.
    const { renderHook } = await import('./hooks');
    const hook = await renderHook(() => c.useAgent(), redraws);
    await c.closeBlock();
    expect(c.currentView()).not.toBe(before);
    expect(c.currentView().blocked).toBeNull();
    expect(before.blocked).not.toBeNull();
    expect(redraws).toHaveBeenCalledTimes(2);
    await expect(c.appIcon('com.apple.Safari')).resolves.toBeNull();
    hook.unmount();
    window.history.replaceState(null, '', '/');
  });
});
