// Pieces the Cleanup views share: rows that each cover several paths, turned into removal
// candidates and updated after a partial removal, and the "quit first" warning.
import type { RemovalMethod } from "../lib/schemas";
import type { RemovalCandidate } from "./removal_store";

/** One measured path of a row that is removed path by path. */
export interface PathBytes {
  path: string;
  bytes: number;
}

/** What the removal pieces need of a row that covers one or more paths. */
export interface MultiPathRow {
  name: string;
  method: RemovalMethod;
  parts: readonly PathBytes[];
  /** The detail shown under one part in the removal dialog; none when absent. */
  detail?: (part: PathBytes) => string | undefined;
}

/** One candidate per part of every row, in order: the dialog removes, counts and reports
 *  paths, not rows. */
export function removal_candidates(rows: readonly MultiPathRow[]): RemovalCandidate[] {
  const candidates: RemovalCandidate[] = [];
  for (const row of rows) {
    for (const part of row.parts) {
      const detail = row.detail?.(part);
      candidates.push({
        id: part.path,
        path: part.path,
        name: row.name,
        bytes: part.bytes,
        method: row.method,
        ...(detail === undefined ? {} : { detail }),
      });
    }
  }
  return candidates;
}

export interface PartAccessors<R> {
  id: (row: R) => string;
  parts: (row: R) => readonly PathBytes[];
  /** A copy of the row with these parts and bytes. */
  with_parts: (row: R, parts: PathBytes[], bytes: number) => R;
}

/** Rows after a removal of `removed` paths: untouched rows stay the same object, rows with
 *  every part removed leave (their ids in `goneIds`), others keep their remaining parts. */
export function apply_removed_parts<R>(
  rows: readonly R[],
  removed: ReadonlySet<string>,
  accessors: PartAccessors<R>,
): { rows: R[]; goneIds: string[] } {
  const kept: R[] = [];
  const goneIds: string[] = [];
  for (const row of rows) {
    const parts = accessors.parts(row);
    const remaining = parts.filter((part) => !removed.has(part.path));
    if (remaining.length === parts.length) {
      kept.push(row);
    } else if (remaining.length === 0) {
      goneIds.push(accessors.id(row));
    } else {
      const bytes = remaining.reduce((sum, part) => sum + part.bytes, 0);
      kept.push(accessors.with_parts(row, remaining, bytes));
    }
  }
  return { rows: kept, goneIds };
}

/** "A", "A and B", "A, B and C". */
export function join_with_and(names: readonly string[]): string {
  if (names.length === 0) return "";
  if (names.length === 1) return names[0];
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** The warning to quit running applications first, each named once; none without names. */
export function quit_first_warning(names: readonly string[]): string | null {
  const unique = [...new Set(names)];
  if (unique.length === 0) return null;
  return `Quit ${join_with_and(unique)} first for a complete clean. Open apps keep some cache files in use.`;
}
