// A dialog for the badges the child earned since the last view.

import { useEffect, useRef, useState } from 'react';
import { Sparkles } from 'lucide-react';
import { useAgent } from '@/agent/client';
import type { Badge } from '@/agent/types';
import { useT } from '@/i18n/locale';
import { Button, Dialog, DialogRoot } from '@/kit';
import { BadgeImage } from '@/pages/stars/BadgeImage';

type Earnable = Pick<Badge, 'code' | 'earnedAt'>;

/** Badges of the current list earned now but not in the previous list; none without one. */
export function newlyEarned<T extends Earnable>(previous: readonly Earnable[] | null, current: readonly T[]): T[] {
  if (previous === null) return [];
  const had = new Set(previous.filter((b) => b.earnedAt).map((b) => b.code));
  return current.filter((b) => b.earnedAt && !had.has(b.code));
}

export function BadgeCelebration() {
  const t = useT();
  const view = useAgent();
  const badges = view.game?.badges ?? null;
  const last = useRef<Badge[] | null>(null);
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState<Badge[]>([]);
  const openRef = useRef(false);
  openRef.current = open;

  useEffect(() => {
    const fresh = newlyEarned(last.current, badges ?? []);
    last.current = badges;
    if (fresh.length === 0) return;
    setShown((s) => (openRef.current ? [...s, ...fresh] : fresh));
    setOpen(true);
  }, [badges]);

  return (
    <>
      {/* Marks that the celebration watches the badges (it loads after the shell). */}
      <span hidden data-celebration="" />
      <DialogRoot open={open} onOpenChange={setOpen}>
        {shown.length > 0 ? (
          <Dialog
            title={t('celebrateTitle', { n: shown.length })}
            description={t('celebrateLead')}
            art={
              <div className="relative flex flex-wrap justify-center gap-4 px-4 py-2" data-testid="celebration-badges">
                <Sparkles size={22} aria-hidden="true" className="absolute top-0 left-1 text-sun" />
                {shown.map((b, i) => (
                  <figure
                    key={`${b.code}-${i}`}
                    className="m-0 flex w-28 animate-[dc-pop_320ms_var(--ease-emphasized)_both] flex-col items-center gap-1.5"
                    style={{ animationDelay: `${80 + 60 * i}ms` }}
                  >
                    <BadgeImage badge={b} size={96} />
                    <figcaption className="text-center text-sm font-semibold text-ink">{b.title}</figcaption>
                  </figure>
                ))}
                <Sparkles size={18} aria-hidden="true" className="absolute right-1 bottom-0 text-accent" />
              </div>
            }
            actions={<Button variant="primary" onClick={() => setOpen(false)}>{t('celebrateOk')}</Button>}
          />
        ) : null}
      </DialogRoot>
    </>
  );
}
