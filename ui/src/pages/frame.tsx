import { Page, PageHeader } from '@/kit';
import { useT } from '@/i18n/locale';

/** The frame of a page whose content is still to come: its title only. */
export function PageFrame({ titleKey }: { titleKey: string }) {
  const t = useT();
  return (
    <Page>
      <PageHeader title={t(titleKey)} />
    </Page>
  );
}
