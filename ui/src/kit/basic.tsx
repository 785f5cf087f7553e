import type { ButtonHTMLAttributes, HTMLAttributes, ReactNode } from 'react';

/** Joins the parts that are not empty, false, null or absent with one space, in order. */
export function joinClasses(...parts: (string | false | null | undefined | 0)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(' ');
}

export type ButtonVariant = 'primary' | 'secondary' | 'soft' | 'ghost';
export type ButtonSize = 'sm' | 'md' | 'lg';

const BASE =
  'inline-flex shrink-0 select-none items-center justify-center rounded-control font-bold whitespace-nowrap ' +
  'transition-[background-color,color,transform,filter,box-shadow] duration-150 ease-out ' +
  'disabled:pointer-events-none disabled:opacity-45';

const VARIANTS: Record<ButtonVariant, string> = {
  primary:
    'bg-accent text-on-accent hover:bg-accent-hover active:bg-accent-pressed ' +
    'shadow-[inset_0_1px_0_rgb(255_255_255/0.08),0_1px_2px_rgb(24_32_42/0.2)]',
  secondary: 'bg-raised text-ink hover:bg-hover active:bg-pressed shadow-[inset_0_0_0_1px_var(--dc-border)]',
  soft: 'bg-accent-soft text-on-soft hover:bg-pressed active:bg-pressed',
  ghost: 'bg-transparent text-ink-2 hover:bg-hover hover:text-ink active:bg-pressed',
};

const SIZES: Record<ButtonSize, string> = {
  sm: 'h-7 gap-1.5 px-2.5 text-xs',
  md: 'h-8 gap-2 px-3 text-sm',
  lg: 'h-10 min-w-42 gap-2 px-5 text-md font-semibold',
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: ReactNode;
  busy?: boolean;
}

export function Button({ variant = 'secondary', size = 'md', icon, busy = false, type = 'button', disabled, className, children, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      disabled={disabled || busy}
      aria-busy={busy ? 'true' : undefined}
      className={joinClasses(BASE, VARIANTS[variant], SIZES[size], className)}
    >
      {busy ? <Spinner size={14} /> : icon}
      {children}
    </button>
  );
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  size?: 'sm' | 'md';
}

export function IconButton({ label, size = 'md', type = 'button', className, children, ...rest }: IconButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      aria-label={label}
      title={label}
      className={joinClasses(
        BASE,
        'text-ink-3 hover:bg-hover hover:text-ink',
        size === 'sm' ? 'size-7' : 'size-8',
        className,
      )}
    >
      {children}
    </button>
  );
}

export function Spinner({ size = 14 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" aria-hidden="true" className="animate-spin">
      <circle cx="8" cy="8" r="6" stroke="currentColor" strokeOpacity="0.25" strokeWidth="2" />
      <path d="M14 8a6 6 0 0 0-6-6" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

export type PillTone = 'neutral' | 'success' | 'warning' | 'danger' | 'sun';

const PILL_TONES: Record<PillTone, string> = {
  neutral: 'bg-accent-soft text-on-soft',
  success: 'bg-success-soft text-success',
  warning: 'bg-warning-soft text-warning',
  danger: 'bg-danger-soft text-danger',
  sun: 'bg-sun-soft text-[color-mix(in_srgb,var(--dc-sun)_60%,var(--dc-text))]',
};

export function Pill({ tone = 'neutral', icon, className, children }: { tone?: PillTone; icon?: ReactNode; className?: string; children?: ReactNode }) {
  return (
    <span className={joinClasses('inline-flex h-5 items-center justify-center gap-1 rounded-full px-2 text-2xs font-semibold', PILL_TONES[tone], className)}>
      {icon}
      {children}
    </span>
  );
}

export function Card({ className, children, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div {...rest} className={joinClasses('overflow-hidden rounded-card bg-raised shadow-[0_0_0_1px_var(--dc-border),var(--dc-shadow-sm)]', className)}>
      {children}
    </div>
  );
}
