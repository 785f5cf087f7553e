import { createLazyRoute } from '@tanstack/react-router';
import { PageFrame } from './frame';

function SettingsPage() {
  return <PageFrame titleKey="settingsTitle" />;
}

export const Route = createLazyRoute('/settings')({ component: SettingsPage });
