// What a view's scan found, as the Overview and the sidebar show it, and the Overview's total
// of what can be removed without counting a path twice.
import { useQueryClient, type QueryClient, type QueryKey } from "@tanstack/react-query";
import { useCallback, useMemo, useSyncExternalStore } from "react";
import { query_client } from "./queries";
import { use_scan_progress, type AnyScanOptions } from "./scan_query";
import { get_settings, use_settings, type UserSettings } from "./settings";

export interface FoundItem {
  path: string;
  bytes: number;
}

/** What a scan found that can go: its bytes, how many things, and, where the area has paths,
 *  each of them with its bytes. */
export interface FoundRecord {
  bytes: number;
  count: number;
  items?: FoundItem[];
  /** The area's folder could not be read: nothing found there means nothing known. */
  unread?: boolean;
}

/** One area's found figure: its scan, whether Scan everything runs it, and the extract that
 *  turns a cached result into a found record. */
export interface ViewSummary {
  scan: AnyScanOptions;
  quick: boolean;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each area has its own result
  extract: (result: any, settings: UserSettings) => FoundRecord;
}

/** The found record of the cached result, or null when there is none (not run, or failed). */
export function read_found(
  summary: ViewSummary,
  client: QueryClient = query_client,
  settings: UserSettings = get_settings(),
): FoundRecord | null {
  const data = client.getQueryData(summary.scan.queryKey);
  return data === undefined ? null : summary.extract(data, settings);
}

/** One value read from a query's cache entry, read again on every change of the cache. The
 *  sidebar and the Overview watch every area at once: a plain cache subscription each costs far
 *  less at launch than a query observer, and never adds the query to the cache. */
function use_cached<T>(key: QueryKey, read: (client: QueryClient, key: QueryKey) => T): T {
  const client = useQueryClient();
  const subscribe = useCallback((listener: () => void) => client.getQueryCache().subscribe(listener), [client]);
  const snapshot = () => read(client, key);
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}

const read_data = (client: QueryClient, key: QueryKey): unknown => client.getQueryData(key);
const read_fetching = (client: QueryClient, key: QueryKey): boolean =>
  client.getQueryState(key)?.fetchStatus === "fetching";

/** The found record, watching the cache without ever starting the scan. */
export function use_found(summary: ViewSummary): FoundRecord | null {
  const settings = use_settings();
  const data = use_cached(summary.scan.queryKey, read_data);
  return useMemo(
    () => (data === undefined ? null : summary.extract(data, settings)),
    [data, settings, summary],
  );
}

/** True while the scan reports progress or its query is fetching. */
export function use_scanning(summary: ViewSummary): boolean {
  const progress = use_scan_progress(summary.scan.queryKey);
  const fetching = use_cached(summary.scan.queryKey, read_fetching);
  return progress !== null || fetching;
}

const SLASH = 47;

/** The path's ancestors and itself, each built from its non-empty parts ("/a/b" gives "/a" and
 *  "/a/b"), shallowest first. */
function lineage(path: string): string[] {
  const out: string[] = [];
  let built = "";
  for (const part of path.split("/")) {
    if (part === "") continue;
    built += `/${part}`;
    out.push(built);
  }
  return out;
}

/** True when the path or one of its ancestors is in `counted`. */
function covered(path: string, counted: ReadonlySet<string>): boolean {
  // Plain absolute paths (no empty part) are their own lineage: test each prefix in place.
  if (path.charCodeAt(0) === SLASH && !path.includes("//") && !path.endsWith("/")) {
    for (let i = path.indexOf("/", 1); i !== -1; i = path.indexOf("/", i + 1)) {
      if (counted.has(path.slice(0, i))) return true;
    }
    return counted.has(path);
  }
  if (counted.has(path)) return true;
  return lineage(path).some((ancestor) => counted.has(ancestor));
}

function depth(path: string): number {
  let parts = 1;
  for (let i = path.indexOf("/"); i !== -1; i = path.indexOf("/", i + 1)) parts += 1;
  return parts;
}

/** Adds found records up: each record's bytes that its items do not explain, then every item
 *  whose path (or an ancestor of it) was not counted already, shallowest first, so a path found
 *  twice, or a folder inside another found folder, counts once and the outermost counts. */
export function found_total(records: Iterable<FoundRecord>): number {
  let total = 0;
  const items: FoundItem[] = [];
  for (const record of records) {
    let explained = 0;
    for (const item of record.items ?? []) {
      items.push(item);
      explained += item.bytes;
    }
    total += Math.max(0, record.bytes - explained);
  }
  // Stable by depth: a bucket per depth keeps the order of equal depths.
  const buckets: FoundItem[][] = [];
  for (const item of items) (buckets[depth(item.path)] ??= []).push(item);
  const counted = new Set<string>();
  for (const bucket of buckets) {
    if (!bucket) continue;
    for (const item of bucket) {
      if (covered(item.path, counted)) continue;
      counted.add(item.path);
      total += item.bytes;
    }
  }
  return total;
}
