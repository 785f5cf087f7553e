// The full-window greeting of a new installation: headline, introduction, a carousel of
// three steps, the start and tour buttons and a box that keeps it from returning.

import { useEffect, useState } from 'react';
import { ArrowLeft, ArrowRight, Check } from 'lucide-react';
import { dragRegion } from '@/shell/bindings';
import { useT } from '@/i18n/locale';
import { BrandMark, Button, Mascot, joinClasses, type MascotPose } from '@/kit';
import { LanguageMenu } from '../shell/LanguageMenu';

const STEPS: readonly { pose: MascotPose; title: string; text: string }[] = [
  { pose: 'screen-time', title: 'welcomeStepTodayTitle', text: 'welcomeStepTodayText' },
  { pose: 'focus', title: 'welcomeStepFocusTitle', text: 'welcomeStepFocusText' },
  { pose: 'shield', title: 'welcomeStepRulesTitle', text: 'welcomeStepRulesText' },
];

/** Whether a key press belongs to a control that uses the arrow keys itself. */
export function arrowKeysTaken(e: KeyboardEvent): boolean {
  if (e.metaKey || e.ctrlKey || e.altKey || e.defaultPrevented) return true;
  const target = e.target instanceof Element ? e.target : null;
  return target !== null && target.closest('input, textarea, select, [role="listbox"], [role="combobox"]') !== null;
}

export function WelcomeCarousel() {
  const t = useT();
  const [step, setStep] = useState(0);
  const go = (i: number) => {
    if (i < 0 || i >= STEPS.length) return;
    setStep(i);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'ArrowRight' && e.key !== 'ArrowLeft') return;
      if (arrowKeysTaken(e)) return;
      e.preventDefault();
      setStep((s) => {
        const next = e.key === 'ArrowRight' ? s + 1 : s - 1;
        return next < 0 || next >= STEPS.length ? s : next;
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const current = STEPS[step]!;
  return (
    <section
      aria-roledescription="carousel"
      aria-label={t('welcomeSteps')}
      className="w-full overflow-hidden rounded-card bg-raised shadow-[0_0_0_1px_var(--dc-border),var(--dc-shadow)]"
    >
      <div className="flex aspect-[16/10] items-center justify-center bg-inset">
        <Mascot key={current.pose} pose={current.pose} size={184} />
      </div>
      <div className="flex flex-col gap-4 p-5">
        <ol aria-label={t('welcomeSteps')} className="grid grid-cols-3 gap-3">
          {STEPS.map((s, i) => (
            <li key={s.title}>
              <button
                type="button"
                aria-current={i === step ? 'step' : undefined}
                onClick={() => go(i)}
                className="flex w-full flex-col gap-1.5 rounded-md py-1 text-left"
              >
                <span className="h-1 w-full overflow-hidden rounded-full bg-inset">
                  <span
                    className="block h-full origin-left bg-accent transition-transform duration-200"
                    style={{ transform: `scaleX(${i <= step ? 1 : 0})` }}
                  />
                </span>
                <span aria-hidden="true" className={joinClasses('text-xs font-semibold tabular-nums', i === step ? 'text-ink' : 'text-ink-3')}>{i + 1}</span>
                <span className="sr-only">{t(s.title)}</span>
              </button>
            </li>
          ))}
        </ol>
        <div aria-live="polite" className="min-h-[84px]">
          <div key={step} className="animate-fade">
            <h2 className="text-lg font-bold text-ink">{t(current.title)}</h2>
            <p className="mt-1 text-sm text-ink-2">{t(current.text)}</p>
          </div>
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" icon={<ArrowLeft size={14} aria-hidden="true" />} disabled={step === 0} onClick={() => go(step - 1)}>
            {t('welcomeBack')}
          </Button>
          <Button disabled={step === STEPS.length - 1} onClick={() => go(step + 1)}>
            {t('welcomeNext')}
            <ArrowRight size={14} aria-hidden="true" />
          </Button>
        </div>
      </div>
    </section>
  );
}

export function WelcomeScreen({ onDone, onTour }: { onDone: (dontShow: boolean) => void; onTour?: (dontShow: boolean) => void }) {
  const t = useT();
  const [dontShow, setDontShow] = useState(true);
  return (
    <div className="flex h-full flex-col bg-window" data-testid="welcome">
      <header
        {...dragRegion()}
        className="flex shrink-0 items-center justify-between gap-4 px-7 pt-5 pb-3 mac:pt-11 w800:px-14"
      >
        <div className="flex items-center gap-2">
          <BrandMark size={28} />
          <span className="text-lg font-extrabold text-ink">Wexa</span>
        </div>
        <LanguageMenu />
      </header>
      <main className="min-h-0 flex-1 overflow-y-auto px-7 py-6 w800:px-14">
        <div className="mx-auto grid max-w-[1120px] items-center gap-10 w720:grid-cols-2 w960:grid-cols-[1fr_1.05fr] w960:gap-14">
          <div className="flex max-w-[520px] animate-enter flex-col gap-5">
            <h1 className="text-3xl font-extrabold tracking-tight text-ink text-balance">{t('welcomeHeadline')}</h1>
            <p className="text-md text-ink-2">{t('welcomeIntro')}</p>
            <div className="flex flex-wrap gap-3">
              <Button variant="primary" size="lg" className="min-w-[176px]" onClick={() => onDone(dontShow)}>
                {t('welcomeStart')}
              </Button>
              {onTour ? (
                <Button size="lg" onClick={() => onTour(dontShow)}>{t('tourStart')}</Button>
              ) : null}
            </div>
            <button
              type="button"
              role="checkbox"
              aria-checked={dontShow}
              onClick={() => setDontShow((v) => !v)}
              className="flex items-center gap-2 self-start rounded-md text-sm text-ink-2"
            >
              <span
                aria-hidden="true"
                className={joinClasses(
                  'inline-flex size-[18px] items-center justify-center rounded-[5px]',
                  dontShow ? 'bg-accent text-on-accent' : 'bg-input shadow-[inset_0_0_0_1px_var(--dc-border-strong)]',
                )}
              >
                {dontShow ? <Check size={13} strokeWidth={3} /> : null}
              </span>
              {t('welcomeDontShow')}
            </button>
            <p className="border-t border-hairline pt-4 text-xs text-ink-3">{t('welcomeFootnote')}</p>
          </div>
          <div className="flex w-full max-w-[560px] animate-enter justify-self-center [animation-delay:70ms] w960:justify-self-end">
            <WelcomeCarousel />
          </div>
        </div>
      </main>
    </div>
  );
}
