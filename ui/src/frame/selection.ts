// Selection and sorting of list rows. A selection is a set of row ids owned by the view.
import type { ReactNode } from "react";

export type Selection = ReadonlySet<string>;

export interface Sort {
  by: string; // "size", "name" or a column id
  direction: "asc" | "desc";
}

export interface ListColumn<T> {
  id: string;
  label: string;
  width: number;
  /** The width where the list is narrow; `width` when not given. */
  narrowWidth?: number;
  align: "left" | "right";
  render: (row: T) => ReactNode;
  /** A column without it cannot be sorted. */
  sortValue?: (row: T) => number;
}

export function toggle_selected(selection: Selection, id: string): Set<string> {
  const next = new Set(selection);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

export function toggle_all(selection: Selection, ids: readonly string[]): Set<string> {
  const next = new Set(selection);
  if (ids.length > 0 && ids.every((id) => selection.has(id))) {
    for (const id of ids) next.delete(id);
  } else {
    for (const id of ids) next.add(id);
  }
  return next;
}

export function selection_state(selection: Selection, ids: readonly string[]): "none" | "some" | "all" {
  const count = ids.filter((id) => selection.has(id)).length;
  if (count === 0) return "none";
  return count === ids.length ? "all" : "some";
}

export function keep_present(selection: Selection, ids: readonly string[]): Set<string> {
  const present = new Set(ids);
  return new Set([...selection].filter((id) => present.has(id)));
}

export function selected_bytes<T>(
  rows: readonly T[],
  selection: Selection,
  getId: (row: T) => string,
  getBytes: (row: T) => number,
): number {
  return rows.reduce((sum, row) => (selection.has(getId(row)) ? sum + getBytes(row) : sum), 0);
}

/** A sorted copy; rows with equal keys keep their order. */
export function sort_rows<T>(
  rows: readonly T[],
  sort: Sort,
  getBytes: (row: T) => number,
  getName: (row: T) => string,
  columns: readonly ListColumn<T>[] = [],
): T[] {
  const sign = sort.direction === "asc" ? 1 : -1;
  if (sort.by === "name") {
    const collator = new Intl.Collator();
    const keyed = rows.map((row) => ({ row, key: getName(row).toLocaleLowerCase() }));
    keyed.sort((a, b) => sign * collator.compare(a.key, b.key));
    return keyed.map((entry) => entry.row);
  }
  const column = columns.find((candidate) => candidate.id === sort.by);
  const value = (row: T): number => {
    if (sort.by === "size") return getBytes(row);
    return column?.sortValue?.(row) ?? 0;
  };
  const keyed = rows.map((row) => ({ row, key: value(row) }));
  keyed.sort((a, b) => sign * (a.key - b.key));
  return keyed.map((entry) => entry.row);
}

/** A header press: the current key flips; another key starts ascending for name, else
 *  descending. */
export function next_sort(current: Sort, by: string): Sort {
  if (current.by === by) return { by, direction: current.direction === "asc" ? "desc" : "asc" };
  return { by, direction: by === "name" ? "asc" : "desc" };
}

/** The largest size among the rows, at least 1. A loop, not a spread into Math.max, which
 * overflows the call stack on long lists. */
export function largest_bytes<T>(rows: readonly T[], getBytes: (row: T) => number): number {
  let most = 1;
  for (const row of rows) most = Math.max(most, getBytes(row));
  return most;
}

/** The size bar's fill: size / largest, at least 1.5%. */
export function bar_fraction(bytes: number, largest: number): number {
  return Math.max(0.015, Math.min(1, bytes / Math.max(largest, 1)));
}
