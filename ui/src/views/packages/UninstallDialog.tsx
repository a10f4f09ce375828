import { Dialog } from "@base-ui/react/dialog";
import { animate } from "motion/react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { format_bytes } from "../../lib/format";
import { Button, Spinner } from "../../frame/controls";
import { DialogFrame } from "../../frame/DialogFrame";
import { prefers_reduced_motion } from "../../frame/motion_pref";
import {
  entry_label,
  freed_line,
  review_trash_label,
  trash_after_line,
  uninstall_error_line,
  uninstall_title,
  type ListedPackage,
} from "./rules";
import type { UninstallResult } from "./schemas";
import { counts, done_title, live_line, UninstallSession, type UninstallRow } from "./uninstall_flow";

const STATUS_TEXT = {
  waiting: "Waiting",
  removed: "Uninstalled",
  failed: "Still installed",
  skipped: "Skipped",
} as const;

/** The home folder as "~/" in a command line. */
function tilde_command(command: string, home: string | undefined): string {
  if (!home) return command;
  return command.split(`${home.replace(/\/+$/, "")}/`).join("~/");
}

/** Uninstalls the chosen packages one at a time through their managers' own commands. */
export function UninstallDialog({
  items,
  trashCount,
  home,
  uninstall,
  onRemoved,
  onFinished,
  onReviewTrash,
  onClose,
}: {
  items: readonly ListedPackage[];
  /** Entries of the same review that go to the Trash afterwards. */
  trashCount: number;
  home: string | undefined;
  uninstall: (item: ListedPackage) => Promise<UninstallResult>;
  onRemoved: (item: ListedPackage, result: UninstallResult) => void;
  onFinished: () => void;
  onReviewTrash: () => void;
  onClose: () => void;
}) {
  // The session lives as long as the dialog; callbacks are read through a ref so that the view
  // may hand in new ones on every render.
  const handlers = useRef({ uninstall, onRemoved, onFinished });
  handlers.current = { uninstall, onRemoved, onFinished };
  const session = useMemo(
    () =>
      new UninstallSession(items, {
        uninstall: (item) => handlers.current.uninstall(item),
        on_removed: (item, result) => handlers.current.onRemoved(item, result),
        on_finished: () => handlers.current.onFinished(),
      }),
    // One session per dialog: the items are fixed when it opens.
    [],
  );
  const state = useSyncExternalStore(session.subscribe, session.get_state, session.get_state);
  const cancel_button = useRef<HTMLButtonElement>(null);
  const done_button = useRef<HTMLButtonElement>(null);
  const { removed, failed, freed } = counts(state);
  const total = items.reduce((sum, item) => sum + item.entry.bytes, 0);

  useEffect(() => {
    if (state.phase === "done") done_button.current?.focus();
  }, [state.phase]);

  function close(): void {
    if (session.can_close()) onClose();
  }

  let footer;
  if (state.phase === "review") {
    footer = (
      <>
        <Button ref={cancel_button} onClick={close}>
          Cancel
        </Button>
        <Button look="primary" onClick={() => void session.start()}>
          Uninstall {format_bytes(total)}
        </Button>
      </>
    );
  } else if (state.phase === "running") {
    footer = (
      <Button disabled={state.stopping} onClick={() => session.stop()}>
        Stop after this one
      </Button>
    );
  } else if (trashCount > 0) {
    footer = (
      <>
        <Button onClick={close}>Not now</Button>
        <Button ref={done_button} look="primary" onClick={onReviewTrash}>
          {review_trash_label(trashCount)}
        </Button>
      </>
    );
  } else {
    footer = (
      <Button ref={done_button} look="primary" onClick={close}>
        Done
      </Button>
    );
  }

  return (
    <Dialog.Root
      open
      onOpenChange={(next) => {
        if (!next) close();
      }}
    >
      <DialogFrame
        title={state.phase === "done" ? done_title(state) : uninstall_title(items.length)}
        description={`Each tool removes its own package, one at a time · ${format_bytes(total)}`}
        footer={footer}
        initialFocus={state.phase === "done" ? done_button : cancel_button}
      >
        <div className="flex flex-col gap-3">
          {state.phase === "done" && removed > 0 && (
            <div className="flex flex-col gap-0.5">
              <CountUp bytes={freed} />
              <span className="text-secondary">{freed_line(removed, failed)}</span>
            </div>
          )}
          <ul className="flex flex-col">
            {state.rows.map((row) => (
              <UninstallRowView key={row.item.key} row={row} home={home} />
            ))}
          </ul>
          {state.phase === "review" && trashCount > 0 && <p className="text-secondary">{trash_after_line(trashCount)}</p>}
          <p aria-live="polite" className="sr-only">
            {live_line(state)}
          </p>
        </div>
      </DialogFrame>
    </Dialog.Root>
  );
}

function UninstallRowView({ row, home }: { row: UninstallRow; home: string | undefined }) {
  const { item, status, result } = row;
  const error = uninstall_error_line(item.manager.name, item.entry.name, result, row.rejection);
  const command = result?.command ?? item.entry.command;
  const bytes = status === "removed" && result ? result.freedBytes : item.entry.bytes;
  const output = result?.output.trim() ?? "";
  return (
    <li data-status={status} className="flex items-start gap-3 border-b border-line/60 py-2 last:border-b-0">
      <span className="w-28 shrink-0 pt-0.5 text-[12px] text-secondary">
        {status === "running" ? <Spinner /> : STATUS_TEXT[status]}
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex items-baseline gap-2">
          <span className="selectable truncate font-medium">{entry_label(item.entry)}</span>
          <span className="text-[12px] text-tertiary">{item.manager.name}</span>
          <span className="ml-auto figure text-[12px] tabular-nums">{format_bytes(bytes)}</span>
        </div>
        {command !== null && (
          <code className="selectable block truncate text-[12px] text-tertiary">{tilde_command(command, home)}</code>
        )}
        {error !== null && <div className="selectable text-[12px] text-danger">{error}</div>}
        {result && (
          <details open={status === "failed"} className="text-[12px]">
            <summary className="cursor-default text-secondary">Output</summary>
            <pre className="selectable mt-1 max-h-32 overflow-auto rounded-inner bg-ink-500/8 p-2 whitespace-pre-wrap">
              {output === "" ? "The command printed nothing." : output}
            </pre>
          </details>
        )}
      </div>
    </li>
  );
}

/** The freed total counting up from zero; at once with reduced motion. */
function CountUp({ bytes }: { bytes: number }) {
  const [shown, set_shown] = useState(() => (prefers_reduced_motion() ? bytes : 0));
  useEffect(() => {
    if (prefers_reduced_motion()) {
      set_shown(bytes);
      return;
    }
    const controls = animate(0, bytes, { duration: 0.8, ease: [0.16, 1, 0.3, 1], onUpdate: (value) => set_shown(Math.round(value)) });
    return () => controls.stop();
  }, [bytes]);
  return <span className="figure-large text-[22px] font-semibold">{format_bytes(shown)}</span>;
}
