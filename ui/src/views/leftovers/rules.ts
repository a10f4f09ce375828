// The Leftovers view's rules, apart from React: the rows, the filters, the header and empty
// texts, the removal request and the cached answer after a removal.
import { WORDS } from "@platform-words";
import { count_noun, format_bytes, tilde_path } from "../../lib/format";
import { leftover_kind_label } from "../../lib/leftover_kinds";
import type { RemovalCandidate } from "../../frame/removal_store";
import type { LeftoverGroup, LeftoverItem, LeftoversScan } from "./schemas";

/** One item with three members of its group. */
export interface LeftoverRow extends LeftoverItem {
  groupId: string;
  appName: string;
  identifier: string | null;
}

export type ConfidenceFilter = "all" | "likely";

/** Every item of every group, in answer order. */
export function leftover_rows(scan: LeftoversScan | undefined): LeftoverRow[] {
  if (!scan) return [];
  return scan.groups.flatMap((group) =>
    group.items.map((item) => ({ ...item, groupId: group.id, appName: group.appName, identifier: group.identifier })),
  );
}

/** "Slack, caches: com.tinyspeck.slackmacgap": the label and the name-sort key. */
export function row_name(row: LeftoverRow): string {
  return `${row.appName}, ${leftover_kind_label(row.kind).toLowerCase()}: ${row.name}`;
}

export function confidence_label(row: Pick<LeftoverItem, "confidence">): string {
  return row.confidence === "high" ? "Likely" : "Possible";
}

/** The rows the filters let through: high ones only for "likely", and those whose app name,
 *  path or identifier holds the trimmed, lower-cased text. */
export function filter_rows(rows: readonly LeftoverRow[], confidence: ConfidenceFilter, text: string): LeftoverRow[] {
  const needle = text.trim().toLowerCase();
  return rows.filter((row) => {
    if (confidence === "likely" && row.confidence !== "high") return false;
    if (needle === "") return true;
    return (
      row.appName.toLowerCase().includes(needle) ||
      row.path.toLowerCase().includes(needle) ||
      (row.identifier ?? "").toLowerCase().includes(needle)
    );
  });
}

/** The paths of every high row. */
export function likely_paths(rows: readonly LeftoverRow[]): Set<string> {
  return new Set(rows.filter((row) => row.confidence === "high").map((row) => row.path));
}

/** "5 items from 2 removed apps · 1.2 GB", or the view's line without leftovers. */
export function header_subtitle(scan: LeftoversScan | undefined, rows: readonly LeftoverRow[]): string {
  if (!scan || scan.itemCount === 0) return "Support files of apps that are no longer installed";
  const apps = new Set(rows.map((row) => row.groupId)).size;
  return `${count_noun(scan.itemCount, "item")} from ${count_noun(apps, "removed app")} · ${format_bytes(scan.totalBytes)}`;
}

/** The empty state's text with the numbers of folders and apps compared. */
export function empty_text(scan: LeftoversScan): string {
  return WORDS.no_leftovers(scan.checkedFolders.length, scan.installedApps);
}

/** Bytes of the selected rows, shown or not. */
export function selection_bytes(rows: readonly LeftoverRow[], selection: ReadonlySet<string>): number {
  return rows.reduce((sum, row) => (selection.has(row.path) ? sum + row.bytes : sum), 0);
}

export function removal_title(count: number): string {
  return `Remove ${count_noun(count, "leftover")}`;
}

/** The warning about rows that are only possibly leftovers; nothing when there are none. */
export function removal_warning(medium: number): string | undefined {
  if (medium === 0) return undefined;
  if (medium === 1) return "1 item is only possibly a leftover. Check it before you remove it.";
  return `${medium} items are only possibly leftovers. Check them before you remove them.`;
}

/** The removal dialog's request for the selected rows, shown or not. */
export function removal_request(rows: readonly LeftoverRow[], selection: ReadonlySet<string>, home?: string | null) {
  const chosen = rows.filter((row) => selection.has(row.path));
  const medium = chosen.filter((row) => row.confidence === "medium").length;
  const candidates: RemovalCandidate[] = chosen.map((row) => ({
    id: row.path,
    path: row.path,
    name: `${row.appName} ${leftover_kind_label(row.kind).toLowerCase()}`,
    bytes: row.bytes,
    method: row.removal,
    detail: tilde_path(row.path, home),
  }));
  return {
    title: removal_title(chosen.length),
    scope: "automated" as const,
    warning: removal_warning(medium),
    candidates,
  };
}

/** The answer without the removed paths: groups keep their order and lose their removed items,
 *  their bytes summed again; empty groups go; the totals follow. */
export function remove_from_leftovers_answer(scan: LeftoversScan, removed: readonly string[]): LeftoversScan {
  const gone = new Set(removed);
  const groups: LeftoverGroup[] = [];
  for (const group of scan.groups) {
    const items = group.items.filter((item) => !gone.has(item.path));
    if (items.length === 0) continue;
    groups.push(
      items.length === group.items.length
        ? group
        : { ...group, items, bytes: items.reduce((sum, item) => sum + item.bytes, 0) },
    );
  }
  return {
    ...scan,
    groups,
    totalBytes: groups.reduce((sum, group) => sum + group.bytes, 0),
    itemCount: groups.reduce((sum, group) => sum + group.items.length, 0),
  };
}

/** The selection without removed paths and paths that are no longer rows. */
export function keep_selection(selection: ReadonlySet<string>, rows: readonly LeftoverRow[], removed: readonly string[]): Set<string> {
  const present = new Set(rows.map((row) => row.path));
  const gone = new Set(removed);
  return new Set([...selection].filter((path) => present.has(path) && !gone.has(path)));
}
