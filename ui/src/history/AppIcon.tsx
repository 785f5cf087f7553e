// An app's own icon as the native side paints it, or the glyph of its category.

import { useEffect, useState } from 'react';
import { BookOpen, Gamepad2, Globe, LayoutGrid, MessageCircle, PlayCircle, type LucideIcon } from 'lucide-react';
import { appIcon } from '@/agent/client';
import { joinClasses } from '@/kit';
import { categorize, categoryInfo, type CategoryId } from './history';

export const CATEGORY_GLYPHS: Record<CategoryId, LucideIcon> = {
  games: Gamepad2,
  video: PlayCircle,
  browsers: Globe,
  social: MessageCircle,
  study: BookOpen,
  other: LayoutGrid,
};

// Kept for the life of the page: an app without an icon is not asked for again.
const cache = new Map<string, string | null>();

export function AppIcon({ id, label, size = 28, className }: { id?: string | null; label?: string | null; size?: number; className?: string }) {
  const known = id ? cache.get(id) : undefined;
  const [answer, setAnswer] = useState<{ id: string; src: string | null } | null>(null);

  useEffect(() => {
    if (!id || cache.has(id)) return;
    let alive = true;
    void appIcon(id).then((src) => {
      cache.set(id, src);
      if (alive) setAnswer({ id, src });
    });
    return () => {
      alive = false;
    };
  }, [id]);

  const src = id ? (known !== undefined ? known : answer?.id === id ? answer.src : null) : null;
  const style = { width: size, height: size, borderRadius: '22%' };
  if (src) {
    return <img src={src} alt="" width={size} height={size} draggable={false} style={style} className={joinClasses('shrink-0 object-contain', className)} />;
  }
  const category = categorize(id, label);
  const Glyph = CATEGORY_GLYPHS[category];
  return (
    <span aria-hidden="true" style={style} className={joinClasses('inline-flex shrink-0 items-center justify-center', categoryInfo(category).tint, className)}>
      <Glyph size={Math.round(size * 0.56)} strokeWidth={2} />
    </span>
  );
}
