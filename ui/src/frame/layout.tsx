// The view layout and the loading rows: what the first view needs of the panels.
import type { ReactNode } from "react";

export function ViewLayout({
  title,
  subtitle,
  actions,
  toolbar,
  children,
}: {
  title: string;
  subtitle?: ReactNode;
  actions?: ReactNode;
  toolbar?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="flex h-full min-w-0 flex-col bg-content">
      <header data-drag-region className="drag-region flex h-[52px] shrink-0 items-center gap-3 border-b border-line px-5">
        <div className="flex min-w-0 flex-1 items-baseline gap-2.5">
          <h1 className="truncate text-[15px] font-semibold tracking-[-0.01em]">{title}</h1>
          {subtitle !== undefined && <span className="truncate text-secondary">{subtitle}</span>}
        </div>
        {actions !== undefined && <div className="flex items-center gap-2">{actions}</div>}
      </header>
      {toolbar !== undefined && (
        <div data-toolbar className="flex min-h-11 shrink-0 flex-wrap items-center gap-x-2 gap-y-1.5 border-b border-line px-5 py-[7px]">
          {toolbar}
        </div>
      )}
      <div className="relative min-h-0 flex-1">{children}</div>
    </section>
  );
}

const SHIMMER =
  "motion-shimmer animate-shimmer rounded bg-[linear-gradient(90deg,rgb(115_126_146/0.13)_25%,rgb(115_126_146/0.24)_50%,rgb(115_126_146/0.13)_75%)] bg-[length:200%_100%]";

export function SkeletonRows({ rows = 8 }: { rows?: number }) {
  return (
    <div aria-hidden className="px-5">
      {Array.from({ length: rows }, (_, index) => (
        <div key={index} className="flex h-12 items-center gap-3 border-b border-line/60">
          <span className={`h-4 w-4 ${SHIMMER}`} />
          <span className={`h-7 w-7 ${SHIMMER}`} />
          <span className={`h-3 w-[40%] ${SHIMMER}`} />
          <span className="flex-1" />
          <span className={`h-3 w-16 ${SHIMMER}`} />
        </div>
      ))}
    </div>
  );
}
