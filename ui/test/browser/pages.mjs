// Shared pieces of the page tests: a scriptable stand-in for the desktop shell, an axe-core
// scan, a search for text that spills out of its box, and a fixed clock.

import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/** A paired CHILD device with no rules, no game and nothing else: tests add what they need. */
export const BASE_VIEW = {
  paired: true, removed: false, child: { displayName: 'Mia' }, kind: 'CHILD', rulesOff: false,
  syncedAt: null, online: true, socket: true, rules: null,
  today: { date: '2026-03-18', usedSec: 0, apps: [] }, error: null, requests: [], viewers: [],
  protection: null, selfTest: null, loginItem: true, blocked: null, cannotSave: null, game: null, location: '', update: null, own: [],
};

export const RULES = {
  version: 7, updatedAt: null, updatedBy: null, timezone: 'UTC', dailyLimitSec: null, limits: [], schedules: [],
  alwaysAllowed: [], webFilter: 'OFF', webFilterCategories: [], active: null, free: null, next: null, leftSec: null, extraSec: 0,
};

/**
 * Installed before any page script. Answers like the agent from `setup`:
 * view, history (null: the answer waits until window.__releaseHistory()), entries (the stored
 * preferences), refuse ({command: {key, status, errorCode, when, delay}}, when = an id the
 * refusal is for, delay its milliseconds; window.__refuse(command, refusal or null) changes
 * it later) and paired (the view agent_pair answers). Every call is recorded in
 * window.__calls; state-changing commands answer a new view; window.__emit(event, payload)
 * sends a native event. The challenge window of pairing answers each captcha_open with a
 * token for its cycle.
 */
export function fakeShell(setup) {
  window.__calls = [];
  let view = setup.view;
  const emit = (event, payload) => window.dispatchEvent(new CustomEvent('wexa:native', { detail: { event, payload } }));
  window.__emit = emit;
  window.__refuse = (command, r) => { setup.refuse = { ...setup.refuse, [command]: r }; };
  const stored = new Map(setup.entries ?? [['welcomeSeen', true]]);
  const refusal = (command, args) => {
    const r = setup.refuse?.[command];
    if (!r || (r.when !== undefined && r.when !== args?.id)) return null;
    return JSON.stringify({ code: 'engine', status: r.status ?? 422, key: r.key ?? '', message: '', errorCode: r.errorCode ?? '' });
  };
  // Answers come a moment later, as the agent's do; __pending counts those still to come.
  window.__pending = 0;
  const settle = (fn, ms = 120) => {
    window.__pending += 1;
    return new Promise((resolve, reject) => setTimeout(() => {
      window.__pending -= 1;
      fn(resolve, reject);
    }, ms));
  };
  const later = (value) => settle((resolve) => resolve(value));
  const push = (next) => {
    view = next;
    return later(next);
  };
  // Pushes a view as the agent's event does, once no command answer is still on its way
  // (a late answer would replace the pushed view).
  window.__setView = async (next) => {
    while (window.__pending > 0) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 20));
    view = next;
    window.dispatchEvent(new CustomEvent('wexa:native', { detail: { event: 'agent', payload: next } }));
  };
  window.__WEXA_SHELL__ = {
    invoke(command, args) {
      window.__calls.push({ command, args });
      const refused = refusal(command, args);
      if (refused) return settle((_, reject) => reject(refused), setup.refuse[command].delay);
      switch (command) {
        case 'agent_state': return Promise.resolve(view);
        case 'app_config': return Promise.resolve({ version: '1.0.0', build: '14', platform: 'macos', engineUrl: 'https://api.example.org', websiteUrl: 'https://wexa.app', diagnostics: true });
        case 'plugin:store|load': return Promise.resolve(1);
        case 'plugin:store|entries': return Promise.resolve([...stored.entries()]);
        case 'plugin:store|set': stored.set(args.key, args.value); return Promise.resolve(null);
        case 'agent_history':
          if (setup.history === null) return new Promise((resolve) => { window.__releaseHistory = (h) => resolve(h); });
          return Promise.resolve(setup.history ?? { days: [], apps: [] });
        case 'agent_app_icon': return Promise.resolve(null);
        case 'agent_own_add': {
          const until = args.minutes === null ? null : new Date(Date.now() + args.minutes * 60_000).toISOString();
          const block = { id: args.id, label: args.id === '*' ? '*' : args.label, since: new Date().toISOString(), until, locked: args.locked };
          return push({ ...view, own: [...view.own.filter((b) => b.id !== args.id), block] });
        }
        case 'agent_own_remove': return push({ ...view, own: view.own.filter((b) => b.id !== args.id) });
        case 'agent_sync': return push({ ...view, syncedAt: new Date().toISOString() });
        case 'agent_self_test': return push({ ...view, selfTest: { passed: true, at: new Date().toISOString(), reason: null } });
        case 'agent_login_item': return push({ ...view, loginItem: true });
        case 'agent_rules_here': return push({ ...view, rulesOff: !args.on });
        case 'agent_game': return push(view);
        case 'agent_request': {
          const request = { id: `r${window.__calls.length}`, minutes: args.minutes, reason: args.reason, status: 'PENDING', createdAt: new Date().toISOString() };
          return push({ ...view, requests: [request, ...(view.requests ?? [])] });
        }
        case 'agent_cancel':
          return push({ ...view, requests: (view.requests ?? []).map((r) => (r.id === args.id ? { ...r, status: 'CANCELLED' } : r)) });
        case 'agent_pair': return push({ ...view, ...(setup.paired ?? { paired: true }) });
        case 'captcha_open': {
          const cycle = new URL(args.url).searchParams.get('cycle');
          setTimeout(() => emit('captcha-message', JSON.stringify({ c: cycle, m: `token-${cycle}` })), 30);
          return Promise.resolve(null);
        }
        default: return Promise.resolve(null);
      }
    },
  };
}

export const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((x) => x.command === c).map((x) => x.args ?? null), command);

/** axe-core over the whole document; the serious and critical findings, one line each. */
export async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(' | ')}`);
}

/**
 * Text that spills out of its box: a box holding text that is wider than it and does not
 * clip (an ellipsis or a clamp is a deliberate cut), an inline run of text that reaches past
 * its block, or a content area that scrolls sideways.
 */
export function overflowing(page) {
  return page.evaluate(() => {
    const out = [];
    const main = document.querySelector('main') ?? document.body;
    if (main.scrollWidth > main.clientWidth + 1) out.push(`main scrolls sideways: ${main.scrollWidth} > ${main.clientWidth}`);
    const clips = (el) => {
      for (let a = el; a && a !== main; a = a.parentElement) {
        if (getComputedStyle(a).overflowX !== 'visible') return a;
      }
      return null;
    };
    for (const el of main.querySelectorAll('*')) {
      const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
      if (text === '') continue;
      const style = getComputedStyle(el);
      if (style.display === 'none' || style.visibility === 'hidden' || el.closest('[aria-hidden="true"]')) continue;
      if (clips(el)) continue;
      if (style.display === 'inline') {
        let block = el.parentElement;
        while (block && getComputedStyle(block).display === 'inline') block = block.parentElement;
        if (!block) continue;
        const r = el.getBoundingClientRect();
        const b = block.getBoundingClientRect();
        if (r.right > b.right + 1 || r.left < b.left - 1) out.push(`"${text.slice(0, 40)}" leaves its box`);
      } else if (el.scrollWidth > el.clientWidth + 1) {
        out.push(`"${text.slice(0, 40)}" is ${el.scrollWidth}px in ${el.clientWidth}px`);
      }
    }
    return out;
  });
}

/**
 * The whole window, more strictly: every box that holds text (the sidebar, the top bar and
 * dialogs included) whose content is wider or taller than the box, unless the box scrolls or
 * cuts its text with an ellipsis by design. Boxes of 1 px (text for assistive technology
 * only) are left out.
 */
export function textOverflow(page) {
  return page.evaluate(() => {
    const out = [];
    for (const el of document.body.querySelectorAll('*')) {
      const style = getComputedStyle(el);
      if (style.display === 'inline' || style.display === 'contents' || style.display === 'none') continue;
      if (el.clientWidth <= 1 && el.clientHeight <= 1) continue;
      if (el.closest('svg')) continue;
      if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '')) continue;
      if (style.textOverflow === 'ellipsis' || /(auto|scroll)/.test(style.overflowX + style.overflowY)) continue;
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) {
        out.push(`"${el.textContent.trim().slice(0, 40)}" is ${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}`);
      }
    }
    return out;
  });
}

/** A fixed "now" for the context (timers keep running). */
export async function pinClock(context, iso) {
  await context.clock.setFixedTime(new Date(iso));
}

export function storageFor({ language, appearance } = {}) {
  const s = {};
  if (language) s['wexa.language'] = JSON.stringify(language);
  if (appearance) s['wexa.appearance'] = JSON.stringify(appearance);
  s['wexa.welcomeSeen'] = 'true';
  return s;
}

/** Fonts loaded and every finite animation (entries, fades) at its end state. */
export async function settled(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (const a of document.getAnimations()) {
      if (a.effect?.getComputedTiming().iterations !== Infinity) a.finish();
    }
    // A finished page transition lets go of the page on the next frame.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

/**
 * Two frames drawn: what the page did in answer to an event it has already handled (its state,
 * its effects) has reached the document. For a check that something did not happen, after a
 * positive sign that the event that must not cause it was handled.
 */
export async function frames(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}
