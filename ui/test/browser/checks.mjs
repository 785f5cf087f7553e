// Helpers of the page tests: a stand-in for the desktop shell that answers like the agent,
// a check for text that overflows its box, and an accessibility scan with axe-core.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/** A paired child's view with nothing in it; tests spread their own members over it. */
export const BASE_VIEW = {
  paired: true, removed: false, child: { displayName: 'Mia' }, kind: 'CHILD', rulesOff: false,
  syncedAt: null, online: true, socket: true, rules: null,
  today: { date: '2026-03-14', usedSec: 0, apps: [] }, error: null, requests: [], viewers: [],
  protection: null, selfTest: null, loginItem: true, blocked: null, game: null, location: '', update: null, own: [],
};

export const BASE_RULES = {
  version: 1, updatedAt: null, updatedBy: 'Anna', timezone: 'Europe/Berlin', dailyLimitSec: 7200,
  limits: [], schedules: [], alwaysAllowed: [], webFilter: 'STANDARD', webFilterCategories: [],
  active: null, free: null, next: null, leftSec: 3600, extraSec: 0,
};

/**
 * Installed before any page script (as [fakeShell, options]): records every command in
 * window.__calls and answers like the agent. options: view, prefs (store entries), history,
 * answers (command -> {reject: text} or {view} or {value}, taken in turn when a list).
 * window.__setAnswer(command, answer) changes an answer later.
 */
export function fakeShell(options) {
  const state = { view: options.view, answers: { ...(options.answers ?? {}) } };
  window.__calls = [];
  window.__setAnswer = (command, answer) => { state.answers[command] = answer; };
  const emit = (event, payload) => window.dispatchEvent(new CustomEvent('wexa:native', { detail: { event, payload } }));
  window.__emit = emit;
  const take = (command) => {
    const a = state.answers[command];
    return Array.isArray(a) ? (a.length > 1 ? a.shift() : a[0]) : a;
  };
  window.__WEXA_SHELL__ = {
    invoke(command, args) {
      window.__calls.push({ command, args });
      const answer = take(command);
      if (answer && 'reject' in answer) return new Promise((_, reject) => setTimeout(() => reject(answer.reject), answer.delay ?? 0));
      if (answer && 'view' in answer) {
        state.view = { ...state.view, ...answer.view };
        const v = state.view;
        return new Promise((resolve) => setTimeout(() => resolve(v), answer.delay ?? 0));
      }
      if (answer && 'value' in answer) return Promise.resolve(answer.value);
      switch (command) {
        case 'agent_state': return Promise.resolve(state.view);
        case 'app_config': return Promise.resolve({ version: '1.0.0', build: '14', platform: 'linux', engineUrl: 'https://api.example.org', websiteUrl: 'https://wexa.app', diagnostics: true });
        case 'plugin:store|load': return Promise.resolve(1);
        case 'plugin:store|entries': return Promise.resolve(options.prefs ?? [['welcomeSeen', true]]);
        case 'agent_history': return Promise.resolve(options.history ?? { days: [], apps: [] });
        case 'agent_app_icon': return Promise.resolve(null);
        case 'captcha_open': {
          // The challenge page answers at once with a token for its cycle.
          const cycle = new URL(args.url).searchParams.get('cycle');
          setTimeout(() => emit('captcha-message', JSON.stringify({ c: cycle, m: `token-${cycle}` })), 20);
          return Promise.resolve(null);
        }
        case 'agent_sync': case 'agent_cancel': case 'agent_request': case 'agent_self_test': case 'agent_pair':
          return Promise.resolve(state.view);
        default: return Promise.resolve(null);
      }
    },
  };
}

export const calls = (page, prefix = '') => page.evaluate((p) => window.__calls.filter((c) => c.command.startsWith(p)), prefix);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);

/**
 * Elements whose text does not fit their box: the content is wider or taller than the
 * element, and the element neither scrolls nor cuts its text with an ellipsis by design.
 */
export function overflowing(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of document.body.querySelectorAll('*')) {
      const style = getComputedStyle(el);
      if (style.display === 'inline' || style.display === 'contents' || style.display === 'none') continue;
      // Not drawn, or drawn for assistive technology only (a 1 px clipped box).
      if (el.clientWidth <= 1 && el.clientHeight <= 1) continue;
      if (el.closest('svg')) continue;
      const hasText = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
      if (!hasText) continue;
      if (style.textOverflow === 'ellipsis') continue;
      if (/(auto|scroll)/.test(style.overflowX + style.overflowY)) continue;
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) {
        out.push(`${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 40)}" ${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`);
      }
    }
    return out;
  });
}

/** Serious and critical findings of axe-core on the page as it stands. */
export async function axeFindings(page) {
  const loaded = await page.evaluate(() => typeof window.axe !== 'undefined');
  if (!loaded) await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 3) }));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

/** Fonts ready and every finite animation at its end, so measures and pictures are final. */
export async function settle(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (const a of document.getAnimations()) {
      if (a.effect?.getComputedTiming().endTime !== Infinity) a.finish();
    }
  });
}
