// The Docker view's rules: which items show and in what order, what may be selected, and how
// the chosen deletions run, one at a time.
import { count_noun, display_locale } from "../../lib/format";
import type { DockerEngine, DockerItem, DockerItemKind, DockerRemoveResult, DockerScan } from "./schemas";

export type KindFilter = "all" | DockerItemKind;

export const KIND_FILTERS: readonly { value: KindFilter; label: string }[] = [
  { value: "all", label: "All" },
  { value: "container", label: "Containers" },
  { value: "image", label: "Images" },
  { value: "volume", label: "Volumes" },
  { value: "build-cache", label: "Build cache" },
];

export const KIND_NAMES: Record<DockerItemKind, string> = {
  container: "Container",
  image: "Image",
  volume: "Volume",
  "build-cache": "Build cache",
};

/** The items of one engine that match the kind and the search text, largest first; items
 *  without a size come after those of 0 bytes; equal sizes by name. */
export function filter_docker_items(
  items: readonly DockerItem[],
  kind: KindFilter,
  search: string,
): DockerItem[] {
  const needle = search.trim().toLowerCase();
  const collator = new Intl.Collator(display_locale());
  return items
    .filter(
      (item) =>
        (kind === "all" || item.kind === kind) &&
        `${item.name} ${item.id} ${item.detail}`.toLowerCase().includes(needle),
    )
    .sort((a, b) => (b.bytes ?? -1) - (a.bytes ?? -1) || collator.compare(a.name, b.name));
}

/** The selection key of an item: it stops matching when the engine, the resource or the
 *  volume's creation time changes. */
export function docker_selection_key(engine: DockerEngine, item: DockerItem): string {
  return JSON.stringify([engine.id, engine.context, item.kind, item.id, item.createdAt]);
}

/** Only items of a measured engine, with no reason against it, and never build cache. */
export function docker_item_selectable(engine: DockerEngine, item: DockerItem): boolean {
  return engine.id !== null && item.removalBlocked === null && item.kind !== "build-cache";
}

export interface DockerDeletion {
  key: string;
  engineId: string;
  context: string;
  engineName: string;
  item: DockerItem;
}

/** The deletions the selection stands for, in the result's order; keys of items no longer in
 *  the result are ignored. */
export function selected_docker_deletions(
  scan: DockerScan,
  selection: ReadonlySet<string>,
): DockerDeletion[] {
  const entries: DockerDeletion[] = [];
  for (const engine of scan.engines) {
    if (engine.id === null || engine.error !== null || engine.usage === null) continue;
    for (const item of engine.usage.items) {
      if (!docker_item_selectable(engine, item)) continue;
      const key = docker_selection_key(engine, item);
      if (!selection.has(key)) continue;
      entries.push({ key, engineId: engine.id, context: engine.context, engineName: engine.name, item });
    }
  }
  return entries;
}

export type DeletionStatus = "ready" | "running" | "removed" | "failed" | "skipped";

export interface DeletionState {
  status: DeletionStatus;
  message: string | null;
}

/** Deletes the entries strictly one after the other; once `should_stop` says so, the rest are
 *  skipped without a call. A refusal or an unconfirmed deletion never stops the others. */
export async function run_docker_deletions(
  entries: readonly DockerDeletion[],
  should_stop: () => boolean,
  on_status: (key: string, state: DeletionState) => void,
  remove: (entry: DockerDeletion) => Promise<DockerRemoveResult>,
): Promise<void> {
  for (const entry of entries) {
    if (should_stop()) {
      on_status(entry.key, { status: "skipped", message: null });
      continue;
    }
    on_status(entry.key, { status: "running", message: null });
    try {
      const result = await remove(entry);
      on_status(entry.key, { status: result.removed ? "removed" : "failed", message: result.message });
    } catch (error) {
      on_status(entry.key, { status: "failed", message: error instanceof Error ? error.message : String(error) });
    }
  }
}

export type DialogPhase = "review" | "running" | "done";

export function delete_dialog_title(phase: DialogPhase, entries: number, removed: number): string {
  if (phase === "done") return `${count_noun(removed, "resource")} deleted`;
  return `Delete ${count_noun(entries, "resource")}`;
}

/** "Delete permanently" waits for the volume confirmation when a volume is among the entries. */
export function delete_allowed(entries: readonly DockerDeletion[], volume_confirmed: boolean): boolean {
  return entries.length > 0 && (volume_confirmed || !entries.some((entry) => entry.item.kind === "volume"));
}

/** The sum of the sizes of the entries, unknown sizes counting 0. */
export function deletion_bytes(entries: readonly DockerDeletion[]): number {
  return entries.reduce((sum, entry) => sum + (entry.item.bytes ?? 0), 0);
}
