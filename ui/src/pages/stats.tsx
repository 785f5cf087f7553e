import { createLazyRoute } from '@tanstack/react-router';
import { PageFrame } from './frame';

function StatsPage() {
  return <PageFrame titleKey="statsTitle" />;
}

export const Route = createLazyRoute('/stats')({ component: StatsPage });
