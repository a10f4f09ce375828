// The panels that stand in for a scan's result, and the view layout.
import { FolderLock, RotateCcw, TriangleAlert } from "lucide-react";
import { WORDS } from "@platform-words";
import type { ReactNode } from "react";
import { CommandError } from "../lib/errors";
import { count_noun, format_bytes, tilde_path } from "../lib/format";
import type { JobProgress } from "../lib/schemas";
import { open_privacy_settings } from "../lib/system_actions";
import { Button, ProgressBar, Spinner } from "./controls";
import { SkeletonRows } from "./layout";

export { SkeletonRows, ViewLayout } from "./layout";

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
    <div className="flex h-full animate-fade-in flex-col items-center justify-center gap-3 p-8 text-center">
      <span className="flex h-12 w-12 items-center justify-center rounded-group bg-accent-500/10 text-accent-500 [&_svg]:h-6 [&_svg]:w-6">
        {icon}
      </span>
      <h2 className="text-[14px] font-semibold">{title}</h2>
      {text !== undefined && <p className="max-w-[46ch] text-secondary">{text}</p>}
      {action}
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
