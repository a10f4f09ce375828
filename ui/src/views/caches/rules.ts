// The System Caches view's rules: groups and their counts, the filter, the suggested
// selection, the review request and the result after a removal.
import { WORDS } from "@platform-words";
import { apply_removed_parts, quit_first_warning, removal_candidates, type PathBytes } from "../../frame/cleanup";
import type { RemovalCandidate } from "../../frame/removal_store";
import { count_noun, format_bytes, tilde_path } from "../../lib/format";
import { CACHE_GROUPS, type CacheGroup, type CacheItem, type CachesScan } from "./schemas";

export const GROUP_LABELS: Record<CacheGroup, string> = {
  "app-caches": "App caches",
  "macos-caches": "macOS",
  "sandbox-caches": "Sandboxed apps",
  logs: "Logs",
  "crash-reports": "Crash reports",
  "system-caches": "System",
};

export const EMPTY_TEXTS: Record<CacheGroup, string> = {
  "app-caches": "No app has a cache worth clearing right now.",
  "macos-caches": "macOS has no caches worth clearing right now.",
  "sandbox-caches": "No sandboxed app has a cache worth clearing right now.",
  logs: "No logs are taking up space.",
  "crash-reports": "No crash reports are waiting.",
  "system-caches": "No system caches are taking up space.",
};

export const NO_MATCH_TEXT = "No cache in this group matches the filter.";

/** The segment that lists a group's items: its own, except the system's own caches where the
 *  system has no such group, which are listed among the app caches. */
export function tab_of(group: CacheGroup): CacheGroup {
  return group === "macos-caches" && !WORDS.system_cache_group ? "app-caches" : group;
}

/** The groups that look only in a Mac's Library folders: app containers, logs, crash reports
 *  and the system's caches. */
const LIBRARY_GROUPS: ReadonlySet<CacheGroup> = new Set(["sandbox-caches", "logs", "crash-reports", "system-caches"]);

/** The scan found something in `group`: an item, or a folder it could not read. */
function found_in(result: CachesScan, group: CacheGroup): boolean {
  return result.groups.some((summary) => summary.group === group && (summary.count > 0 || summary.unreadable > 0));
}

/** The groups that have a segment, in order. Where the system has no Library folders, a group
 *  that looks only there has one when the scan found something in it, or while it is the
 *  `current` segment (so that clearing it does not take the segment away under the user). */
export function shown_groups(result: CachesScan | undefined, current?: CacheGroup): CacheGroup[] {
  return CACHE_GROUPS.filter(
    (group) =>
      tab_of(group) === group &&
      (WORDS.library_cache_groups ||
        !LIBRARY_GROUPS.has(group) ||
        group === current ||
        (result !== undefined && found_in(result, group))),
  );
}

/** The Group filter's segments, each with its number of items in the whole result. */
export function group_options(result: CachesScan | undefined, current?: CacheGroup) {
  return shown_groups(result, current).map((group) => ({
    value: group,
    label: GROUP_LABELS[group],
    count: result ? result.items.filter((item) => tab_of(item.group) === group).length : undefined,
  }));
}

/** The items of `group`'s segment whose name or owner holds the trimmed, lower-cased filter. */
export function shown_items(result: CachesScan, group: CacheGroup, filter: string): CacheItem[] {
  const needle = filter.trim().toLowerCase();
  return result.items.filter(
    (item) =>
      tab_of(item.group) === group &&
      (needle === "" || item.name.toLowerCase().includes(needle) || item.owner.toLowerCase().includes(needle)),
  );
}

export function header_subtitle(result: CachesScan | undefined): string {
  if (!result) return "App caches, logs and crash reports that rebuild themselves";
  return `${format_bytes(result.totalBytes)} in ${count_noun(result.items.length, "cache")}`;
}

/** The notice for a segment whose folders the system kept closed; none when there are none. */
export function privacy_text(result: CachesScan, group: CacheGroup): string | null {
  const unreadable = result.groups
    .filter((summary) => tab_of(summary.group) === group)
    .reduce((total, summary) => total + summary.unreadable, 0);
  if (unreadable <= 0) return null;
  return WORDS.caches_unreadable(unreadable);
}

/** Every suggested item of every group. */
export function suggested_ids(result: CachesScan): Set<string> {
  return new Set(result.items.filter((item) => item.suggested).map((item) => item.path));
}

export function selected_items(result: CachesScan, selected: ReadonlySet<string>): CacheItem[] {
  return result.items.filter((item) => selected.has(item.path));
}

export function selection_bytes(result: CachesScan, selected: ReadonlySet<string>): number {
  return selected_items(result, selected).reduce((sum, item) => sum + item.bytes, 0);
}

/** What the shared removal dialog is opened with for the selected items, in result order. */
export function review_request(
  result: CachesScan,
  selected: ReadonlySet<string>,
  home: string | undefined,
): { title: string; itemCount: number; candidates: RemovalCandidate[]; warning: string | null } {
  const items = selected_items(result, selected);
  const candidates = removal_candidates(
    items.map((item) => ({
      name: item.name,
      method: item.removal,
      parts: item.removalPaths,
      detail: (part: PathBytes) => tilde_path(part.path, home),
    })),
  );
  const running = items.filter((item) => item.isOwnerRunning).map((item) => item.appName ?? item.name);
  return {
    title: `Clear ${count_noun(items.length, "cache")}`,
    itemCount: items.length,
    candidates,
    warning: quit_first_warning(running),
  };
}

/** The result after the removal of `removed` paths: items keep their remaining paths, items
 *  with none leave (`goneIds`), and every total and group count is made again (unreadable
 *  folders stay as counted). */
export function apply_caches_removal(
  result: CachesScan,
  removed: readonly string[],
): { result: CachesScan; goneIds: string[] } {
  const { rows, goneIds } = apply_removed_parts(result.items, new Set(removed), {
    id: (item) => item.path,
    parts: (item) => item.removalPaths,
    with_parts: (item, removalPaths, bytes) => ({ ...item, removalPaths, bytes }),
  });
  const sum = (items: readonly CacheItem[]) => items.reduce((total, item) => total + item.bytes, 0);
  return {
    goneIds,
    result: {
      ...result,
      items: rows,
      totalBytes: sum(rows),
      suggestedBytes: sum(rows.filter((item) => item.suggested)),
      groups: result.groups.map((summary) => {
        const members = rows.filter((item) => item.group === summary.group);
        return { ...summary, count: members.length, bytes: sum(members) };
      }),
    },
  };
}

/** The selection without the ids of items that are gone. */
export function keep_remaining(selected: ReadonlySet<string>, result: CachesScan): Set<string> {
  const present = new Set(result.items.map((item) => item.path));
  return new Set([...selected].filter((id) => present.has(id)));
}
