// A badge's picture: its own when earned, the locked one otherwise, and a glyph tile when
// the picture cannot be loaded.

import { useState } from 'react';
import { Award, Lock } from 'lucide-react';
import type { Badge } from '@/agent/types';

export function BadgeImage({ badge, size = 72 }: { badge: Pick<Badge, 'code' | 'earnedAt'>; size?: number }) {
  const earned = Boolean(badge.earnedAt);
  const src = earned ? `/brand/badges/${badge.code}.png` : '/brand/badges/locked.png';
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) {
    const Glyph = earned ? Award : Lock;
    return (
      <span
        aria-hidden="true"
        data-testid="badge-glyph"
        style={{ width: size, height: size }}
        className={`inline-flex shrink-0 items-center justify-center rounded-full ${earned ? 'bg-sun-soft text-sun' : 'bg-inset text-ink-3'}`}
      >
        <Glyph size={size / 2} />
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
      style={{ width: size, height: size }}
      className="shrink-0 select-none object-contain"
      onError={() => setFailed(src)}
    />
  );
}
