import { describe, expect, test } from "vitest";
import {
  bar_fraction,
  largest_bytes,
  keep_present,
  next_sort,
  selected_bytes,
  selection_state,
  sort_rows,
  toggle_all,
  toggle_selected,
  type ListColumn,
  type Sort,
} from "./selection";

const set = (...ids: string[]) => new Set(ids);
const sorted = (s: Set<string>) => [...s].sort();

describe("selection functions", () => {
  test.each([
    ["adds an absent id", set("a"), "b", ["a", "b"]],
    ["removes a present id", set("a", "b"), "a", ["b"]],
  ])("toggle_selected %s", (_name, selection, id, expected) => {
    expect(sorted(toggle_selected(selection, id))).toEqual(expected);
  });

  test.each([
    ["all three plus another leaves the other", set("a", "b", "c", "x"), ["a", "b", "c"], ["x"]],
    ["two of three selects all and keeps the other", set("a", "b", "x"), ["a", "b", "c"], ["a", "b", "c", "x"]],
    ["none selects all", set(), ["a", "b"], ["a", "b"]],
    ["an empty list changes nothing", set("x"), [], ["x"]],
  ])("toggle_all: %s", (_name, selection, ids, expected) => {
    expect(sorted(toggle_all(selection, ids))).toEqual(expected);
  });

  test.each([
    [set(), ["a", "b"], "none"],
    [set("x"), ["a", "b"], "none"],
    [set("a"), ["a", "b"], "some"],
    [set("a", "b", "x"), ["a", "b"], "all"],
  ] as const)("selection_state %#", (selection, ids, state) => {
    expect(selection_state(selection, ids)).toBe(state);
  });

  test("keep_present and selected_bytes", () => {
    const rows = [{ id: "a", n: 5 }, { id: "b", n: 7 }, { id: "c", n: 11 }];
    expect(sorted(keep_present(set("a", "gone", "c"), ["a", "b", "c"]))).toEqual(["a", "c"]);
    expect(selected_bytes(rows, set("a", "c", "gone"), (r) => r.id, (r) => r.n)).toBe(16);
  });
});

describe("sorting", () => {
  interface Row { name: string; bytes: number; age?: number }
  const rows: Row[] = [
    { name: "beta", bytes: 10, age: 3 },
    { name: "Alpha", bytes: 30 },
    { name: "gamma", bytes: 10, age: 1 },
    { name: "alpha", bytes: 20, age: 2 },
  ];
  const columns: ListColumn<Row>[] = [
    { id: "age", label: "Age", width: 60, align: "right", render: (r) => r.age, sortValue: (r) => r.age ?? 0 },
    { id: "plain", label: "Plain", width: 60, align: "left", render: (r) => r.name },
  ];
  const names = (sort: Sort) => sort_rows(rows, sort, (r) => r.bytes, (r) => r.name, columns).map((r) => r.name);

  test.each([
    [{ by: "size", direction: "desc" }, ["Alpha", "alpha", "beta", "gamma"]],
    [{ by: "size", direction: "asc" }, ["beta", "gamma", "alpha", "Alpha"]],
    [{ by: "name", direction: "asc" }, ["Alpha", "alpha", "beta", "gamma"]],
    [{ by: "name", direction: "desc" }, ["gamma", "beta", "Alpha", "alpha"]],
    [{ by: "age", direction: "asc" }, ["Alpha", "gamma", "alpha", "beta"]],
    [{ by: "plain", direction: "asc" }, ["beta", "Alpha", "gamma", "alpha"]],
    [{ by: "missing", direction: "desc" }, ["beta", "Alpha", "gamma", "alpha"]],
  ] as const)("%j keeps equal keys in order", (sort, expected) => {
    expect(names(sort)).toEqual(expected);
  });

  test("names that differ only by an accent are different keys", () => {
    const accented = [{ name: "résumé" }, { name: "Resume" }, { name: "rest" }];
    const sorted = sort_rows(accented, { by: "name", direction: "asc" }, () => 0, (r) => r.name);
    expect(sorted.map((r) => r.name)).toEqual(["rest", "Resume", "résumé"]);
  });

  test("sort_rows returns a copy", () => {
    const copy = sort_rows(rows, { by: "size", direction: "desc" }, (r) => r.bytes, (r) => r.name);
    expect(copy).not.toBe(rows);
    expect(rows[0].name).toBe("beta");
  });

  test.each([
    ["Size while sorted by name", { by: "name", direction: "asc" }, "size", { by: "size", direction: "desc" }],
    ["Size again", { by: "size", direction: "desc" }, "size", { by: "size", direction: "asc" }],
    ["Name after size", { by: "size", direction: "asc" }, "name", { by: "name", direction: "asc" }],
    ["a column", { by: "name", direction: "asc" }, "age", { by: "age", direction: "desc" }],
  ] as const)("pressing %s", (_name, current, by, expected) => {
    expect(next_sort(current, by)).toEqual(expected);
  });

  test.each([
    [0, 10e9, 0.015],
    [5e9, 10e9, 0.5],
    [10e9, 10e9, 1],
    [0, 0, 0.015],
  ])("bar_fraction(%d, %d) = %d", (bytes, largest, fraction) => {
    expect(bar_fraction(bytes, largest)).toBe(fraction);
  });
});

describe("largest_bytes", () => {
  test.each([
    [[], 1],
    [[0, 0], 1],
    [[5, 12, 3], 12],
  ])("of %j is %d", (sizes, expected) => {
    expect(largest_bytes(sizes, (n) => n)).toBe(expected);
  });

  test("handles lists far longer than a call's argument limit", () => {
    const sizes = Array.from({ length: 300_000 }, (_, i) => i);
    expect(largest_bytes(sizes, (n) => n)).toBe(299_999);
  });
});
