// The stars page: the preview agent's game round trip, and the edge cases of a stand-in shell
// (exact balances, empty lists, failures, a badge picture that does not load, plural forms).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { UI, openPage, screenshot, startBrowser } from './harness.mjs';
import { BASE_VIEW, calls, fakeShell, settled } from './pages.mjs';

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env?.close(); });

const GAME = {
  stars: { balance: 30, pending: 1, earnedTotal: 50, streak: 0, bestStreak: 0, todayEarned: 0 },
  badges: [
    { code: 'first_task', tier: 'GOLD', title: 'First task', description: 'Get a task approved', earnedAt: '2026-03-01T10:00:00Z', progress: { have: 1, need: 1 } },
    { code: 'no_such_badge', tier: 'SILVER', title: 'Mystery', description: 'Nobody knows', earnedAt: '2026-03-01T10:00:00Z', progress: { have: 1, need: 1 } },
    { code: 'streak_7', tier: 'SILVER', title: 'Empty goal', description: 'Need nothing', earnedAt: null, progress: { have: 0, need: 0 } },
  ],
  tasks: [
    { id: 't1', title: 'Walk the dog', icon: 'dog', stars: 5, repeat: 'WEEKLY', active: true, entry: { id: 'e1', status: 'REJECTED' } },
  ],
  rewards: [
    { id: 'exact', title: 'Exactly enough', icon: 'gift', cost: 30, kind: 'TIME', minutes: 0, active: true },
    { id: 'short', title: 'One short', icon: 'no-such-icon', cost: 31, kind: 'TIME', minutes: null, active: true },
    { id: 'time', title: 'More time', icon: 'clock', cost: 10, kind: 'TIME', minutes: 90, active: true },
  ],
  pendingTasks: [], pendingRedemptions: [], decidedRedemptions: [], recent: [],
};

const open = async (game, { language, refuse } = {}) => {
  const entries = [['welcomeSeen', true], ...(language ? [['language', language]] : [])];
  const opened = await openPage(env.browser, { shell: [fakeShell, { view: { ...BASE_VIEW, game }, entries, refuse }] });
  await opened.page.goto(env.server.url + '/stars');
  await opened.page.getByTestId('stars-balance').waitFor();
  return opened;
};
const row = (page, list, title) => page.getByRole('list', { name: list }).getByRole('listitem').filter({ hasText: title });

test('preview: marking a task done, undoing it, asking for a reward and cancelling it', async () => {
  const { page, context, problems, violations } = await openPage(env.browser, { storage: { 'wexa.welcomeSeen': 'true' } });
  await page.goto(env.server.url + '/stars');
  const balance = page.getByTestId('stars-balance');
  await balance.getByText('42', { exact: true }).waitFor();
  await balance.getByText('+5 today').waitFor();
  await balance.getByText('20 stars are saved for rewards you asked for').waitFor();
  await page.getByTestId('streak').getByText('4 good days in a row').waitFor();
  await page.getByTestId('streak').getByText('Your best: 6').waitFor();
  const tasks = 'My tasks';
  assert.match(await row(page, tasks, 'Make my bed').textContent(), /Approved/);
  await row(page, tasks, 'Read for 20 minutes').getByRole('button', { name: 'Undo' }).click();
  await row(page, tasks, 'Read for 20 minutes').getByRole('button', { name: 'Done: Read for 20 minutes' }).waitFor();
  await page.getByRole('button', { name: 'Done: Feed Bruno' }).click();
  await row(page, tasks, 'Feed Bruno').getByText('Waiting for a parent').waitFor();
  // The preview's parent approves a moment later; the page follows the pushed view. The
  // approval earns two badges, which the app shell celebrates in a dialog over the page.
  const celebration = page.getByRole('dialog');
  await celebration.getByRole('heading', { name: '2 new badges!' }).waitFor();
  await celebration.getByRole('button', { name: 'Yay!' }).click();
  await celebration.waitFor({ state: 'detached' });
  await row(page, tasks, 'Feed Bruno').getByText('Approved').waitFor();
  const rewards = 'Rewards';
  assert.match(await row(page, rewards, 'Extra screen time').textContent(), /30 min of extra time/);
  assert.equal(await row(page, rewards, 'New LEGO set').getByRole('button', { name: /more stars/ }).isDisabled(), true);
  await page.getByRole('button', { name: 'Ask: Ice cream trip' }).click();
  const waiting = page.getByRole('list', { name: 'Waiting for a parent' });
  await waiting.getByText('Ice cream trip').waitFor();
  await waiting.getByRole('listitem').filter({ hasText: 'Ice cream trip' }).getByRole('button', { name: 'Cancel request' }).click();
  await waiting.getByText('Ice cream trip').waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('list', { name: 'Badges' }).getByRole('listitem').count(), 12);
  await settled(page);
  await screenshot(page, 'stars-preview');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('edge cases: exact balance, one short, no extra time, streak 0, need 0, a rejected task, a missing picture', async () => {
  const { page, context } = await open(GAME);
  assert.equal(await page.getByRole('button', { name: 'Ask: Exactly enough' }).isDisabled(), false);
  const short = row(page, 'Rewards', 'One short');
  assert.equal(await short.getByRole('button', { name: '1 more star' }).isDisabled(), true);
  assert.doesNotMatch(await row(page, 'Rewards', 'Exactly enough').textContent(), /extra time/);
  assert.doesNotMatch(await short.textContent(), /extra time/);
  assert.match(await row(page, 'Rewards', 'More time').textContent(), /1 h 30 min of extra time/);
  const streak = page.getByTestId('streak');
  await streak.getByText('Start a streak today!').waitFor();
  assert.equal(await streak.locator('[data-lit]').getAttribute('data-lit'), 'false');
  assert.equal(await streak.getByText(/Your best/).count(), 0);
  assert.equal(await page.getByTestId('stars-balance').getByText(/today/).count(), 0);
  await page.getByText('1 star is saved for rewards you asked for').waitFor();
  const task = row(page, 'My tasks', 'Walk the dog');
  await task.getByText("Not checked off yet. Try again when it's ready.").waitFor();
  assert.match(await task.textContent(), /\+5 · Every week/);
  await task.getByRole('button', { name: 'Done: Walk the dog' }).click();
  const badges = page.getByRole('list', { name: 'Badges' });
  const empty = badges.getByRole('listitem').filter({ hasText: 'Empty goal' });
  assert.equal(await empty.getByRole('progressbar', { name: 'Empty goal' }).getAttribute('aria-valuenow'), '0');
  await empty.getByText('0 of 0').waitFor();
  // The picture of an unknown code fails to load: a round glyph tile takes its place.
  const mystery = badges.getByRole('listitem').filter({ hasText: 'Mystery' });
  await mystery.locator('span.rounded-full[aria-hidden="true"]').waitFor();
  assert.equal(await mystery.locator('img').count(), 0);
  assert.equal(await badges.getByRole('listitem').filter({ hasText: 'First task' }).locator('img').getAttribute('src'), '/brand/badges/first_task.png');
  await badges.getByRole('listitem').filter({ hasText: 'First task' }).getByText('Gold').waitFor();
  assert.deepEqual(await calls(page, 'agent_game'), [{ action: 'done', id: 't1' }]);
  await context.close();
});

test('a refused action shows its message above the cards until the next action starts', async () => {
  const { page, context } = await open(GAME, { refuse: { agent_game: { key: 'reward.limit' } } });
  await page.getByRole('button', { name: 'Ask: Exactly enough' }).click();
  await page.getByRole('alert').getByText('You already have 3 rewards waiting.').waitFor();
  assert.deepEqual(await calls(page, 'agent_game'), [{ action: 'redeem', id: 'exact' }]);
  await context.close();
});

test('empty lists show their texts and an empty badge grid', async () => {
  const { page, context } = await open({ ...GAME, tasks: [], rewards: [], badges: [] });
  await page.getByText('No tasks yet. Your parents can add some in the Wexa app.').waitFor();
  await page.getByText('No rewards yet. Your parents can add some in the Wexa app.').waitFor();
  assert.equal(await page.getByRole('list', { name: 'Badges' }).getByRole('listitem').count(), 0);
  await context.close();
});

const messages = (code) => ({ ...JSON.parse(readFileSync(join(UI, 'messages/en.json'), 'utf8')), ...JSON.parse(readFileSync(join(UI, `messages/${code}.json`), 'utf8')) });

// Plural forms as each language's catalogue writes them, for one and for many.
const PLURALS = {
  en: { pending1: '1 star is saved for rewards you asked for', pending20: '20 stars are saved for rewards you asked for', more1: '1 more star', more5: '5 more stars', streak1: '1 good day in a row', streak4: '4 good days in a row' },
  fr: { pending1: '1 étoile est réservée pour les récompenses demandées', pending20: '20 étoiles sont réservées pour les récompenses demandées', more1: 'encore 1 étoile', more5: 'encore 5 étoiles', streak1: '1 bonne journée d’affilée', streak4: '4 bonnes journées d’affilée' },
  tr: { pending1: '1 yıldız istediğin ödüller için ayrıldı', pending20: '20 yıldız istediğin ödüller için ayrıldı', more1: '1 yıldız daha', more5: '5 yıldız daha', streak1: 'Üst üste 1 iyi gün', streak4: 'Üst üste 4 iyi gün' },
  ja: { pending1: '頼んだごほうびのためにスター1個を取っておいています', pending20: '頼んだごほうびのためにスター20個を取っておいています', more1: 'あとスター1個', more5: 'あとスター5個', streak1: '1日連続でいい日', streak4: '4日連続でいい日' },
};

test('plural forms in en, fr, tr and ja', async () => {
  for (const [language, want] of Object.entries(PLURALS)) {
    const texts = messages(language);
    const game = (pending, streak) => ({
      ...GAME,
      stars: { ...GAME.stars, pending, streak },
      rewards: [GAME.rewards[1], { ...GAME.rewards[1], id: 'far', title: 'Far away', cost: 35 }],
    });
    const { page, context } = await open(game(1, 1), { language });
    await page.getByRole('heading', { level: 1, name: texts.starsTitle }).waitFor();
    const body = page.locator('main');
    for (const key of ['pending1', 'more1', 'more5', 'streak1']) await body.getByText(want[key], { exact: true }).waitFor();
    await page.evaluate((v) => window.__setView(v), { ...BASE_VIEW, game: game(20, 4) });
    for (const key of ['pending20', 'streak4']) await body.getByText(want[key], { exact: true }).waitFor();
    await context.close();
  }
});

test('a repeat or a tier the catalogue does not know shows no text of its own', async () => {
  const game = {
    ...GAME,
    badges: [{ ...GAME.badges[0], tier: 'PLATINUM' }, { ...GAME.badges[0], code: 'other', title: 'Other', tier: undefined }],
    tasks: [
      { ...GAME.tasks[0], id: 'a', title: 'No repeat', repeat: undefined, entry: null },
      { ...GAME.tasks[0], id: 'b', title: 'Odd repeat', repeat: 'MONTHLY', entry: null },
      { ...GAME.tasks[0], id: 'c', title: 'Weekly', repeat: 'WEEKLY', entry: null },
    ],
  };
  const { page, context, problems } = await open(game);
  const tasks = 'My tasks';
  await row(page, tasks, 'Weekly').getByText('Every week').waitFor();
  for (const title of ['No repeat', 'Odd repeat']) {
    const text = await row(page, tasks, title).textContent();
    assert.doesNotMatch(text, /repeat_|·/, `${title}: ${text}`);
  }
  const badges = await page.getByRole('list', { name: 'Badges' }).textContent();
  assert.doesNotMatch(badges, /tier_/);
  assert.deepEqual(problems, []);
  await context.close();
});
