// The table of commands: invoke() sends each call as the table spells it, and the compiler
// refuses a call the table does not have (the @ts-expect-error lines fail the type check
// when a wrong call would pass).
import { afterEach, expect, test } from 'vitest';
import { installShell, removeShell } from './shellfake';

afterEach(() => removeShell());

test('a call goes to the shell with its name and arguments, and one without arguments with {}', async () => {
  const calls = installShell(({ command }) => (command === 'agent_app_icon' ? 'data:image/png;base64,AA==' : null));
  const { invoke } = await import('@/shell/bindings');
  await expect(invoke('agent_app_icon', { id: 'org.gnome.Chess' })).resolves.toBe('data:image/png;base64,AA==');
  await invoke('agent_sync');
  await invoke('agent_request', { minutes: 30, reason: null });
  expect(calls).toEqual([
    { command: 'agent_app_icon', args: { id: 'org.gnome.Chess' } },
    { command: 'agent_sync', args: {} },
    { command: 'agent_request', args: { minutes: 30, reason: null } },
  ]);
});

test('calls the table does not have are refused by the compiler', async () => {
  installShell(() => null);
  const { invoke } = await import('@/shell/bindings');
  const wrong = [
    // @ts-expect-error: no such command
    () => invoke('agent_State'),
    // @ts-expect-error: the arguments are required
    () => invoke('agent_pair'),
    // @ts-expect-error: minutes is a number
    () => invoke('agent_request', { minutes: '30', reason: null }),
    // @ts-expect-error: captchaToken, not captcha_token
    () => invoke('agent_pair', { code: 'ABCD2345', captcha_token: 't' }),
  ];
  expect(wrong).toHaveLength(4);
});
