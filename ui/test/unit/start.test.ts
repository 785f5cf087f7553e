import { afterEach, describe, expect, test, vi } from 'vitest';
import { homeSearch } from '@/app/routes';
import { consoleText, isAbortedTransition } from '@/app/diagnostics';
import { installShell, removeShell, type Call } from './shellfake';

afterEach(() => removeShell());

describe('the ask search parameter', () => {
  test.each([
    [{ ask: 'x'.repeat(100) }, { ask: 'x'.repeat(80) }],
    [{ ask: 'Minecraft' }, { ask: 'Minecraft' }],
    [{ ask: '' }, {}],
    [{ ask: 5 }, {}],
    [{}, {}],
    [{ ask: 'a', other: 'b' }, { ask: 'a' }],
    // 79 letters and a character outside the basic plane: 81 UTF-16 units, 80 characters.
    [{ ask: `${'x'.repeat(79)}\u{1F3AE}yz` }, { ask: `${'x'.repeat(79)}\u{1F3AE}` }],
    [{ ask: '\u{1F3AE}'.repeat(90) }, { ask: '\u{1F3AE}'.repeat(80) }],
  ])('%j gives %j', (search, expected) => {
    expect(homeSearch(search)).toEqual(expected);
  });
});

describe('diagnostics', () => {
  test('console arguments become one text', () => {
    expect(consoleText(['x', { a: 1 }, new TypeError('bad')])).toBe('x [object] TypeError: bad');
  });

  test.each([
    [Object.assign(new Error('Transition was skipped because of a VIEW TRANSITION'), { name: 'AbortError' }), true],
    [Object.assign(new Error('view transition aborted'), { name: 'InvalidStateError' }), true],
    [Object.assign(new Error('fetch aborted'), { name: 'AbortError' }), false],
    [new Error('view transition'), false],
    ['view transition', false],
  ])('%s is an aborted transition: %s', (reason, expected) => {
    expect(isAbortedTransition(reason)).toBe(expected);
  });

  test('inside the shell: console, consent and uncaught errors reach the native side', async () => {
    const calls = installShell(() => null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const prefs = await import('@/prefs/store');
    const { installDiagnostics } = await import('@/app/diagnostics');
    installDiagnostics();
    const arg = { a: 1 };
    console.warn('x', arg, new TypeError('bad'));
    expect(warn).toHaveBeenCalledWith('x', arg, expect.any(TypeError));
    await prefs.setPreference('appearance', 'dark');
    await prefs.setPreference('sendDiagnostics', false);
    window.dispatchEvent(new ErrorEvent('error', { message: 'only a message' }));
    const sent = calls.filter((c: Call) => c.command.startsWith('diagnostics_'));
    expect(sent.slice(0, 3)).toEqual([
      { command: 'diagnostics_set', args: { enabled: true } },
      { command: 'diagnostics_log', args: { level: 'warn', message: 'x [object] TypeError: bad' } },
      { command: 'diagnostics_set', args: { enabled: false } },
    ]);
    expect(sent[3]).toMatchObject({ command: 'diagnostics_report', args: { kind: 'Error', message: 'only a message', critical: true } });
    expect(typeof sent[3]!.args.stack).toBe('string');
    expect(sent).toHaveLength(4);
  });
});
