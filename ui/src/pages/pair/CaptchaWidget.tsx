// The security check of pairing. Inside the shell the service's challenge page runs in a
// native window of its own, kept over a slot of this page; outside it a stand-in answers.

import { useEffect, useRef, useSyncExternalStore, type ReactNode } from 'react';
import { MousePointerClick, ShieldAlert, ShieldCheck } from 'lucide-react';
import type { CaptchaController } from '@/errors/captcha';
import { inShell, invoke, listen } from '@/shell/bindings';
import { appConfig, openExternal } from '@/shell/config';
import { useT } from '@/i18n/locale';
import { Button, Spinner, joinClasses } from '@/kit';

export interface Slot { x: number; y: number; width: number; height: number }

const NO_SLOT: Slot = { x: 0, y: 0, width: 1, height: 1 };

export function slotOf(r: { left: number; top: number; width: number; height: number }): Slot {
  const height = Math.round(r.height);
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: height === 0 ? 1 : height };
}

/** The stand-in's messages, for running the page in a plain browser. */
export const PREVIEW_TOKEN_PREFIX = 'preview-token.';
export const PREVIEW_CHECKED_TOKEN = 'preview-token.checked';

function previewMessage(): { m: string; after: number } {
  const mode = new URLSearchParams(window.location.search).get('captcha');
  if (mode === 'fail') return { m: 'error:600010', after: 500 };
  if (mode === 'interactive') return { m: 'interactive', after: 400 };
  return { m: PREVIEW_TOKEN_PREFIX + Math.random().toString(36).slice(2, 12), after: 450 };
}

function slotVisible(slot: HTMLElement, interactive: boolean): boolean {
  if (!interactive) return false;
  const main = slot.closest('main');
  const r = slot.getBoundingClientRect();
  if (main) {
    const m = main.getBoundingClientRect();
    if (r.top < m.top || r.bottom > m.bottom) return false;
  }
  return document.querySelector('[role="dialog"], [role="alertdialog"]') === null;
}

function useControllerState(controller: CaptchaController | null) {
  const read = () => (controller ? `${controller.phase}|${controller.busy}` : '');
  useSyncExternalStore((fn) => controller?.subscribe(fn) ?? (() => undefined), read, read);
  return { phase: controller?.phase ?? 'loading', busy: controller?.busy ?? false, ready: controller?.ready ?? false };
}

/** The widget for its controller; before the form has made one, the same widget loading (its
 *  place on the page is taken from the first frame). */
export function CaptchaWidget({ controller }: { controller: CaptchaController | null }) {
  const t = useT();
  const { phase } = useControllerState(controller);
  const slotRef = useRef<HTMLDivElement>(null);
  const interactive = phase === 'interactive';

  // The page loader, and the messages of the challenge page.
  useEffect(() => {
    if (!controller) return;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    let stop = () => undefined as void;
    const loader = (url: string) => {
      if (inShell) {
        const r = slotRef.current?.getBoundingClientRect();
        invoke('captcha_open', { url, slot: r ? slotOf(r) : NO_SLOT }).catch(() => controller.pageFailed('load'));
        return;
      }
      const cycle = controller.currentCycle;
      const { m, after } = previewMessage();
      const timer = setTimeout(() => {
        timers.delete(timer);
        controller.receive(JSON.stringify({ c: cycle, m }));
      }, after);
      timers.add(timer);
    };
    if (inShell) stop = listen<unknown>('captcha-message', (payload) => controller.receive(payload));
    controller.attach(loader);
    return () => {
      stop();
      controller.detach(loader);
      for (const timer of timers) clearTimeout(timer);
      if (inShell) invoke('captcha_close').catch(() => undefined);
    };
  }, [controller]);

  // Inside the shell the challenge window follows the slot on every frame.
  useEffect(() => {
    if (!inShell) return;
    let last = '';
    let frame = 0;
    const place = (slot: Slot, visible: boolean) => {
      invoke('captcha_place', { slot, visible }).catch(() => undefined);
    };
    const track = () => {
      const el = slotRef.current;
      if (el) {
        const pair = { slot: slotOf(el.getBoundingClientRect()), visible: slotVisible(el, interactive) };
        const text = JSON.stringify(pair);
        if (text !== last) {
          last = text;
          place(pair.slot, pair.visible);
        }
      }
      frame = requestAnimationFrame(track);
    };
    track();
    return () => {
      cancelAnimationFrame(frame);
      const el = slotRef.current;
      place(el ? slotOf(el.getBoundingClientRect()) : NO_SLOT, false);
    };
  }, [interactive]);

  let badge: ReactNode;
  let status: ReactNode;
  if (phase === 'ready') {
    badge = <span className="inline-flex size-8 items-center justify-center rounded-full bg-success-soft text-success"><ShieldCheck size={16} aria-hidden="true" /></span>;
    status = <span className="text-ink-2">{t('captchaVerified')}</span>;
  } else if (phase === 'failed') {
    badge = <span className="inline-flex size-8 items-center justify-center rounded-full bg-danger-soft text-danger"><ShieldAlert size={16} aria-hidden="true" /></span>;
    status = <span className="text-danger">{t('errCaptcha')}</span>;
  } else if (phase === 'interactive') {
    badge = <span className="inline-flex size-8 items-center justify-center rounded-full bg-sun-soft text-warning"><MousePointerClick size={16} aria-hidden="true" /></span>;
    status = <span className="text-ink-2">{t('captchaInteractive')}</span>;
  } else {
    badge = <span className="inline-flex size-8 items-center justify-center rounded-full bg-inset text-ink-3"><Spinner size={16} /></span>;
    status = <span className="text-ink-2">{t('captchaLoading')}</span>;
  }

  const checkBox = () => {
    if (!controller) return;
    const cycle = controller.currentCycle;
    controller.receive(JSON.stringify({ c: cycle, m: PREVIEW_CHECKED_TOKEN }));
  };

  return (
    <div className="flex flex-col gap-2 rounded-card border border-border bg-panel/50 p-3" data-testid="captcha" data-phase={phase}>
      <div aria-live="polite" className="flex items-center gap-3">
        {badge}
        <div className="flex min-w-0 flex-1 flex-col text-sm">
          <span className="font-semibold text-ink">{t('captchaTitle')}</span>
          {status}
        </div>
        {phase === 'failed' ? (
          <Button variant="soft" size="sm" onClick={() => controller?.retry()}>{t('tryAgain')}</Button>
        ) : null}
      </div>
      <div
        ref={slotRef}
        data-testid="captcha-slot"
        className={joinClasses('overflow-hidden transition-[height] duration-200', interactive ? 'h-[72px]' : 'h-0')}
      >
        {interactive && !inShell ? (
          <button
            type="button"
            onClick={checkBox}
            className="flex h-14 w-full items-center gap-3 rounded-md border border-border bg-raised px-4 text-sm text-ink"
          >
            <span aria-hidden="true" className="size-5 rounded-[4px] border-2 border-border-strong" />
            <span lang="en">Verify you are human</span>
          </button>
        ) : null}
      </div>
      <div className="flex items-center justify-between gap-3 text-xs text-ink-3">
        <span className="min-w-0">{t('captchaNotice')}</span>
        <button
          type="button"
          className="shrink-0 font-semibold text-on-soft hover:underline"
          onClick={() => void openExternal(`${appConfig().websiteUrl}/privacy`)}
        >
          {t('captchaPrivacy')}
        </button>
      </div>
    </div>
  );
}
