import { Dialog } from "@base-ui/react/dialog";
import type { ReactNode, RefObject } from "react";

/** The modal panel every dialog of the page shares: title and description on top, a scrolling
 *  body, the buttons right-aligned in a footer. Opens in 220 ms, closes in 150 ms. */
export function DialogFrame({
  title,
  description,
  footer,
  initialFocus,
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  footer?: ReactNode;
  initialFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}) {
  return (
    <Dialog.Portal>
      <Dialog.Backdrop className="fixed inset-0 z-50 bg-ink-950/35 transition-opacity duration-[220ms] data-[ending-style]:opacity-0 data-[ending-style]:duration-150 data-[starting-style]:opacity-0" />
      <Dialog.Popup
        initialFocus={initialFocus}
        className="fixed top-14 left-1/2 z-50 flex max-h-[calc(100vh-88px)] w-[min(560px,calc(100vw-48px))] -translate-x-1/2 flex-col overflow-hidden rounded-card border border-line bg-content shadow-[0_24px_64px_rgb(12_16_24/0.28)] outline-none transition-[opacity,transform] duration-[220ms] ease-[cubic-bezier(.16,1,.3,1)] data-[ending-style]:scale-[0.98] data-[ending-style]:opacity-0 data-[ending-style]:duration-150 data-[starting-style]:scale-[0.98] data-[starting-style]:opacity-0"
      >
        <div className="shrink-0 px-5 pt-4 pb-3">
          <Dialog.Title className="text-[15px] font-semibold tracking-[-0.01em]">{title}</Dialog.Title>
          {description !== undefined && (
            <Dialog.Description className="mt-0.5 text-secondary">{description}</Dialog.Description>
          )}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto px-5 pb-4">{children}</div>
        {footer !== undefined && (
          <div className="flex shrink-0 justify-end gap-2 border-t border-line bg-raised px-5 py-3">{footer}</div>
        )}
      </Dialog.Popup>
    </Dialog.Portal>
  );
}
