// The libraries moved to the Trash during this page's life: path -> the bytes the move freed.
// Kept outside the view, so a moved library keeps its finished steps after leaving the view.
import { useSyncExternalStore } from "react";

let moved: ReadonlyMap<string, number> = new Map();
const listeners = new Set<() => void>();

export function record_moved_library(path: string, bytes: number): void {
  moved = new Map(moved).set(path, bytes);
  for (const listener of listeners) listener();
}

export function moved_libraries(): ReadonlyMap<string, number> {
  return moved;
}

export function use_moved_libraries(): ReadonlyMap<string, number> {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    moved_libraries,
    moved_libraries,
  );
}

/** Starts over (tests). */
export function reset_moved_libraries(): void {
  moved = new Map();
  for (const listener of listeners) listener();
}
