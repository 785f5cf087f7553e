import type { ReactNode } from 'react';
import { Dialog as Radix, VisuallyHidden } from 'radix-ui';
import { X } from 'lucide-react';
import { useT } from '@/i18n/locale';
import { IconButton } from './basic';

/** The page keeps the open state; onOpenChange(false) asks it to close. */
export function DialogRoot({ open, onOpenChange, children }: { open: boolean; onOpenChange: (open: boolean) => void; children?: ReactNode }) {
  return (
    <Radix.Root open={open} onOpenChange={onOpenChange}>
      {children}
    </Radix.Root>
  );
}

export interface DialogProps {
  title: ReactNode;
  description?: ReactNode;
  art?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
}

export function Dialog({ title, description, art, children, actions }: DialogProps) {
  const t = useT();
  return (
    <Radix.Portal>
      <Radix.Overlay
        className="fixed inset-0 z-40 bg-scrim backdrop-blur-[2px] animate-fade data-[state=closed]:animate-[dc-fade-out_150ms_var(--ease-out)_both]"
      />
      <Radix.Content
        onCloseAutoFocus={(e) => e.preventDefault()}
        className={
          'fixed top-1/2 left-1/2 z-50 w-[440px] max-w-[calc(100vw-32px)] max-h-[calc(100vh-32px)] -translate-x-1/2 -translate-y-1/2 ' +
          'overflow-y-auto rounded-dialog bg-overlay p-6 shadow-lg outline-none ' +
          // A short window (the block window is 560 high; up to 640 here) takes the art smaller
          // and the spaces tighter, so that the whole dialog fits without scrolling.
          '[@media(max-height:640px)]:p-5 ' +
          'animate-[dc-pop_220ms_var(--ease-out)_both] data-[state=closed]:animate-[dc-out_150ms_var(--ease-out)_both]'
        }
      >
        {art ? <div className="-mx-2 -mt-2 mb-4 flex justify-center [@media(max-height:640px)]:mb-2 [@media(max-height:640px)]:[&_img]:size-[84px]!">{art}</div> : null}
        <div className="flex items-start justify-between gap-4">
          <div className="flex min-w-0 flex-col gap-1">
            <Radix.Title className="text-xl font-bold tracking-tight text-ink">{title}</Radix.Title>
            {description ? (
              <Radix.Description className="text-sm text-ink-2">{description}</Radix.Description>
            ) : (
              <VisuallyHidden.Root asChild>
                <Radix.Description>{title}</Radix.Description>
              </VisuallyHidden.Root>
            )}
          </div>
          <Radix.Close asChild>
            <IconButton label={t('close')} size="sm" className="-mt-1 -mr-2">
              <X size={16} aria-hidden="true" />
            </IconButton>
          </Radix.Close>
        </div>
        {children ? <div className="mt-5 [@media(max-height:640px)]:mt-3">{children}</div> : null}
        {actions ? <div className="mt-6 flex flex-wrap justify-end gap-2 [@media(max-height:640px)]:mt-4">{actions}</div> : null}
      </Radix.Content>
    </Radix.Portal>
  );
}
