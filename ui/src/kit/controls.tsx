import { useId, useRef, type InputHTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';
import { Select, Switch } from 'radix-ui';
import { Check, ChevronDown } from 'lucide-react';
import { joinClasses } from './basic';

export function Toggle({ checked, onChange, label, disabled }: { checked: boolean; onChange: (checked: boolean) => void; label: string; disabled?: boolean }) {
  return (
    <Switch.Root
      checked={checked}
      onCheckedChange={onChange}
      aria-label={label}
      disabled={disabled}
      className={
        'relative inline-flex h-5 w-[34px] shrink-0 items-center rounded-full transition-colors duration-200 ' +
        'bg-[color-mix(in_srgb,var(--dc-border-strong)_50%,transparent)] data-[state=checked]:bg-accent disabled:opacity-45'
      }
    >
      <Switch.Thumb
        className={
          'block size-4 translate-x-[2px] rounded-full bg-white shadow-[0_1px_2px_rgb(0_0_0/0.25)] ' +
          'transition-transform duration-150 ease-standard data-[state=checked]:translate-x-4'
        }
      />
    </Switch.Root>
  );
}

export interface SegmentOption<T> { value: T; label: ReactNode; icon?: ReactNode }

export function SegmentedControl<T extends string | number>({
  value, onChange, options, label, size = 'md',
}: { value: T | null | undefined; onChange: (value: T) => void; options: SegmentOption<T>[]; label: string; size?: 'sm' | 'md' }) {
  const group = useRef<HTMLDivElement>(null);
  const chosen = options.findIndex((o) => o.value === value);
  const reachable = chosen >= 0 ? chosen : 0;

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.altKey || e.ctrlKey || e.metaKey || options.length === 0) return;
    const n = options.length;
    const i = chosen >= 0 ? chosen : 0;
    const rtl = group.current ? getComputedStyle(group.current).direction === 'rtl' : false;
    let target: number;
    switch (e.key) {
      case 'Home': target = 0; break;
      case 'End': target = n - 1; break;
      case 'ArrowRight': target = rtl ? i - 1 : i + 1; break;
      case 'ArrowLeft': target = rtl ? i + 1 : i - 1; break;
      case 'ArrowDown': target = i + 1; break;
      case 'ArrowUp': target = i - 1; break;
      default: return;
    }
    target = ((target % n) + n) % n;
    e.preventDefault();
    onChange(options[target]!.value);
    group.current?.querySelectorAll<HTMLButtonElement>('[role="radio"]')[target]?.focus();
  };

  return (
    <div
      ref={group}
      role="radiogroup"
      aria-label={label}
      onKeyDown={onKeyDown}
      className={joinClasses('inline-flex rounded-control bg-inset p-0.5', size === 'sm' ? 'h-7' : 'h-8')}
    >
      {options.map((o, i) => {
        const on = i === chosen;
        return (
          <button
            key={String(o.value)}
            type="button"
            role="radio"
            aria-checked={on}
            tabIndex={i === reachable ? 0 : -1}
            onClick={() => onChange(o.value)}
            className={joinClasses(
              'inline-flex items-center gap-1.5 rounded-md px-3 text-sm font-medium transition-colors',
              on
                ? 'bg-raised text-ink shadow-[0_1px_2px_rgb(24_32_42/0.12),0_0_0_1px_var(--dc-hairline)]'
                : 'text-ink-3 hover:text-ink',
            )}
          >
            {o.icon}
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export interface DropdownOption { value: string; label: string; lang?: string }

export function Dropdown({ value, onChange, options, label, className }: {
  value: string; onChange: (value: string) => void; options: DropdownOption[]; label: string; className?: string;
}) {
  const chosen = options.find((o) => o.value === value);
  return (
    <Select.Root value={value} onValueChange={onChange}>
      <Select.Trigger
        aria-label={label}
        className={joinClasses(
          'inline-flex h-8 min-w-40 items-center justify-between gap-2 rounded-control bg-input px-3 text-sm text-ink',
          'shadow-[inset_0_0_0_1px_var(--dc-border)] hover:shadow-[inset_0_0_0_1px_var(--dc-border-strong)]',
          className,
        )}
      >
        <Select.Value>{chosen ? <span lang={chosen.lang}>{chosen.label}</span> : null}</Select.Value>
        <Select.Icon>
          <ChevronDown size={14} className="text-ink-3" aria-hidden="true" />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content
          position="popper"
          sideOffset={6}
          collisionPadding={8}
          className={
            'z-50 max-h-[var(--radix-select-content-available-height)] min-w-[var(--radix-select-trigger-width)] overflow-y-auto ' +
            'rounded-lg bg-overlay p-1 shadow-lg origin-[var(--radix-select-content-transform-origin)] ' +
            'animate-[dc-pop_140ms_var(--ease-emphasized)_both]'
          }
        >
          <Select.Viewport>
            {options.map((o) => (
              <Select.Item
                key={o.value}
                value={o.value}
                className="flex h-8 cursor-default items-center justify-between gap-3 rounded-[6px] px-2.5 text-sm text-ink outline-none data-[highlighted]:bg-hover"
              >
                <Select.ItemText>
                  <span lang={o.lang}>{o.label}</span>
                </Select.ItemText>
                <Select.ItemIndicator>
                  <Check size={14} aria-hidden="true" />
                </Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}

export interface TextFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
}

export function TextField({ label, hint, error, className, id, ...rest }: TextFieldProps) {
  const generated = useId();
  const inputId = id ?? generated;
  const below = error ? `${inputId}-error` : hint ? `${inputId}-hint` : undefined;
  return (
    <div className={joinClasses('flex flex-col gap-1.5', className)}>
      {label ? (
        <label htmlFor={inputId} className="text-xs font-medium text-ink-2">
          {label}
        </label>
      ) : null}
      <input
        {...rest}
        id={inputId}
        aria-invalid={error ? 'true' : undefined}
        aria-describedby={below}
        className={
          'h-9 rounded-control bg-input px-3 text-sm text-ink outline-none transition-shadow placeholder:text-ink-4 ' +
          'shadow-[inset_0_0_0_1px_var(--dc-border)] hover:shadow-[inset_0_0_0_1px_var(--dc-border-strong)] ' +
          'focus:shadow-[inset_0_0_0_2px_var(--dc-focus)] focus-visible:outline-none ' +
          'aria-invalid:shadow-[inset_0_0_0_2px_var(--dc-danger)]'
        }
      />
      {error ? (
        <p id={below} className="text-xs text-danger">{error}</p>
      ) : hint ? (
        <p id={below} className="text-xs text-ink-3">{hint}</p>
      ) : null}
    </div>
  );
}
