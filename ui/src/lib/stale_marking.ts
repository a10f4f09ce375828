// After a removal, cached scan results that mention a removed path go out of date, so the view
// that uses one scans again when it is next shown.
import type { Query, QueryClient } from "@tanstack/react-query";
import { query_client } from "./queries";

/** Answers whether a text equals a removed path or lies below one ("{path}/..."). */
export function removed_path_matcher(paths: readonly string[]): (text: string) => boolean {
  const removed = new Set(paths);
  // Only prefixes as long as some removed path can match: one flag per length.
  let longest = 0;
  for (const path of removed) longest = Math.max(longest, path.length);
  const lengths = new Uint8Array(longest + 1);
  for (const path of removed) lengths[path.length] = 1;
  return (text) => {
    if (removed.has(text)) return true;
    const end = Math.min(text.length - 1, longest);
    for (let i = text.indexOf("/"); i !== -1 && i <= end; i = text.indexOf("/", i + 1)) {
      if (lengths[i] === 1 && removed.has(text.slice(0, i))) return true;
    }
    return false;
  };
}

/** True when any text anywhere in `data` (lists and record values, to any depth) matches. */
export function mentions(data: unknown, matches: (text: string) => boolean): boolean {
  if (typeof data === "string") return matches(data);
  if (data === null || typeof data !== "object") return false;
  if (Array.isArray(data)) {
    for (const value of data) if (mentions(value, matches)) return true;
    return false;
  }
  for (const key in data) {
    if (mentions((data as Record<string, unknown>)[key], matches)) return true;
  }
  return false;
}

/** Marks out of date, without fetching again, every cached query that no view is showing and
 *  whose data mentions a removed path. A shown view updates its own result. */
export function mark_stale_after_removal(paths: readonly string[], client: QueryClient = query_client): void {
  if (paths.length === 0) return;
  const matches = removed_path_matcher(paths);
  const hit: Query[] = client
    .getQueryCache()
    .getAll()
    .filter((query) => !query.isActive() && query.state.data !== undefined && mentions(query.state.data, matches));
  for (const query of hit) {
    void client
      .invalidateQueries({ queryKey: query.queryKey, exact: true, refetchType: "none" })
      .catch(() => undefined);
  }
}
