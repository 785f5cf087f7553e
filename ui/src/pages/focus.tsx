import { createLazyRoute } from '@tanstack/react-router';
import { PageFrame } from './frame';

function FocusPage() {
  return <PageFrame titleKey="focusTitle" />;
}

export const Route = createLazyRoute('/focus')({ component: FocusPage });
