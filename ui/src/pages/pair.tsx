import { createLazyRoute } from '@tanstack/react-router';
import { PageFrame } from './frame';

function PairPage() {
  return <PageFrame titleKey="pairTitle" />;
}

export const Route = createLazyRoute('/pair')({ component: PairPage });
