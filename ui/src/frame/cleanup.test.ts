import { describe, expect, it } from "vitest";
import { apply_removed_parts, join_with_and, quit_first_warning, removal_candidates, type PathBytes } from "./cleanup";

interface Row {
  id: string;
  parts: PathBytes[];
  bytes: number;
}
const accessors = {
  id: (row: Row) => row.id,
  parts: (row: Row) => row.parts,
  with_parts: (row: Row, parts: PathBytes[], bytes: number): Row => ({ ...row, parts, bytes }),
};

describe("join_with_and", () => {
  it.each([
    [[], ""],
    [["Chrome"], "Chrome"],
    [["Chrome", "Safari"], "Chrome and Safari"],
    [["Chrome", "Arc", "Safari"], "Chrome, Arc and Safari"],
  ])("%j reads %j", (names, text) => expect(join_with_and(names)).toBe(text));
});

describe("quit_first_warning", () => {
  it("names each once, in first-seen order", () => {
    expect(quit_first_warning(["Chrome", "Chrome", "Safari"])).toBe(
      "Quit Chrome and Safari first for a complete clean. Open apps keep some cache files in use.",
    );
  });
  it("gives none without names", () => expect(quit_first_warning([])).toBeNull());
});

describe("removal_candidates", () => {
  it("gives one candidate per part, with the row's name, method and detail", () => {
    const candidates = removal_candidates([
      {
        name: "Chrome cache",
        method: "delete",
        parts: [
          { path: "/a", bytes: 1 },
          { path: "/b", bytes: 2 },
        ],
        detail: (part) => (part.path === "/a" ? "Profile 1" : undefined),
      },
      { name: "Logs", method: "trash", parts: [{ path: "/c", bytes: 3 }] },
    ]);
    expect(candidates).toEqual([
      { id: "/a", path: "/a", name: "Chrome cache", bytes: 1, method: "delete", detail: "Profile 1" },
      { id: "/b", path: "/b", name: "Chrome cache", bytes: 2, method: "delete" },
      { id: "/c", path: "/c", name: "Logs", bytes: 3, method: "trash" },
    ]);
  });
});

describe("apply_removed_parts", () => {
  const untouched: Row = { id: "u", parts: [{ path: "/u", bytes: 5 }], bytes: 5 };
  const partly: Row = { id: "p", parts: [{ path: "/p1", bytes: 1 }, { path: "/p2", bytes: 2 }], bytes: 3 };
  const whole: Row = { id: "w", parts: [{ path: "/w", bytes: 9 }], bytes: 9 };

  it("keeps untouched rows, trims partly removed ones and drops emptied ones", () => {
    const result = apply_removed_parts([untouched, partly, whole], new Set(["/p1", "/w"]), accessors);
    expect(result.goneIds).toEqual(["w"]);
    expect(result.rows[0]).toBe(untouched);
    expect(result.rows[1]).toEqual({ id: "p", parts: [{ path: "/p2", bytes: 2 }], bytes: 2 });
    expect(result.rows).toHaveLength(2);
  });
});
