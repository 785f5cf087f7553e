import { createLazyRoute } from '@tanstack/react-router';
import { PageFrame } from './frame';

function StarsPage() {
  return <PageFrame titleKey="starsTitle" />;
}

export const Route = createLazyRoute('/stars')({ component: StarsPage });
