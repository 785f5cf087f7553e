// The guided tour's steps and the geometry of its highlight and card.

import type { LucideIcon } from 'lucide-react';
import { BarChart3, Home, RefreshCw, Settings, ShieldCheck, Target } from 'lucide-react';

export interface TourStep {
  id: string;
  target: string;
  page: string | null;
  icon: LucideIcon;
  titleKey: string;
  bodyKey: string;
  placement: 'right' | 'bottom';
}

export const TOUR_STEPS: readonly TourStep[] = [
  { id: 'home', target: 'nav-home', page: '/', icon: Home, titleKey: 'tourHomeTitle', bodyKey: 'tourHomeBody', placement: 'right' },
  { id: 'stats', target: 'nav-stats', page: '/stats', icon: BarChart3, titleKey: 'tourStatsTitle', bodyKey: 'tourStatsBody', placement: 'right' },
  { id: 'focus', target: 'nav-focus', page: '/focus', icon: Target, titleKey: 'tourFocusTitle', bodyKey: 'tourFocusBody', placement: 'right' },
  { id: 'rules', target: 'nav-rules', page: '/rules', icon: ShieldCheck, titleKey: 'tourRulesTitle', bodyKey: 'tourRulesBody', placement: 'right' },
  { id: 'status', target: 'toolbar-status', page: null, icon: RefreshCw, titleKey: 'tourStatusTitle', bodyKey: 'tourStatusBody', placement: 'bottom' },
  { id: 'settings', target: 'nav-settings', page: '/settings', icon: Settings, titleKey: 'tourSettingsTitle', bodyKey: 'tourSettingsBody', placement: 'right' },
];

const SELF_ONLY = new Set(['stats', 'rules', 'status']);

export function tourSteps(kind: string | null | undefined): TourStep[] {
  return TOUR_STEPS.filter((s) => kind === 'SELF' || !SELF_ONLY.has(s.id));
}

export const CARD_WIDTH = 340;
export const CARD_HEIGHT = 220;
export const EDGE = 16;
export const GAP = 14;
export const MARGIN = 6;

export interface Box { top: number; left: number; width: number; height: number }

/** The target's box grown by the margin on every side, in whole pixels. */
export function highlightBox(r: Box): Box {
  return {
    top: Math.round(r.top - MARGIN),
    left: Math.round(r.left - MARGIN),
    width: Math.round(r.width + 2 * MARGIN),
    height: Math.round(r.height + 2 * MARGIN),
  };
}

export function cardPosition(w: number, h: number, highlight: Box | null, placement: 'right' | 'bottom'): { top: number; left: number } {
  if (!highlight) {
    return { left: Math.max(EDGE, Math.round((w - CARD_WIDTH) / 2)), top: Math.max(EDGE, Math.round((h - CARD_HEIGHT) / 2)) };
  }
  if (placement === 'right') {
    return {
      left: Math.min(w - CARD_WIDTH - EDGE, highlight.left + highlight.width + GAP),
      top: Math.min(h - CARD_HEIGHT - EDGE, Math.max(EDGE, highlight.top - 8)),
    };
  }
  return {
    left: Math.min(w - CARD_WIDTH - EDGE, Math.max(EDGE, highlight.left + highlight.width - CARD_WIDTH)),
    top: Math.min(h - CARD_HEIGHT - EDGE, highlight.top + highlight.height + GAP),
  };
}
