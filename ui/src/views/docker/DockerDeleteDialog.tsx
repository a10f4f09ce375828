import { WORDS } from "@platform-words";
import { Dialog } from "@base-ui/react/dialog";
import { useEffect, useRef, useState } from "react";
import { format_bytes } from "../../lib/format";
import { Button, Spinner } from "../../frame/controls";
import { DialogFrame } from "../../frame/DialogFrame";
import { DockerCheck } from "./DockerCheck";
import {
  delete_allowed,
  delete_dialog_title,
  run_docker_deletions,
  type DeletionState,
  type DialogPhase,
  type DockerDeletion,
} from "./rules";
import type { DockerRemoveResult } from "./schemas";

const STATUS_TEXT = {
  ready: "Ready",
  removed: "Deleted",
  failed: "Not confirmed",
  skipped: "Skipped",
} as const;

const LIVE_LINE: Record<DialogPhase, string> = {
  review: "Each resource and its engine are checked again immediately before deletion.",
  running: "Deleting one resource at a time. Stop takes effect between resources.",
  done: WORDS.docker_done,
};

/** Permanent deletion of the chosen items through their engines, one at a time. */
export function DockerDeleteDialog({
  entries,
  remove,
  onFinished,
  onClose,
}: {
  entries: readonly DockerDeletion[];
  remove: (entry: DockerDeletion) => Promise<DockerRemoveResult>;
  /** After the last deletion: the view refreshes its queries and clears its selection. */
  onFinished: () => void;
  onClose: () => void;
}) {
  const [phase, set_phase] = useState<DialogPhase>("review");
  const [states, set_states] = useState<ReadonlyMap<string, DeletionState>>(() => new Map());
  const [volume_confirmed, set_volume_confirmed] = useState(false);
  const [stopping, set_stopping] = useState(false);
  const stop = useRef(false);
  const started = useRef(false);
  const cancel_button = useRef<HTMLButtonElement>(null);
  const done_button = useRef<HTMLButtonElement>(null);
  const has_volume = entries.some((entry) => entry.item.kind === "volume");
  // The dialog opened on "Cancel"; once the deletions are over, "Done" takes the focus.
  useEffect(() => {
    if (phase === "done") done_button.current?.focus();
  }, [phase]);
  const removed = [...states.values()].filter((state) => state.status === "removed").length;

  async function start(): Promise<void> {
    if (started.current) return;
    started.current = true;
    set_phase("running");
    await run_docker_deletions(
      entries,
      () => stop.current,
      (key, state) => set_states((current) => new Map(current).set(key, state)),
      remove,
    );
    onFinished();
    set_phase("done");
  }

  function close(): void {
    if (phase !== "running") onClose();
  }

  let footer;
  if (phase === "review") {
    footer = (
      <>
        <Button ref={cancel_button} onClick={close}>
          Cancel
        </Button>
        <Button look="primary" disabled={!delete_allowed(entries, volume_confirmed)} onClick={() => void start()}>
          Delete permanently
        </Button>
      </>
    );
  } else if (phase === "running") {
    footer = (
      <Button
        disabled={stopping}
        onClick={() => {
          stop.current = true;
          set_stopping(true);
        }}
      >
        {stopping ? "Stopping after this one" : "Stop after this one"}
      </Button>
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
        title={delete_dialog_title(phase, entries.length, removed)}
        description="Permanent deletion through Docker. These resources do not go to the Trash."
        footer={footer}
        initialFocus={phase === "done" ? done_button : cancel_button}
      >
        <div className="flex flex-col gap-3">
          <p className="text-secondary">
            Stopped containers lose their writable data. Container deletion keeps attached volumes. Docker refuses
            resources still in use and may refuse images with multiple tags. Listed sizes can share storage and are not a
            promise of disk space recovered.
          </p>
          {phase === "review" && has_volume && (
            <label className="flex items-start gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
              <DockerCheck
                label="Confirm permanent volume data deletion"
                checked={volume_confirmed}
                onChange={set_volume_confirmed}
              />
              <span>I understand that deleting these volumes permanently erases their data, including databases and files.</span>
            </label>
          )}
          <ul className="flex flex-col">
            {entries.map((entry) => {
              const state = states.get(entry.key) ?? { status: "ready", message: null };
              return (
                <li key={entry.key} data-status={state.status} className="flex items-start gap-3 border-b border-line/60 py-2 last:border-b-0">
                  <div className="min-w-0 flex-1">
                    <div className="selectable truncate font-medium">{entry.item.name}</div>
                    <div className="truncate text-[12px] text-secondary">
                      {entry.engineName} · {entry.item.kind} · {entry.item.bytes === null ? "Unknown size" : format_bytes(entry.item.bytes)}
                    </div>
                    {state.message !== null && <div className="selectable text-[12px] text-secondary">{state.message}</div>}
                  </div>
                  <span className="shrink-0 text-[12px]">
                    {state.status === "running" ? <Spinner /> : STATUS_TEXT[state.status]}
                  </span>
                </li>
              );
            })}
          </ul>
          <p aria-live="polite" className="text-[12px] text-tertiary">
            {LIVE_LINE[phase]}
          </p>
        </div>
      </DialogFrame>
    </Dialog.Root>
  );
}
