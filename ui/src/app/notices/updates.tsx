// What the service says about this version: a screen that stops the program while an update
// is required, and a banner that offers one and can be put off until a higher build.

import { Download } from 'lucide-react';
import type { UpdateOffer } from '@/agent/types';
import { appConfig, openExternal } from '@/shell/config';
import { dragRegion } from '@/shell/bindings';
import { useT } from '@/i18n/locale';
import { setPreference, usePreference } from '@/prefs/store';
import { Button, Mascot, Notice } from '@/kit';

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

/** The address the update button opens: the store's, else the web site's root. */
export function updateAddress(status: UpdateOffer, websiteUrl: string): string {
  return text(status.storeUrl) ?? new URL(websiteUrl).href;
}

export function openUpdate(status: UpdateOffer): void {
  // Not awaited: a refusal of the opener reaches the unhandled-rejection report.
  void openExternal(updateAddress(status, appConfig().websiteUrl));
}

export function recommendedBuild(status: UpdateOffer): number {
  const n = status.recommendedBuild;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

export function bannerShown(status: UpdateOffer | null, dismissed: number): boolean {
  return status !== null && status.update === 'soft' && dismissed < recommendedBuild(status);
}

export function UpdateScreen({ status }: { status: UpdateOffer }) {
  const t = useT();
  const message = text(status.message);
  const latest = text(status.latestVersion);
  return (
    <div {...dragRegion()} className="flex h-full items-center justify-center overflow-y-auto bg-window p-8" data-testid="update-screen">
      <div className="flex max-w-md flex-col items-center gap-3 text-center">
        <Mascot pose="thinking" size={200} />
        <h1 className="text-2xl font-bold tracking-tight text-ink">{t('updateTitle')}</h1>
        <p className="text-md text-ink-2">{t('updateBody')}</p>
        {message ? <p className="text-sm text-ink-2 selectable" data-testid="update-message">{message}</p> : null}
        {latest ? <p className="text-sm text-ink-3">{t('updateLatest', { version: latest })}</p> : null}
        <Button variant="primary" size="lg" className="mt-3" icon={<Download size={16} aria-hidden="true" />} onClick={() => openUpdate(status)}>
          {t('updateButton')}
        </Button>
      </div>
    </div>
  );
}

export function UpdateBanner({ status }: { status: UpdateOffer | null }) {
  const t = useT();
  const dismissed = usePreference('updateDismissed');
  if (!status || !bannerShown(status, dismissed)) return null;
  const latest = text(status.latestVersion);
  const body = text(status.message) ?? (latest ? t('updateLatest', { version: latest }) : t('updateSoftBody'));
  return (
    <div className="mx-8 mt-4">
      <Notice
        tone="info"
        title={t('updateSoftTitle')}
        actions={
          <>
            <Button variant="primary" size="sm" icon={<Download size={14} aria-hidden="true" />} onClick={() => openUpdate(status)}>
              {t('updateButton')}
            </Button>
            <Button size="sm" onClick={() => void setPreference('updateDismissed', recommendedBuild(status))}>
              {t('updateLater')}
            </Button>
          </>
        }
      >
        {body}
      </Notice>
    </div>
  );
}
