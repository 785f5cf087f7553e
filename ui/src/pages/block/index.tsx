// The page of the "block" window: why an app was put away, who set it, when it comes back,
// and (for time limits) a way to ask for more time.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createLazyRoute } from '@tanstack/react-router';
import { Clock, Lock, User } from 'lucide-react';
import { closeBlock, useAgent } from '@/agent/client';
import { dragRegion } from '@/shell/bindings';
import { useT } from '@/i18n/locale';
import { useClockTime } from '@/format/format';
import { Button, Mascot } from '@/kit';
import { AskDialog } from './AskDialog';
import { blockEnd, blockPose, blockTitle, canAskForTime, setByParents } from './texts';

const close = () => {
  closeBlock().catch(() => undefined);
};

function Fact({ icon, label, value }: { icon: ReactNode; label: string; value: string }) {
  return (
    <div className="flex h-11 items-center gap-3 px-4">
      <span className="shrink-0 text-ink-3">{icon}</span>
      <span className="min-w-0 flex-1 truncate text-sm text-ink-2">{label}</span>
      <span className="min-w-0 truncate text-sm font-semibold text-ink" data-testid="fact-value">{value}</span>
    </div>
  );
}

function BlockPage() {
  const t = useT();
  const view = useAgent();
  const clock = useClockTime();
  const [asking, setAsking] = useState(false);
  const ok = useRef<HTMLDivElement>(null);
  const blocked = view.blocked;

  useEffect(() => {
    ok.current?.querySelector<HTMLButtonElement>('[data-ok]')?.focus();
  }, [blocked]);

  if (!blocked) {
    return (
      <main ref={ok} className="flex h-full flex-col items-center justify-center gap-6 p-6">
        <Mascot pose="hero" size={160} />
        <Button data-ok variant="primary" size="lg" onClick={close}>{t('ok')}</Button>
      </main>
    );
  }

  const { label, why } = blocked;
  const end = blockEnd(why);
  const locked = why.reason === 'OWN' && why.locked;
  const lead = why.reason === 'APP_BLOCKED'
    ? t('blockedLead')
    : why.reason === 'OWN'
      ? t(why.locked ? 'ownLockedLead' : 'ownLead')
      : t('blockLead', { app: label });
  const setBy = setByParents(why) ? (view.rules?.updatedBy || t('blockParents')) : t('blockYou');
  const back = end ? clock(end) : why.reason === 'OWN' ? t('blockWhenYouEnd') : t('blockTomorrow');
  const ask = canAskForTime(why);

  return (
    <main className="flex h-full flex-col overflow-y-auto">
      <div {...dragRegion()} className="flex h-[220px] shrink-0 items-end justify-center bg-lavender pb-4">
        <Mascot pose={blockPose(why)} size={176} />
      </div>
      <div className="flex flex-1 flex-col gap-4 p-6">
        <div className="flex flex-col gap-1.5 text-center">
          <h1 className="text-xl font-bold tracking-tight text-ink text-balance">{blockTitle(t, why, label)}</h1>
          <p className="text-sm text-ink-2 text-pretty">{lead}</p>
        </div>
        <div className="divide-y divide-hairline rounded-card border border-border bg-raised">
          <Fact icon={<User size={16} aria-hidden="true" />} label={t('blockSetBy')} value={setBy} />
          {why.reason === 'APP_BLOCKED' ? null : (
            <Fact
              icon={locked ? <Lock size={16} aria-hidden="true" data-testid="lock-icon" /> : <Clock size={16} aria-hidden="true" />}
              label={t('blockBack')}
              value={back}
            />
          )}
        </div>
        <div ref={ok} className="mt-auto flex gap-3">
          {ask ? (
            <Button size="lg" className="min-w-0 flex-1" onClick={() => setAsking(true)}>{t('askTitle')}</Button>
          ) : null}
          <Button data-ok variant="primary" size="lg" className="min-w-0 flex-1" onClick={close}>{t('ok')}</Button>
        </div>
      </div>
      <AskDialog open={asking} onOpenChange={setAsking} app={label} />
    </main>
  );
}

export const Route = createLazyRoute('/block')({ component: BlockPage });
