// A walkthrough over the framed shell: dims the window, cuts a hole around one element at a
// time, explains it in a card beside it and moves to the matching page by itself.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useLocation, useNavigate } from '@tanstack/react-router';
import { ArrowLeft, ArrowRight, X } from 'lucide-react';
import { useAgent } from '@/agent/client';
import { useT } from '@/i18n/locale';
import { Button, IconButton, joinClasses } from '@/kit';
import { cardPosition, CARD_WIDTH, highlightBox, tourSteps, type Box } from './tour';

interface Measure { w: number; h: number; box: Box | null }

export function GuidedTour({ open, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const view = useAgent();
  const navigate = useNavigate();
  const path = useLocation({ select: (l) => l.pathname });
  const steps = tourSteps(view.kind);
  const [index, setIndex] = useState(0);
  const current = index < steps.length ? index : 0;
  const step = steps[current]!;
  const [measure, setMeasure] = useState<Measure | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) setIndex(0);
  }, [open]);

  useEffect(() => {
    if (open && step.page !== null && step.page !== path) {
      void navigate({ to: step.page, viewTransition: false });
    }
  }, [open, step, path, navigate]);

  const remeasure = useCallback(() => {
    const el = document.querySelector(`[data-tour="${step.target}"]`);
    const box = el ? highlightBox(el.getBoundingClientRect()) : null;
    setMeasure({ w: window.innerWidth, h: window.innerHeight, box });
  }, [step.target]);

  useLayoutEffect(() => {
    if (!open) return;
    remeasure();
    const frame = requestAnimationFrame(remeasure);
    window.addEventListener('resize', remeasure);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', remeasure);
    };
  }, [open, current, path, remeasure]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
      else if (e.key === 'ArrowRight') setIndex((i) => Math.min(i + 1, steps.length - 1));
      else if (e.key === 'ArrowLeft') setIndex((i) => Math.max(i - 1, 0));
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose, steps.length]);

  useEffect(() => {
    if (open) cardRef.current?.querySelector<HTMLButtonElement>('[data-primary]')?.focus();
  }, [open, current, measure !== null]);

  if (!open || !measure) return null;
  const { w, h, box } = measure;
  const card = cardPosition(w, h, box, step.placement);
  const last = current === steps.length - 1;
  const Icon = step.icon;

  return createPortal(
    <div role="dialog" aria-modal="true" aria-label={t('tourLabel')} className="fixed inset-0 z-50 animate-fade" data-testid="tour">
      <svg width={w} height={h} className="absolute inset-0" onClick={onClose} data-testid="tour-scrim">
        <defs>
          <mask id="dc-tour-hole">
            <rect x="0" y="0" width={w} height={h} fill="white" />
            {box ? <rect x={box.left} y={box.top} width={box.width} height={box.height} rx="10" fill="black" /> : null}
          </mask>
        </defs>
        <rect x="0" y="0" width={w} height={h} fill="var(--dc-scrim)" mask="url(#dc-tour-hole)" />
      </svg>
      {box ? (
        <div
          data-testid="tour-ring"
          className="pointer-events-none absolute rounded-[10px] shadow-[0_0_0_2px_var(--dc-accent)]"
          style={{ top: box.top, left: box.left, width: box.width, height: box.height }}
        />
      ) : null}
      <div
        ref={cardRef}
        data-testid="tour-card"
        className="absolute flex flex-col gap-3 rounded-card bg-overlay p-4 shadow-lg"
        style={{ top: card.top, left: card.left, width: CARD_WIDTH, maxWidth: 'calc(100vw - 32px)' }}
      >
        <div className="flex items-center gap-2">
          <span className="inline-flex size-7 items-center justify-center rounded-md bg-accent-soft text-on-soft">
            <Icon size={15} aria-hidden="true" />
          </span>
          <span className="flex-1 text-xs font-semibold text-ink-3 tabular-nums" data-testid="tour-counter">
            {current + 1} / {steps.length}
          </span>
          <IconButton label={t('close')} size="sm" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </IconButton>
        </div>
        <div className="flex gap-1" aria-hidden="true">
          {steps.map((s, i) => (
            <button
              key={s.id}
              type="button"
              tabIndex={-1}
              onClick={() => setIndex(i)}
              className={joinClasses('h-1 flex-1 rounded-full', i <= current ? 'bg-accent' : 'bg-inset')}
            />
          ))}
        </div>
        <div key={step.id} className="animate-fade">
          <h2 className="text-md font-bold text-ink">{t(step.titleKey)}</h2>
          <p className="mt-1 text-sm text-ink-2">{t(step.bodyKey)}</p>
        </div>
        <div className="flex items-center justify-between gap-2">
          {current === 0 ? (
            <Button variant="ghost" size="sm" onClick={onClose}>{t('tourSkip')}</Button>
          ) : (
            <Button variant="ghost" size="sm" icon={<ArrowLeft size={14} aria-hidden="true" />} onClick={() => setIndex(current - 1)}>
              {t('welcomeBack')}
            </Button>
          )}
          {last ? (
            <Button data-primary variant="primary" size="sm" onClick={onClose}>{t('tourFinish')}</Button>
          ) : (
            <Button data-primary variant="primary" size="sm" onClick={() => setIndex(current + 1)}>
              {t('welcomeNext')}
              <ArrowRight size={14} aria-hidden="true" />
            </Button>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}
