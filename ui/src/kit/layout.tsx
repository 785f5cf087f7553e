import type { HTMLAttributes, ReactNode } from 'react';
import { AlertOctagon, AlertTriangle, Info } from 'lucide-react';
import { joinClasses } from './basic';

export type MascotPose =
  | 'celebrate' | 'focus' | 'hero' | 'oops' | 'pairing' | 'request-time' | 'rest' | 'screen-time' | 'shield' | 'thinking';

export function Mascot({ pose, size = 160, className }: { pose: MascotPose; size?: number; className?: string }) {
  return (
    <img
      src={`/mascot/${pose}.webp`}
      alt=""
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size }}
      className={joinClasses(
        'pointer-events-none shrink-0 select-none object-contain [filter:var(--dc-art-filter)] animate-[dc-pop_320ms_var(--ease-emphasized)_both]',
        className,
      )}
    />
  );
}

export function BrandMark({ size = 28 }: { size?: number }) {
  return (
    <img
      src="/brand/mark.webp"
      alt=""
      width={size}
      height={size}
      draggable={false}
      style={{ width: size, height: size }}
      className="pointer-events-none shrink-0 select-none"
    />
  );
}

export type NoticeTone = 'info' | 'warning' | 'danger';

const NOTICE: Record<NoticeTone, [string, ReactNode]> = {
  info: ['bg-info-soft text-info', <Info key="i" size={18} aria-hidden="true" />],
  warning: ['bg-warning-soft text-warning', <AlertTriangle key="w" size={18} aria-hidden="true" />],
  danger: ['bg-danger-soft text-danger', <AlertOctagon key="d" size={18} aria-hidden="true" />],
};

export function Notice({ tone = 'info', title, children, actions, className }: {
  tone?: NoticeTone; title?: ReactNode; children?: ReactNode; actions?: ReactNode; className?: string;
}) {
  const [colours, glyph] = NOTICE[tone];
  return (
    <div role={tone === 'info' ? 'status' : 'alert'} className={joinClasses('flex gap-3 rounded-card p-4 animate-enter', colours, className)}>
      <span className="mt-px shrink-0">{glyph}</span>
      <div className="min-w-0 flex-1 text-sm">
        {title ? <p className="font-semibold">{title}</p> : null}
        {children ? <div className={joinClasses('text-ink-2', title ? 'mt-0.5' : undefined)}>{children}</div> : null}
        {actions ? <div className="mt-3 flex flex-wrap gap-2">{actions}</div> : null}
      </div>
    </div>
  );
}

export function PageHeader({ title, subtitle, actions, className }: { title: ReactNode; subtitle?: ReactNode; actions?: ReactNode; className?: string }) {
  return (
    <header
      className={joinClasses(
        'sticky top-0 z-20 -mx-6 mb-6 flex flex-wrap items-end gap-x-6 gap-y-3 border-b border-hairline bg-window/95 px-6 py-4 backdrop-blur-[8px] w1100:-mx-8 w1100:px-8',
        className,
      )}
    >
      <div className="min-w-0 flex-1">
        <h1 className="text-2xl font-semibold tracking-tight text-ink">{title}</h1>
        {subtitle ? <p className="mt-1 text-sm text-ink-3 text-pretty">{subtitle}</p> : null}
      </div>
      {actions ? <div className="flex shrink-0 flex-wrap gap-2">{actions}</div> : null}
    </header>
  );
}

export function Page({ className, children, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div {...rest} className={joinClasses('@container mx-auto w-full max-w-[1120px] px-6 pb-10 w1100:px-8', className)}>
      {children}
    </div>
  );
}

export function Section({ title, actions, className, children }: { title?: ReactNode; actions?: ReactNode; className?: string; children?: ReactNode }) {
  return (
    <section className={joinClasses('mt-8 first:mt-0', className)}>
      {title || actions ? (
        <div className="mb-3 flex min-h-8 items-center justify-between gap-3">
          {title ? <h2 className="text-md font-semibold text-ink">{title}</h2> : <span />}
          {actions}
        </div>
      ) : null}
      {children}
    </section>
  );
}

export function StatCard({ label, value, note, tone, className }: { label: ReactNode; value: ReactNode; note?: ReactNode; tone?: string; className?: string }) {
  return (
    <div className={joinClasses('flex min-w-0 flex-col rounded-card bg-raised p-5 shadow-[0_0_0_1px_var(--dc-border),var(--dc-shadow-sm)]', className)}>
      <span className="text-sm break-words text-ink-3">{label}</span>
      <span className="mt-1.5 text-2xl font-semibold tracking-tight break-words text-ink tabular-nums">{value}</span>
      {note ? (
        <span className={joinClasses('mt-1 text-xs break-words tabular-nums', tone === 'up' ? 'text-warning' : tone === 'down' ? 'text-success' : 'text-ink-3')}>
          {note}
        </span>
      ) : null}
    </div>
  );
}

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);

export function ProgressBar({ value, tone = 'accent', label, className }: { value: number; tone?: 'accent' | 'sun'; label?: string; className?: string }) {
  const v = clamp01(value);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(value * 100)}
      className={joinClasses('h-1.5 overflow-hidden rounded-full bg-inset', className)}
    >
      <div
        className={joinClasses('h-full origin-left rounded-full transition-transform duration-[180ms] ease-standard', tone === 'sun' ? 'bg-sun' : 'bg-accent')}
        style={{ transform: `scaleX(${v})` }}
      />
    </div>
  );
}

export function ProgressRing({ value, size = 160, stroke = 10, trackColor = 'var(--dc-inset)', children }: {
  value: number; size?: number; stroke?: number; trackColor?: string; children?: ReactNode;
}) {
  const r = (size - stroke) / 2;
  const c = 2 * Math.PI * r;
  const v = clamp01(value);
  return (
    <div className="relative shrink-0" style={{ width: size, height: size }}>
      <svg width={size} height={size} aria-hidden="true" className="-rotate-90">
        <circle cx={size / 2} cy={size / 2} r={r} fill="none" stroke={trackColor} strokeWidth={stroke} />
        <circle
          cx={size / 2}
          cy={size / 2}
          r={r}
          fill="none"
          stroke="var(--dc-sun)"
          strokeWidth={stroke}
          strokeLinecap="round"
          strokeDasharray={c}
          strokeDashoffset={c * (1 - v)}
          className="transition-[stroke-dashoffset] duration-300 ease-standard"
        />
      </svg>
      <div className="absolute inset-0 flex flex-col items-center justify-center">{children}</div>
    </div>
  );
}

export type EmptyKind = 'chart' | 'schedule' | 'rows' | 'chips';

const BARS = [24, 48, 36, 72, 60, 88, 52, 68, 42, 78, 34, 46];
const ROW_WIDTHS = [72, 48, 32];
const CHIP_WIDTHS = [84, 108, 72, 92];

function EmptyPicture({ kind }: { kind: EmptyKind }) {
  switch (kind) {
    case 'chart':
      return (
        <div className="flex h-48 flex-col justify-end gap-2 px-2 pt-6 pb-2">
          <div className="flex flex-1 items-end gap-2 border-b border-border pb-1">
            {BARS.map((h, i) => (
              <div key={i} className="flex-1 rounded-t-[4px] bg-border" style={{ height: `${h}%` }} />
            ))}
          </div>
          <div className="flex justify-between px-1">
            {[0, 1, 2, 3].map((i) => <div key={i} className="h-2 w-7 rounded-full bg-inset" />)}
          </div>
        </div>
      );
    case 'schedule':
      return (
        <div className="flex flex-col gap-2 py-1">
          {[0, 1, 2, 3, 4].map((i) => (
            <div key={i} className="flex items-center gap-3">
              <div className="h-2.5 w-8 rounded-full bg-inset" />
              <div className="relative h-5 flex-1 overflow-hidden rounded-md bg-inset">
                <div className="absolute inset-y-0 bg-border" style={{ left: '12%', width: '24%' }} />
                <div className="absolute inset-y-0 right-0 bg-border" style={{ width: '18%' }} />
              </div>
            </div>
          ))}
        </div>
      );
    case 'rows':
      return (
        <div className="divide-y divide-hairline">
          {ROW_WIDTHS.map((w, i) => (
            <div key={i} className="flex items-center gap-3 py-2.5">
              <div className="size-7 rounded-[22%] bg-border" />
              <div className="flex flex-1 flex-col gap-1.5">
                <div className="h-2.5 rounded-full bg-border" style={{ width: `${w}%` }} />
                <div className="h-1.5 w-1/3 rounded-full bg-inset" />
              </div>
              <div className="h-2.5 w-12 rounded-full bg-inset" />
            </div>
          ))}
        </div>
      );
    case 'chips':
      return (
        <div className="flex flex-wrap gap-2 py-2">
          {CHIP_WIDTHS.map((w, i) => (
            <div key={i} className="flex h-7 items-center gap-1.5 rounded-full bg-inset px-2.5" style={{ width: w }}>
              <div className="size-4 rounded-full bg-border" />
              <div className="h-2 rounded-full bg-border" style={{ width: w - 34 }} />
            </div>
          ))}
        </div>
      );
  }
}

export function EmptyState({ kind, message, className }: { kind: EmptyKind; message: ReactNode; className?: string }) {
  return (
    <div className={joinClasses('relative overflow-hidden rounded-lg', className)}>
      <div aria-hidden="true" className="pointer-events-none select-none opacity-45 grayscale">
        <EmptyPicture kind={kind} />
      </div>
      <div className="absolute inset-0 flex items-center justify-center p-3">
        <p className="rounded-full bg-raised/92 px-3.5 py-1.5 text-center text-xs font-semibold text-ink-2 shadow-[0_0_0_1px_var(--dc-border),var(--dc-shadow-sm)] backdrop-blur-[2px]">
          {message}
        </p>
      </div>
    </div>
  );
}
