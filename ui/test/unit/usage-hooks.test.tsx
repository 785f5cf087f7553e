// The history hook's loads and timer, and the app icon's cache, against a recording shell.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, expect, test, vi } from 'vitest';
import { installShell, removeShell, type Call } from './shellfake';
import { renderHook } from './hooks';

afterEach(() => {
  removeShell();
  vi.useRealTimers();
});

const VIEW = { paired: true, today: { date: '2026-03-18', usedSec: 900, apps: [] } };
const day = (date: string, totalSec: number) => ({ date, totalSec, hours: [], apps: [] });

test('the history loads at once and every 60 s; a failed load keeps the last one; leaving stops the timer', async () => {
  vi.useFakeTimers();
  let answer: () => unknown = () => ({ days: [day('2026-03-18', 600)], apps: [] });
  const calls = installShell((c: Call) => {
    if (c.command === 'agent_state') return VIEW;
    if (c.command === 'agent_history') return answer();
    return null;
  });
  const client = await import('@/agent/client');
  await client.loadAgent();
  const { useHistory } = await import('@/usage/history');
  const seen: ReturnType<typeof useHistory>[] = [];
  const { unmount } = await renderHook(useHistory, (v) => seen.push(v));
  await act(async () => { await vi.advanceTimersByTimeAsync(0); });
  const history = () => calls.filter((c) => c.command === 'agent_history').length;
  expect(history()).toBe(1);
  expect(seen.at(-1)!.history?.days).toHaveLength(1);
  // Today's total follows the live view (900 s) over the loaded 600 s.
  expect(seen.at(-1)!.byDate.get('2026-03-18')?.totalSec).toBe(900);
  answer = () => { throw new Error('gone'); };
  await act(async () => { await vi.advanceTimersByTimeAsync(60_000); });
  expect(history()).toBe(2);
  expect(seen.at(-1)!.error).toBe(true);
  expect(seen.at(-1)!.history?.days).toHaveLength(1);
  answer = () => ({ days: [day('2026-03-17', 5), day('2026-03-18', 1200)], apps: [] });
  await act(async () => { await vi.advanceTimersByTimeAsync(60_000); });
  expect(seen.at(-1)!.error).toBe(false);
  expect(seen.at(-1)!.byDate.get('2026-03-18')?.totalSec).toBe(1200);
  await unmount();
  await act(async () => { await vi.advanceTimersByTimeAsync(180_000); });
  expect(history()).toBe(3);
});

test('an app icon is asked for once per id, a missing one included; its category tile shows meanwhile', async () => {
  const calls = installShell((c: Call) => {
    if (c.command === 'agent_state') return VIEW;
    if (c.command === 'agent_app_icon') return c.args.id === 'com.mojang.minecraft' ? 'data:image/png;base64,AAAA' : null;
    return null;
  });
  const client = await import('@/agent/client');
  await client.loadAgent();
  const { AppIcon } = await import('@/usage/AppIcon');
  const host = document.createElement('div');
  const root = createRoot(host);
  const draw = async (ids: [string, string][]) => {
    await act(async () => root.render(<>{ids.map(([id, label]) => <AppIcon key={id} id={id} label={label} size={30} />)}</>));
  };
  await draw([['com.mojang.minecraft', 'Minecraft'], ['com.apple.Safari', 'Safari']]);
  await act(async () => { await Promise.resolve(); });
  expect(host.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
  const tile = host.querySelector('span[aria-hidden="true"]')!;
  expect(tile.className).toContain('bg-accent-soft');
  expect(tile.querySelector('svg')?.getAttribute('width')).toBe('17');
  await act(async () => root.render(<></>));
  await draw([['com.mojang.minecraft', 'Minecraft'], ['com.apple.Safari', 'Safari']]);
  expect(host.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
  expect(calls.filter((c) => c.command === 'agent_app_icon').map((c) => c.args.id)).toEqual(['com.mojang.minecraft', 'com.apple.Safari']);
  await act(async () => root.unmount());
});
