// Sorting apps into six categories by words in their id and name.

import type { LucideIcon } from 'lucide-react';
import { BookOpen, Gamepad2, Globe, LayoutGrid, MessageCircle, CirclePlay } from 'lucide-react';

export type CategoryId = 'games' | 'video' | 'browsers' | 'social' | 'study' | 'other';

export interface AppCategory { id: CategoryId; icon: LucideIcon; nameKey: string; tint: string }

export const APP_CATEGORIES: readonly AppCategory[] = [
  { id: 'games', icon: Gamepad2, nameKey: 'catGames', tint: 'bg-sun-soft text-warning' },
  { id: 'video', icon: CirclePlay, nameKey: 'catVideo', tint: 'bg-danger-soft text-danger' },
  { id: 'browsers', icon: Globe, nameKey: 'catBrowsers', tint: 'bg-accent-soft text-on-soft' },
  { id: 'social', icon: MessageCircle, nameKey: 'catSocial', tint: 'bg-success-soft text-success' },
  { id: 'study', icon: BookOpen, nameKey: 'catStudy', tint: 'bg-lavender text-ink' },
  { id: 'other', icon: LayoutGrid, nameKey: 'catOther', tint: 'bg-inset text-ink-2' },
];

const WORDS: readonly [CategoryId, readonly string[]][] = [
  ['games', ['minecraft', 'roblox', 'steam', 'epicgames', 'fortnite', 'valorant', 'league', 'riot', 'blizzard', 'battle.net', 'unity', 'godot', 'chess', 'game', 'craft', 'play']],
  ['video', ['youtube', 'netflix', 'twitch', 'vimeo', 'spotify', 'music', 'vlc', 'quicktime', 'disney', 'primevideo', 'tiktok', 'plex', 'tv']],
  ['browsers', ['safari', 'chrome', 'chromium', 'firefox', 'brave', 'edge', 'opera', 'arc', 'vivaldi', 'browser', 'webkit']],
  ['social', ['discord', 'whatsapp', 'telegram', 'messages', 'slack', 'zoom', 'teams', 'facetime', 'skype', 'signal', 'instagram', 'snapchat', 'messenger', 'chat', 'mail']],
  ['study', ['pages', 'numbers', 'keynote', 'word', 'excel', 'powerpoint', 'notes', 'scratch', 'code', 'vscode', 'xcode', 'intellij', 'calculator', 'preview', 'books', 'notion', 'obsidian', 'duolingo', 'anki', 'khan', 'classroom', 'docs', 'office', 'terminal']],
];

export function categorize(id: string | null | undefined, label: string | null | undefined): CategoryId {
  const text = `${id ?? ''} ${label ?? ''}`.toLowerCase();
  for (const [category, words] of WORDS) {
    if (words.some((w) => text.includes(w))) return category;
  }
  return 'other';
}

export function categoryInfo(id: string): AppCategory {
  return APP_CATEGORIES.find((c) => c.id === id) ?? APP_CATEGORIES[APP_CATEGORIES.length - 1]!;
}
