import { createLazyRoute } from '@tanstack/react-router';
import { useT } from '@/i18n/locale';

function BlockPage() {
  const t = useT();
  return (
    <div className="flex h-full items-center justify-center p-6">
      <h1 className="text-xl font-bold tracking-tight text-ink">{t('whyDaily')}</h1>
    </div>
  );
}

export const Route = createLazyRoute('/block')({ component: BlockPage });
