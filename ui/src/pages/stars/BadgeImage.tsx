// A badge's picture: its own for an earned badge, the locked one otherwise, with a glyph on a
// round tile when the picture cannot be loaded.

import { useState } from 'react';
import { Award, Lock } from 'lucide-react';
import type { Badge } from '@/agent/types';

/** The picture's address; the code is the service's, so it is encoded as one path segment. */
export function badgeSrc(badge: Pick<Badge, 'code' | 'earnedAt'>): string {
  return badge.earnedAt ? `/brand/badges/${encodeURIComponent(badge.code)}.png` : '/brand/badges/locked.png';
}

export function BadgeImage({ badge, size = 72 }: { badge: Pick<Badge, 'code' | 'earnedAt'>; size?: number }) {
  const src = badgeSrc(badge);
  const [failed, setFailed] = useState<string | null>(null);
  const earned = Boolean(badge.earnedAt);
  if (failed === src) {
    const Glyph = earned ? Award : Lock;
    return (
      <span
        aria-hidden="true"
        style={{ width: size, height: size }}
        className={`inline-flex shrink-0 items-center justify-center rounded-full ${earned ? 'bg-sun-soft text-sun' : 'bg-inset text-ink-3'}`}
      >
        <Glyph size={Math.round(size / 2)} />
      </span>
    );
  }
  return (
    <img
      src={src}
      alt=""
      width={size}
      height={size}
      draggable={false}
      onError={() => setFailed(src)}
      style={{ width: size, height: size }}
      className="shrink-0 select-none object-contain"
    />
  );
}
