// The front end's start, the same in the "main" and the "block" window.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { RouterProvider } from '@tanstack/react-router';
import { inShell } from '@/shell/bindings';
import { loadAgent } from '@/agent/client';
import { loadPreferences } from '@/prefs/store';
import { loadConfig } from '@/shell/config';
import { LocaleProvider } from '@/i18n/locale';
import { applyTheme } from '@/app/theme';
import { installDiagnostics } from '@/app/diagnostics';
import { makeRouter } from '@/app/routes';
import './styles.css';

async function start(): Promise<void> {
  const router = makeRouter();
  await Promise.all([loadPreferences(), loadConfig(), loadAgent()]);
  applyTheme();
  if (inShell) installDiagnostics();
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <LocaleProvider>
        <RouterProvider router={router} />
      </LocaleProvider>
    </StrictMode>,
  );
}

// A failed load ends the start: nothing is drawn, and the hooks that would report it
// are not installed yet.
start().catch(() => undefined);
