// An app's own icon as the native side gives it, or its category's glyph on a tinted tile.

import { useEffect, useState } from 'react';
import { appIcon } from '@/agent/client';
import { joinClasses } from '@/kit';
import { categorize, categoryInfo } from './categories';

// App id -> picture address, or null when the native side had none. Never emptied.
const cache = new Map<string, string | null>();

/** Forgets every icon (tests). */
export function clearIconCache(): void {
  cache.clear();
}

export function AppIcon({ id, label, size = 28, className }: { id?: string | null; label?: string | null; size?: number; className?: string }) {
  const [loaded, setLoaded] = useState<{ id: string; src: string | null } | null>(null);

  useEffect(() => {
    if (!id || cache.has(id)) return;
    let live = true;
    void appIcon(id).then((src) => {
      cache.set(id, src);
      if (live) setLoaded({ id, src });
    });
    return () => {
      live = false;
    };
  }, [id]);

  const src = id ? (cache.has(id) ? cache.get(id)! : loaded?.id === id ? loaded.src : null) : null;
  const box = { width: size, height: size, borderRadius: '22%' };
  if (src) {
    return <img src={src} alt="" width={size} height={size} draggable={false} style={box} className={joinClasses('shrink-0 object-contain', className)} />;
  }
  const category = categoryInfo(categorize(id, label));
  const Glyph = category.icon;
  return (
    <span aria-hidden="true" style={box} className={joinClasses('inline-flex shrink-0 items-center justify-center', category.tint, className)}>
      <Glyph size={Math.round(size * 0.56)} strokeWidth={2} />
    </span>
  );
}
