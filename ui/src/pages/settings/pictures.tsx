// The small pictures of the settings page: the theme miniatures and the trust seals.

import { useId, useLayoutEffect, useRef } from 'react';

const THEME_COLOURS = {
  light: {
    window: '#faf8f3', sidebar: '#181b30', border: '#deddd8', text: '#14163d',
    quiet: 'rgb(93 95 112 / 0.45)', panel: '#ffffff', accent: '#6c4ce0', sun: '#ff7a1a',
  },
  dark: {
    window: '#111220', sidebar: '#181b30', border: '#353647', text: '#f4f1e9',
    quiet: 'rgb(183 181 197 / 0.45)', panel: '#1b1c2d', accent: '#7c5ce8', sun: '#ff9a4d',
  },
} as const;

function Miniature({ mode }: { mode: 'light' | 'dark' }) {
  const c = THEME_COLOURS[mode];
  const dot = 'rgb(199 203 221 / 0.35)';
  return (
    <g>
      <rect width="160" height="100" fill={c.window} />
      <rect width="20" height="100" fill={c.sidebar} />
      {[0, 1, 2, 3, 4].map((i) => <rect key={i} x="6" y={12 + i * 12} width="8" height="7" rx="2" fill={i === 0 ? c.accent : dot} />)}
      <rect x="20" y="0" width="1" height="100" fill={c.border} />
      <rect x="30" y="10" width="44" height="6" rx="3" fill={c.text} />
      <rect x="30" y="20" width="28" height="4" rx="2" fill={c.quiet} />
      <circle cx="148" cy="13" r="4" fill={c.sun} />
      <rect x="30" y="31" width="120" height="48" rx="4" fill={c.panel} stroke={c.border} strokeWidth="1" />
      {[0, 1, 2, 3, 4].map((i) => (
        <g key={i}>
          <rect x="36" y={36 + i * 8.6} width="10" height="4" rx="2" fill={c.accent} />
          <rect x="50" y={36 + i * 8.6} width="44" height="4" rx="2" fill={c.quiet} />
          <rect x="116" y={36 + i * 8.6} width="28" height="4" rx="2" fill={c.quiet} />
        </g>
      ))}
      <rect x="100" y="85" width="22" height="8" rx="3" fill={c.border} />
      <rect x="126" y="85" width="24" height="8" rx="3" fill={c.accent} />
    </g>
  );
}

/** A 160 x 100 picture of a small window in the light or dark look; "system" shows both halves. */
export function ThemePreview({ mode }: { mode: 'light' | 'dark' | 'system' }) {
  const clip = `theme-half-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  return (
    <svg viewBox="0 0 160 100" aria-hidden="true" className="block aspect-[16/10] w-full" data-mode={mode}>
      <Miniature mode={mode === 'dark' ? 'dark' : 'light'} />
      {mode === 'system' ? (
        <>
          <defs>
            <clipPath id={clip}><rect width="80" height="100" /></clipPath>
          </defs>
          <g clipPath={`url(#${clip})`}><Miniature mode="dark" /></g>
        </>
      ) : null}
    </svg>
  );
}

function starPoints(cx: number, cy: number, outer: number): string {
  const inner = outer * 0.45;
  const out: string[] = [];
  for (let i = 0; i < 10; i++) {
    const r = i % 2 === 0 ? outer : inner;
    const a = -Math.PI / 2 + (i * Math.PI) / 5;
    out.push(`${(cx + r * Math.cos(a)).toFixed(2)},${(cy + r * Math.sin(a)).toFixed(2)}`);
  }
  return out.join(' ');
}

/** A round seal: a dark disc, a thin ring, optional stars, and its lines fitted inside. */
export function TrustSeal({ lines, stars = false, size = 40 }: { lines: string[]; stars?: boolean; size?: number }) {
  const text = useRef<SVGGElement>(null);
  const r = size / 2;
  const font = size * (lines.length === 1 ? 0.24 : 0.2);
  const box = size - 2 * size * (stars ? 0.24 : 0.14);

  useLayoutEffect(() => {
    const g = text.current;
    if (!g || typeof g.getBBox !== 'function') return;
    g.removeAttribute('transform');
    const b = g.getBBox();
    const scale = Math.min(1, b.width > 0 ? box / b.width : 1, b.height > 0 ? box / b.height : 1);
    if (scale < 1) g.setAttribute('transform', `translate(${r} ${r}) scale(${scale}) translate(${-r} ${-r})`);
  }, [lines, box, r]);

  const lineGap = font * 1.05;
  const firstY = r - ((lines.length - 1) * lineGap) / 2;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="img" aria-label={lines.join(' ')} className="shrink-0">
      <circle cx={r} cy={r} r={r} fill="var(--dc-text)" />
      <circle cx={r} cy={r} r={r * 0.86} fill="none" stroke="var(--dc-raised)" strokeWidth={r * 0.04} />
      {stars ? Array.from({ length: 12 }, (_, i) => {
        const a = -Math.PI / 2 + (i * Math.PI) / 6;
        return <polygon key={i} points={starPoints(r + r * 0.66 * Math.cos(a), r + r * 0.66 * Math.sin(a), r * 0.09)} fill="var(--dc-raised)" />;
      }) : null}
      <g ref={text}>
        {lines.map((line, i) => (
          <text
            key={i}
            x={r}
            y={firstY + i * lineGap}
            textAnchor="middle"
            dominantBaseline="central"
            fontFamily="'Times New Roman', Georgia, serif"
            fontWeight="bold"
            fontSize={font}
            fill="var(--dc-raised)"
          >
            {line}
          </text>
        ))}
      </g>
    </svg>
  );
}
