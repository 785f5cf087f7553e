// The application configuration as the agent reports it ("app_config"), and opening web
// and mail addresses outside the program.

import { inShell, invoke } from './bindings';

export interface AppConfig {
  version: string;
  build: string;
  platform: string;
  engineUrl: string;
  websiteUrl: string;
  diagnostics: boolean;
}

function previewPlatform(): string {
  return typeof navigator !== 'undefined' && navigator.userAgent.includes('Win') ? 'windows' : 'macos';
}

// The program's version and build, put in by the front end's build from the identity the
// program's build generates (core/build/build.json); a front end served outside that build
// (npm run dev, Vitest) is a development build.
declare const __WEXA_VERSION__: string | undefined;
declare const __WEXA_BUILD__: string | undefined;

/** What a plain browser uses: a family service run on this computer for development. */
export function previewConfig(): AppConfig {
  return {
    version: typeof __WEXA_VERSION__ === 'string' ? __WEXA_VERSION__ : 'dev',
    build: typeof __WEXA_BUILD__ === 'string' ? __WEXA_BUILD__ : 'dev',
    platform: previewPlatform(),
    engineUrl: 'http://localhost:4090',
    websiteUrl: 'https://wexa.app',
    diagnostics: false,
  };
}

let current: AppConfig = previewConfig();

export function appConfig(): AppConfig {
  return current;
}

export async function loadConfig(): Promise<AppConfig> {
  if (inShell) current = await invoke('app_config');
  document.documentElement.setAttribute('data-platform', current.platform);
  return current;
}

export async function openExternal(url: string): Promise<void> {
  if (!inShell) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  await invoke('plugin:opener|open_url', { url });
}
