// The pairing page: joins this computer to the family with a parent's one-time code and the
// security check, then runs the first self-test.

import { useEffect, useRef, useState, useSyncExternalStore, type FormEvent } from 'react';
import { createLazyRoute, useNavigate } from '@tanstack/react-router';
import { Check, Link2 } from 'lucide-react';
import { formatPairingCode, pairDevice, runSelfTest, useAgent } from '@/agent/client';
import { CaptchaController } from '@/errors/captcha';
import { errorMessage } from '@/errors/errors';
import { appConfig } from '@/shell/config';
import { useT } from '@/i18n/locale';
import { Button, Card, Mascot, Notice, Spinner, TextField, joinClasses } from '@/kit';
import { CaptchaWidget } from './CaptchaWidget';

const KNOWN_REASONS = new Set(['frontmost', 'unsupported', 'launch', 'front', 'minimize', 'quit']);

export function selfTestReasonKey(reason: string): string {
  return KNOWN_REASONS.has(reason) ? `checkReason_${reason}` : 'checkReason_other';
}

export const isCompleteCode = (code: string) => code.length === 9;

function PairInfo() {
  const t = useT();
  return (
    <div className="flex flex-col items-center gap-4 text-center w48:items-start w48:text-left">
      <Mascot pose="pairing" size={200} />
      <h2 className="text-xl font-bold tracking-tight text-ink">{t('pairWhatTitle')}</h2>
      <ul className="flex flex-col gap-2.5 text-left">
        {(['pairWhat1', 'pairWhat2', 'pairWhat3', 'pairWhat4'] as const).map((key) => (
          <li key={key} className="flex gap-2.5 text-sm text-ink-2">
            <Check size={16} aria-hidden="true" className="mt-0.5 shrink-0 text-success" />
            <span>{t(key)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

// The keyring holds this device's identity back (locked, unreachable) or its entry does
// not read: a pairing cannot be stored until it opens.
const KEYRING_ERRORS: Readonly<Record<string, string>> = {
  'vault.unavailable': 'keyringLockedPair',
  'vault.unusable': 'keyringUnusable',
};

function keyringError(key: string | undefined): string | null {
  return key !== undefined && Object.hasOwn(KEYRING_ERRORS, key) ? KEYRING_ERRORS[key]! : null;
}

function PairForm({ removed, keyring }: { removed: boolean; keyring: string | null }) {
  const t = useT();
  const [controller, setController] = useState<CaptchaController | null>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const c = new CaptchaController('pairing', appConfig().engineUrl);
    setController(c);
    return () => {
      live.current = false;
      c.dispose();
    };
  }, []);

  const readState = () => (controller ? `${controller.phase}|${controller.busy}` : '');
  useSyncExternalStore((fn) => controller?.subscribe(fn) ?? (() => undefined), readState, readState);

  const complete = isCompleteCode(code);
  const ready = controller?.ready ?? false;

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!complete || !controller || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      const token = await controller.getToken();
      await pairDevice(code, token);
    } catch (failure) {
      if (live.current) {
        setError(errorMessage(t, failure));
        controller.retry();
      }
    } finally {
      running.current = false;
      if (live.current) setBusy(false);
    }
  };

  // The challenge's slot opens under the field while the check is interactive; the same
  // height is held below the card until then, so that nothing above the slot moves.
  const interactive = controller?.phase === 'interactive';
  return (
    <div className="flex flex-col">
      <Card className="flex flex-col gap-5 p-6">
        <div className="flex flex-col gap-1.5">
          <h1 className="text-2xl font-bold tracking-tight text-ink">{t('pairTitle')}</h1>
          <p className="text-sm text-ink-2">{t('pairLead')}</p>
        </div>
        {removed ? <Notice tone="warning">{t('pairRemoved')}</Notice> : null}
        {keyring ? <Notice tone="danger">{t(keyring)}</Notice> : null}
        <form className="flex flex-col gap-4" onSubmit={(e) => void submit(e)} data-testid="pair-form">
          <TextField
            label={t('pairCodeLabel')}
            hint={t('pairCodeHint')}
            placeholder="K7QP-2M9X"
            value={code}
            onChange={(e) => setCode(formatPairingCode(e.target.value))}
            autoFocus
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="characters"
            spellCheck={false}
            maxLength={9}
            className="[&_input]:h-12 [&_input]:text-center [&_input]:font-mono [&_input]:text-xl [&_input]:font-bold [&_input]:tracking-[0.18em]"
          />
          <CaptchaWidget controller={controller} />
          {error ? <Notice tone="danger">{error}</Notice> : null}
          <Button
            type="submit"
            variant="primary"
            size="lg"
            busy={busy}
            disabled={!complete || !ready}
            icon={<Link2 size={16} aria-hidden="true" />}
          >
            {t('pairSubmit')}
          </Button>
        </form>
      </Card>
      <div aria-hidden="true" data-testid="captcha-reserve" className={joinClasses('transition-[height] duration-200', interactive ? 'h-0' : 'h-[72px]')} />
    </div>
  );
}

function SelfTestPanel() {
  const t = useT();
  const view = useAgent();
  const navigate = useNavigate();
  const started = useRef(false);
  const [running, setRunning] = useState(false);

  const run = () => {
    setRunning(true);
    runSelfTest().catch(() => undefined).finally(() => setRunning(false));
  };

  useEffect(() => {
    if (!started.current && view.selfTest === null) {
      started.current = true;
      run();
    }
  }, [view.selfTest]);

  const result = running ? null : view.selfTest;
  const pose = result === null ? 'thinking' : result.passed ? 'celebrate' : 'oops';
  return (
    <Card className="flex flex-col items-center gap-4 p-6 text-center" data-testid="self-test">
      <Mascot key={pose} pose={pose} size={140} />
      <h1 className="text-2xl font-bold tracking-tight text-ink">{t('checkTitle')}</h1>
      <div key={`${pose}-text`} className="flex animate-enter flex-col items-center gap-4">
        {result === null ? (
          <>
            <p className="text-sm text-ink-2">{t('checkLead')}</p>
            <p className="flex items-center gap-2 text-sm font-semibold text-ink-2"><Spinner size={14} />{t('checkRunning')}</p>
          </>
        ) : result.passed ? (
          <>
            <p className="text-sm text-ink-2">{t('checkPassed')}</p>
            <Button variant="primary" size="lg" onClick={() => void navigate({ to: '/' })}>{t('checkDone')}</Button>
          </>
        ) : (
          <>
            <Notice tone="danger" className="text-left">{t('checkFailed')}</Notice>
            {result.reason ? <p className="text-xs text-ink-3" data-testid="self-test-reason">{t(selfTestReasonKey(result.reason))}</p> : null}
            <div className="flex flex-wrap justify-center gap-3">
              <Button size="lg" onClick={() => void navigate({ to: '/' })}>{t('checkAnyway')}</Button>
              <Button variant="primary" size="lg" onClick={run}>{t('tryAgain')}</Button>
            </div>
          </>
        )}
      </div>
    </Card>
  );
}

function PairPage() {
  const view = useAgent();
  return (
    <div className="flex min-h-full items-center justify-center px-6 py-8">
      <div className="grid w-full max-w-[880px] items-center gap-10 w48:grid-cols-[1fr_1.1fr]">
        <PairInfo />
        {view.paired ? (
          <SelfTestPanel />
        ) : (
          <PairForm
            removed={view.removed}
            keyring={keyringError(view.error?.key)}
          />
        )}
      </div>
    </div>
  );
}

export const Route = createLazyRoute('/pair')({ component: PairPage });
