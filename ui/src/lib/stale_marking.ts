// After a removal, cached scan results that mention a removed path go out of date, so the view
// that uses one scans again when it is next shown.
import type { Query, QueryClient } from "@tanstack/react-query";
import { query_client } from "./queries";

const SLASH = 47;

/** Answers whether a text equals a removed path or lies below one ("{path}/..."). */
export function removed_path_matcher(paths: readonly string[]): (text: string) => boolean {
  const removed = new Set(paths);
  const lengths = [...new Set(paths.map((path) => path.length))].sort((a, b) => a - b);
  if (lengths.length === 0) return () => false;
  // Every removed path starts with one of these heads (their first `shortest` characters): a
  // text whose head is not among them mentions none, which settles most texts in one lookup.
  const shortest = lengths[0];
  const heads = new Set(paths.map((path) => path.slice(0, shortest)));
  // Two characters of the head, compared before the head is cut out of the text.
  const middle = shortest >> 1;
  const pair = (text: string) => (text.charCodeAt(middle) << 16) | text.charCodeAt(shortest - 1);
  const pairs = new Set(paths.map(pair));
  return (text) => {
    if (text.length < shortest || !pairs.has(pair(text)) || !heads.has(text.slice(0, shortest))) return false;
    for (const length of lengths) {
      if (length > text.length) break;
      if (length === text.length) return removed.has(text);
      if (text.charCodeAt(length) === SLASH && removed.has(text.slice(0, length))) return true;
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
