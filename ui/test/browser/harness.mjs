// Shared set-up of the browser tests: the built front end served with its content policy,
// Debian's chromium driven by playwright-core, and a screenshot of every test.

import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve } from './server.mjs';
import { ceiling } from '../slowdown.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const UI = resolve(here, '../..');
export const DIST = process.env.WEXA_UI_DIST ?? resolve(UI, '../build/ui-dist');
export const FIXTURE = process.env.WEXA_UI_FIXTURE ?? resolve(UI, '../build/ui-fixture');
export const SHOTS = process.env.WEXA_UI_SHOTS ?? resolve(UI, '../build/ui-screenshots');
export const POLICY = JSON.parse(readFileSync(join(UI, 'config/csp.json'), 'utf8'));

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-default-apps',
  '--disable-extensions',
];

/**
 * A long file runs in parts, each its own CTest entry (ui_browser_<file>_<part>, declared in
 * ui/CMakeLists.txt with the same names): WEXA_UI_PART names the part this run takes, unset
 * every part. Given the file's parts, gives whether a part runs; a name the file does not know
 * is an error rather than a run that checks nothing.
 */
export function parts(names) {
  const chosen = process.env.WEXA_UI_PART;
  if (chosen && !names.includes(chosen)) throw new Error(`WEXA_UI_PART=${chosen}: this file's parts are ${names.join(', ')}`);
  return (name) => !chosen || chosen === name;
}

/** Starts the server and the browser; playwright gives each launch a fresh profile folder. */
export async function startBrowser(root = DIST) {
  const server = await serve(root, POLICY);
  const browser = await chromium.launch({
    executablePath: process.env.WEXA_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    timeout: ceiling(30_000),
  });
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

/**
 * A fresh page that records console errors and warnings, uncaught errors and every
 * content policy violation, with the given local-storage items set before any script runs.
 * The welcome screen counts as seen unless the storage says otherwise.
 */
export async function openPage(browser, { storage: own = {}, colorScheme = 'light', shell = null /* [function, argument] */, locale = 'en-US', timezoneId } = {}) {
  const storage = { 'wexa.welcomeSeen': 'true', ...own };
  const context = await browser.newContext({ viewport: { width: 1120, height: 760 }, colorScheme, locale, timezoneId });
  // Playwright's limits (30 s a wait or action) for an idle machine, scaled on a busy one.
  context.setDefaultTimeout(ceiling(30_000));
  context.setDefaultNavigationTimeout(ceiling(30_000));
  await context.addInitScript(({ storage }) => {
    // Only into an empty slot: a value the page (or the test) stored since stays.
    for (const [k, v] of Object.entries(storage)) if (localStorage.getItem(k) === null) localStorage.setItem(k, v);
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  }, { storage });
  if (shell) await context.addInitScript(shell[0], shell[1]);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warning') problems.push(`${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  return { context, page, problems, violations: () => page.evaluate(() => window.__violations) };
}

export async function screenshot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

/** Rgb text of a colour given as #rrggbb, as getComputedStyle writes it. */
export function rgb(hex) {
  const n = (i) => parseInt(hex.slice(i, i + 2), 16);
  return `rgb(${n(1)}, ${n(3)}, ${n(5)})`;
}
