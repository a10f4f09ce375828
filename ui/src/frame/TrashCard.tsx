import { WORDS } from "@platform-words";
import { useIsMutating, useMutation, useMutationState, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { error_message } from "../lib/errors";
import { count_noun, format_bytes } from "../lib/format";
import { invalidate_system, system_queries } from "../lib/queries";
import { empty_trash } from "../lib/system_actions";
import type { RemovalReport } from "../lib/schemas";
import { Button, Spinner } from "./controls";
import { record_trash_emptied } from "./removal_store";

/** Every Empty Trash of the page runs under this key: its state outlives the card that started it. */
const EMPTYING_KEY = ["trash", "empty"] as const;

/** The Trash's size with a way to empty it. */
export function TrashCard() {
  const summary = useQuery(system_queries.trash());
  const client = useQueryClient();
  const [confirming, set_confirming] = useState(false);
  // The run's own callbacks, not the card's, so they still run when the user has left the view.
  const empty = useMutation({
    mutationKey: EMPTYING_KEY,
    mutationFn: empty_trash,
    onSuccess: (report) => record_trash_emptied(report.freedBytes),
    onError: (error) => {
      toast.error(`The Trash was not emptied: ${error_message(error)}`);
    },
    onSettled: () => invalidate_system(),
  });
  const emptying = useIsMutating({ mutationKey: EMPTYING_KEY }) > 0;
  // What the latest run kept, also when it was started by a card that has gone since; a run
  // under way clears the earlier failures.
  const runs = useMutationState({
    filters: { mutationKey: EMPTYING_KEY },
    select: (mutation) => (mutation.state.status === "success" ? (mutation.state.data as RemovalReport) : null),
  });
  const latest = runs.length > 0 ? runs[runs.length - 1] : null;
  const kept = latest
    ? latest.failed.filter((item) => item.kind !== "cancelled").map((item) => item.message)
    : [];

  const card = "rounded-card border border-line bg-raised px-4 py-3";
  if (summary.data && !summary.data.readable) {
    return <div className={`${card} text-secondary`}>{summary.data.reason ?? WORDS.trash_unreadable}</div>;
  }

  const bytes = summary.data?.bytes;
  const unread = summary.data?.unreadable ?? 0;
  const has_size = bytes !== undefined && bytes > 0;
  return (
    <div className={`${card} flex flex-col gap-2`} aria-label="Trash" role="group">
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="font-semibold">{confirming ? "Empty the Trash for good?" : "Empty the Trash"}</div>
          <div className="text-secondary">
            {confirming
              ? "Everything in it is deleted and cannot be put back."
              : "Deletes everything in it for good, including older items."}
          </div>
        </div>
        {confirming ? (
          <div className="flex gap-2">
            <Button onClick={() => set_confirming(false)}>Cancel</Button>
            <Button
              look="danger"
              disabled={emptying}
              onClick={() => {
                set_confirming(false);
                // One run at a time, whichever card started it.
                if (client.isMutating({ mutationKey: EMPTYING_KEY }) > 0) return;
                empty.mutate();
              }}
            >
              <Trash2 aria-hidden className="h-3.5 w-3.5" />
              Empty
            </Button>
          </div>
        ) : (
          <Button disabled={emptying || !has_size} onClick={() => set_confirming(true)}>
            {emptying ? <Spinner className="h-3.5 w-3.5" /> : <Trash2 aria-hidden className="h-3.5 w-3.5" />}
            {has_size ? format_bytes(bytes) : "Empty"}
          </Button>
        )}
      </div>
      {unread > 0 && (
        <div className="text-[12px] text-secondary">
          {count_noun(unread, "item")} in the Trash could not be read, so it holds more than this size
        </div>
      )}
      {kept.length > 0 && (
        <div className="rounded-group border border-danger/25 bg-danger/6 px-3 py-2 text-[12px]">
          <div className="font-medium text-danger">{count_noun(kept.length, "item")} stayed in the Trash</div>
          <ul className="selectable mt-1 flex flex-col gap-0.5 text-secondary">
            {kept.slice(0, 4).map((message, index) => (
              <li key={index}>{message}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
