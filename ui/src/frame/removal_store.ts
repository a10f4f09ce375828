import { useSyncExternalStore } from "react";
import type { RemovalMethod, RemovalReport } from "../lib/schemas";

/** One row a view offers for removal. */
export interface RemovalCandidate {
  /** Unique within the request; the view's row id, often the path. */
  id: string;
  path: string;
  name: string;
  bytes: number;
  method: RemovalMethod;
  /** Shown under the name; the path with "~" when absent. */
  detail?: string;
}

export type RemovalScope = "automated" | "user-chosen";

export interface RemovalDialogRequest {
  title: string;
  candidates: RemovalCandidate[];
  scope: RemovalScope;
  itemCount?: number;
  itemNoun?: string;
  warning?: string;
  /** Called once when the removal has finished. */
  onComplete?: (result: { removedIds: string[]; report: RemovalReport }) => void;
}

export interface RunTotals {
  freedBytes: number;
  trashedBytes: number;
}

// Page-wide: the current request, the removed-path listeners and the run totals (never stored).
let request: RemovalDialogRequest | null = null;
let totals: RunTotals = { freedBytes: 0, trashedBytes: 0 };
/** What every Empty Trash of this page load freed, added up. */
let emptied_bytes = 0;
const request_listeners = new Set<() => void>();
const totals_listeners = new Set<() => void>();
const path_listeners = new Set<(paths: string[]) => void>();

function tell(listeners: Set<() => void>): void {
  for (const listener of listeners) listener();
}

/** A value of this store, read again whenever `listeners` are told. */
function use_store<T>(listeners: Set<() => void>, get: () => T): T {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    get,
    get,
  );
}

export function open_removal_dialog(next: RemovalDialogRequest): void {
  request = next;
  tell(request_listeners);
}

export function close_removal_dialog(): void {
  request = null;
  tell(request_listeners);
}

export function current_removal_request(): RemovalDialogRequest | null {
  return request;
}

export function use_removal_request(): RemovalDialogRequest | null {
  return use_store(request_listeners, current_removal_request);
}

/** The listener receives the removed paths of every published report that removed any. */
export function on_paths_removed(listener: (paths: string[]) => void): () => void {
  path_listeners.add(listener);
  return () => path_listeners.delete(listener);
}

/** Tells the removed-path listeners first, then adds the report to the run totals. */
export function publish_removal(report: RemovalReport): void {
  const paths = report.removed.map((item) => item.path);
  if (paths.length > 0) for (const listener of path_listeners) listener(paths);
  totals = {
    freedBytes: totals.freedBytes + report.freedBytes,
    trashedBytes: totals.trashedBytes + report.trashedBytes,
  };
  tell(totals_listeners);
}

/** Emptying the Trash turns what this run moved there into freed space; the sum stays. */
export function record_trash_emptied(bytes: number): void {
  emptied_bytes += Math.max(0, bytes);
  const moved = Math.max(0, Math.min(bytes, totals.trashedBytes));
  totals = { freedBytes: totals.freedBytes + moved, trashedBytes: totals.trashedBytes - moved };
  tell(totals_listeners);
}

export function get_trash_emptied(): number {
  return emptied_bytes;
}

/** What the Trash's emptyings of this page load freed, live. */
export function use_trash_emptied(): number {
  return use_store(totals_listeners, get_trash_emptied);
}

export function get_run_totals(): RunTotals {
  return totals;
}

export function use_run_totals(): RunTotals {
  return use_store(totals_listeners, get_run_totals);
}

/** Ids of the candidates whose path the report removed, in candidate order. */
export function removed_ids(candidates: readonly RemovalCandidate[], report: RemovalReport): string[] {
  const removed = new Set(report.removed.map((item) => item.path));
  return candidates.filter((candidate) => removed.has(candidate.path)).map((candidate) => candidate.id);
}

/** Starts the page-wide state over (tests). */
export function reset_removal_store(): void {
  request = null;
  totals = { freedBytes: 0, trashedBytes: 0 };
  emptied_bytes = 0;
  path_listeners.clear();
}
