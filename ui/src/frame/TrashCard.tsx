import { WORDS } from "@platform-words";
import { useMutation, useQuery } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { error_message } from "../lib/errors";
import { count_noun, format_bytes } from "../lib/format";
import { invalidate_system, system_queries } from "../lib/queries";
import { empty_trash } from "../lib/system_actions";
import { Button, Spinner } from "./controls";
import { record_trash_emptied } from "./removal_store";

/** The Trash's size with a way to empty it. */
export function TrashCard() {
  const summary = useQuery(system_queries.trash());
  const [confirming, set_confirming] = useState(false);
  const [kept, set_kept] = useState<string[]>([]);
  const empty = useMutation({
    mutationFn: empty_trash,
    onMutate: () => set_kept([]),
    onSuccess: (report) => {
      record_trash_emptied(report.freedBytes);
      set_kept(report.failed.filter((item) => item.kind !== "cancelled").map((item) => item.message));
    },
    onError: (error) => {
      toast.error(`The Trash was not emptied: ${error_message(error)}`);
    },
    onSettled: () => invalidate_system(),
  });

  const card = "rounded-card border border-line bg-raised px-4 py-3";
  if (summary.data && !summary.data.readable) {
    return <div className={`${card} text-secondary`}>{summary.data.reason ?? WORDS.trash_unreadable}</div>;
  }

  const bytes = summary.data?.bytes;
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
              onClick={() => {
                set_confirming(false);
                empty.mutate();
              }}
            >
              <Trash2 aria-hidden className="h-3.5 w-3.5" />
              Empty
            </Button>
          </div>
        ) : (
          <Button disabled={empty.isPending || !has_size} onClick={() => set_confirming(true)}>
            {empty.isPending ? <Spinner className="h-3.5 w-3.5" /> : <Trash2 aria-hidden className="h-3.5 w-3.5" />}
            {has_size ? format_bytes(bytes) : "Empty"}
          </Button>
        )}
      </div>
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
