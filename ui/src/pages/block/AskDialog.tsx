// The dialog in which the child asks the parents for more time.

import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { Send } from 'lucide-react';
import { requestTime } from '@/agent/client';
import { errorMessage } from '@/errors/errors';
import { useLanguage, useT } from '@/i18n/locale';
import { Button, Dialog, DialogRoot, Mascot, Notice, SegmentedControl, TextField } from '@/kit';

const MINUTES = ['15', '30', '60'] as const;
type Minutes = (typeof MINUTES)[number];

export function AskDialog({ open, onOpenChange, onSent, app }: {
  open: boolean; onOpenChange: (open: boolean) => void; onSent?: () => void; app?: string | null;
}) {
  const t = useT();
  const language = useLanguage();
  const [minutes, setMinutes] = useState<Minutes>('15');
  const [reason, setReason] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const [seenOpen, setSeenOpen] = useState(open);
  const live = useRef(true);
  const formId = useId();

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Each time open changes the dialog notes it; opening starts without an error or a sent mark.
  if (seenOpen !== open) {
    setSeenOpen(open);
    if (open) {
      setSent(false);
      setError(null);
    }
  }

  useEffect(() => {
    if (open && app) setReason(t('askForApp', { app }));
    // The language is a dependency of its own: the pre-filled text follows it.
  }, [open, app, language, t]);

  // One request at a time, even for a second Enter before the busy button is drawn.
  const sending = useRef(false);
  const send = async (e?: FormEvent) => {
    e?.preventDefault();
    if (sending.current) return;
    sending.current = true;
    setBusy(true);
    setError(null);
    try {
      await requestTime(Number(minutes), reason);
      if (!live.current) return;
      setSent(true);
      setReason('');
      onSent?.();
    } catch (failure) {
      if (live.current) setError(errorMessage(t, failure));
    } finally {
      sending.current = false;
      if (live.current) setBusy(false);
    }
  };

  return (
    <DialogRoot open={open} onOpenChange={onOpenChange}>
      {sent ? (
        <Dialog
          art={<Mascot pose="celebrate" size={140} />}
          title={t('askSent')}
          description={t('askSentLead')}
          actions={<Button variant="primary" onClick={() => onOpenChange(false)}>{t('ok')}</Button>}
        />
      ) : (
        <Dialog
          art={<Mascot pose="request-time" size={140} />}
          title={t('askTitle')}
          description={t('askLead')}
          actions={
            <>
              <Button onClick={() => onOpenChange(false)}>{t('cancel')}</Button>
              <Button variant="primary" type="submit" form={formId} busy={busy} icon={<Send size={14} aria-hidden="true" />}>
                {t('askSend')}
              </Button>
            </>
          }
        >
          <form id={formId} onSubmit={(e) => void send(e)} className="flex flex-col gap-4 [@media(max-height:640px)]:gap-3">
            <div className="flex flex-col gap-1.5">
              <span className="text-xs font-bold text-ink-2" aria-hidden="true">{t('askMinutes')}</span>
              <SegmentedControl<Minutes>
                label={t('askMinutes')}
                value={minutes}
                onChange={setMinutes}
                options={MINUTES.map((m) => ({ value: m, label: t('durMin', { m: Number(m) }) }))}
              />
            </div>
            <TextField
              label={t('askReason')}
              placeholder={t('askReasonPlaceholder')}
              maxLength={200}
              value={reason}
              onChange={(e) => setReason(e.target.value)}
            />
            <p className="text-xs text-ink-3">{t('askScheduleNote')}</p>
            {error ? <Notice tone="danger">{error}</Notice> : null}
          </form>
        </Dialog>
      )}
    </DialogRoot>
  );
}
