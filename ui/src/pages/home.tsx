import { createLazyRoute } from '@tanstack/react-router';
import { PageFrame } from './frame';

function HomePage() {
  return <PageFrame titleKey="navHome" />;
}

export const Route = createLazyRoute('/')({ component: HomePage });
