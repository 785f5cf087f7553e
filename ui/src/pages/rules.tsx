import { createLazyRoute } from '@tanstack/react-router';
import { PageFrame } from './frame';

function RulesPage() {
  return <PageFrame titleKey="rulesPageTitle" />;
}

export const Route = createLazyRoute('/rules')({ component: RulesPage });
