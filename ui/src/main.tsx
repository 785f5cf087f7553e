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

// The text face, loaded before the first frame (for at most FONT_WAIT ms): a face that arrived
// later would reflow every text and move what the child is about to click.
const FONT_WAIT = 1500;
function loadFont(): Promise<unknown> {
  if (!document.fonts?.load) return Promise.resolve();
  return Promise.race([
    document.fonts.load('1em "Nunito Variable"').catch(() => undefined),
    new Promise((resolve) => setTimeout(resolve, FONT_WAIT)),
  ]);
}

async function start(): Promise<void> {
  const router = makeRouter();
  await Promise.all([loadPreferences(), loadConfig(), loadAgent(), loadFont()]);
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
