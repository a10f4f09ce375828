// The view layout and the panels that stand in for a scan's result.
import { FolderLock, RotateCcw, TriangleAlert } from "lucide-react";
import { WORDS } from "@platform-words";
import { motion } from "motion/react";
import type { ReactNode } from "react";
import { CommandError } from "../lib/errors";
import { count_noun, format_bytes, tilde_path } from "../lib/format";
import type { JobProgress } from "../lib/schemas";
import { open_privacy_settings } from "../lib/system_actions";
import { Button, ProgressBar, Spinner } from "./controls";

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

export function EmptyState({
  icon,
  title,
  text,
  action,
}: {
  icon: ReactNode;
  title: string;
  text?: string;
  action?: ReactNode;
}) {
  return (
    <motion.div
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      transition={{ duration: 0.2 }}
      className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center"
    >
      <span className="flex h-12 w-12 items-center justify-center rounded-group bg-accent-500/10 text-accent-500 [&_svg]:h-6 [&_svg]:w-6">
        {icon}
      </span>
      <h2 className="text-[14px] font-semibold">{title}</h2>
      {text !== undefined && <p className="max-w-[46ch] text-secondary">{text}</p>}
      {action}
    </motion.div>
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

export function ScanProgressPanel({
  label,
  progress,
  home,
  onCancel,
}: {
  label: string;
  progress: JobProgress | null;
  home?: string;
  onCancel: () => void;
}) {
  const counted = progress && progress.bytes > 0
    ? ` · ${count_noun(progress.done, "item")} · ${format_bytes(progress.bytes)}`
    : "";
  const fraction = progress && progress.total ? progress.done / progress.total : null;
  return (
    <div className="flex h-full flex-col">
      <div className="flex flex-col gap-2.5 px-5 pt-5 pb-3">
        <div className="flex items-center gap-2.5">
          <Spinner />
          <div className="min-w-0 flex-1">
            <div className="font-medium">
              {label}
              <span className="text-secondary">{counted}</span>
            </div>
            <div className="selectable truncate text-[12px] text-tertiary">
              {progress?.current ? tilde_path(progress.current, home) : "\u00a0"}
            </div>
          </div>
          <Button size="sm" onClick={onCancel}>
            Stop
          </Button>
        </div>
        <ProgressBar value={fraction} label={label} />
      </div>
      <SkeletonRows rows={9} />
    </div>
  );
}

export function ScanErrorPanel({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const denied = error instanceof CommandError && error.kind === "permission-denied";
  const message = error instanceof Error ? error.message : String(error);
  const retry = (
    <Button onClick={onRetry}>
      <RotateCcw aria-hidden className="h-3.5 w-3.5" />
      Try again
    </Button>
  );
  if (denied) {
    return (
      <EmptyState
        icon={<FolderLock />}
        title={WORDS.refused_title}
        text={WORDS.refused_text(message)}
        action={
          WORDS.privacy_settings ? (
            <div className="flex gap-2">
              <Button look="accent" onClick={open_privacy_settings}>
                Open Privacy Settings
              </Button>
              {retry}
            </div>
          ) : (
            retry
          )
        }
      />
    );
  }
  return (
    <EmptyState
      icon={<TriangleAlert />}
      title="This scan stopped"
      text={message}
      action={retry}
    />
  );
}
