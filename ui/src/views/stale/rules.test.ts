import { describe, expect, test } from "vitest";
import { format_date } from "../../lib/format";
import { parse_settings } from "../../lib/settings";
import { stale_scan_args, STALE_KEY, stale_queries } from "./queries";
import {
  filter_folders,
  header_subtitle,
  month_option,
  MONTH_OPTIONS,
  parent_path,
  removal_candidates,
  removal_title,
  rewrite_after_removal,
  selection_bytes,
  shown_group,
  stale_summary,
  trim_selection,
} from "./rules";
import { stale_sample_result } from "./sample";
import { StaleScanResultSchema, type StaleFolder, type StaleScanResult } from "./schemas";

const HOME = "/home/robin";

function folder(path: string, bytes: number, files = 1, extra: Partial<StaleFolder> = {}): StaleFolder {
  return {
    path,
    name: path.slice(path.lastIndexOf("/") + 1),
    bytes,
    files,
    lastModified: "2024-01-10T08:00:00+00:00",
    lastUsed: null,
    lastTouched: "2024-01-10T08:00:00+00:00",
    idleDays: 700,
    isBundle: false,
    removal: "trash",
    ...extra,
  };
}

function result(groups: Record<number, StaleFolder[]>): StaleScanResult {
  return {
    root: HOME,
    months: 6,
    minBytes: 100_000_000,
    groups: Object.entries(groups).map(([months, folders]) => ({
      months: Number(months),
      folders,
      totalBytes: folders.reduce((sum, f) => sum + f.bytes, 0),
    })),
  };
}

describe("month options", () => {
  test("values, labels and spans in order", () => {
    expect(MONTH_OPTIONS.map((o) => [o.value, o.months, o.label, o.span])).toStrictEqual([
      ["3", 3, "3 months", "3 months"],
      ["6", 6, "6 months", "6 months"],
      ["12", 12, "1 year", "a year"],
      ["24", 24, "2 years", "2 years"],
    ]);
  });
  test.each([
    ["36 stored is read back as 6", '{"staleMonths": 36}', "6"],
    ["0 stored", '{"staleMonths": 0}', "6"],
    ["a text", '{"staleMonths": "12"}', "6"],
    ["12 stored", '{"staleMonths": 12}', "12"],
    ["24 stored", '{"staleMonths": 24}', "24"],
  ])("%s", (_name, stored, value) => {
    expect(month_option(parse_settings(stored).staleMonths).value).toBe(value);
  });
  test("any other number falls back to six months", () => {
    expect(month_option(36).months).toBe(6);
  });
});

describe("shown group", () => {
  const data = result({ 3: [folder(`${HOME}/A`, 5)], 6: [folder(`${HOME}/A`, 5)], 24: [] });
  test.each([
    ["the group of the months", data, 3, { months: 3, count: 1, totalBytes: 5 }],
    ["an empty group of its own", data, 24, { months: 24, count: 0, totalBytes: 0 }],
    ["none for months the result lacks", data, 12, { months: 0, count: 0, totalBytes: 0 }],
    ["none before a result", undefined, 6, { months: 0, count: 0, totalBytes: 0 }],
  ])("%s", (_name, given, months, expected) => {
    const group = shown_group(given, months);
    expect({ months: group.months, count: group.folders.length, totalBytes: group.totalBytes }).toStrictEqual(expected);
  });
});

describe("filter", () => {
  const folders = [folder(`${HOME}/Movies/Trip 2019`, 1), folder(`${HOME}/Documents/Scans`, 2), folder(`${HOME}/Old.APP`, 3)];
  test.each([
    ["empty shows all", "", [0, 1, 2]],
    ["blanks only show all", "   ", [0, 1, 2]],
    ["any case, trimmed", "  trip ", [0]],
    ["part of a parent folder", "documents/", [1]],
    ["the whole path counts", "/home/robin/old", [2]],
    ["nothing matches", "node_modules", []],
  ])("%s", (_name, text, indices) => {
    expect(filter_folders(folders, text)).toStrictEqual(indices.map((i) => folders[i]));
  });
});

describe("selection", () => {
  const a = folder(`${HOME}/A`, 100);
  const b = folder(`${HOME}/B`, 20);
  const c = folder(`${HOME}/C`, 3);
  const data = result({ 6: [a, b, c], 24: [a] });
  test("a month change trims what the new group lacks", () => {
    const chosen = new Set([a.path, b.path]);
    expect([...trim_selection(chosen, shown_group(data, 24))]).toStrictEqual([a.path]);
    expect(trim_selection(chosen, shown_group(data, 6))).toBe(chosen);
  });
  test("bytes count selected folders the filter hides", () => {
    const chosen = new Set([a.path, c.path]);
    const group = shown_group(data, 6);
    expect(filter_folders(group.folders, "/B").map((f) => f.path)).toStrictEqual([b.path]);
    expect(selection_bytes(group, chosen)).toBe(103);
  });
  test("every selected folder of the group is a candidate, filter or not", () => {
    const candidates = removal_candidates(shown_group(data, 6), new Set([c.path, a.path, "/elsewhere"]), HOME);
    expect(candidates).toStrictEqual([
      { id: a.path, path: a.path, name: "A", bytes: 100, method: "trash", detail: `Untouched since ${format_date(a.lastTouched)} · ~` },
      { id: c.path, path: c.path, name: "C", bytes: 3, method: "trash", detail: `Untouched since ${format_date(c.lastTouched)} · ~` },
    ]);
  });
  test.each([
    [1, "Remove 1 unused folder"],
    [3, "Remove 3 unused folders"],
  ])("title for %i", (count, title) => {
    expect(removal_title(count)).toBe(title);
  });
});

describe("texts", () => {
  test.each([
    [`${HOME}/Documents/Scans`, "/home/robin/Documents"],
    ["/Top", "/"],
    ["/", "/"],
  ])("parent of %s", (path, parent) => {
    expect(parent_path(path)).toBe(parent);
  });
  test("header", () => {
    const data = result({ 12: [folder(`${HOME}/A`, 1_540_000_000)] });
    expect(header_subtitle(shown_group(data, 12), 12)).toBe("1 folder untouched for a year · 1.54 GB");
    expect(header_subtitle(shown_group(data, 3), 3)).toBe("0 folders untouched for 3 months · Zero KB");
  });
  test("an unknown last touch shows Unknown", () => {
    const unknown = folder(`${HOME}/A`, 1, 1, { lastTouched: null, lastModified: null });
    expect(format_date(unknown.lastTouched)).toBe("Unknown");
    expect(removal_candidates(shown_group(result({ 6: [unknown] }), 6), new Set([unknown.path]), HOME)[0].detail).toBe(
      "Untouched since Unknown · ~",
    );
  });
});

describe("cached result after a removal", () => {
  const outer = folder(`${HOME}/Work`, 1000, 40);
  const inner = folder(`${HOME}/Work/Old`, 300, 10);
  const deeper = folder(`${HOME}/Work/Old/Deeper`, 100, 4);
  const sibling = folder(`${HOME}/Work2`, 50, 2);
  const data = result({ 3: [outer, inner, deeper, sibling], 6: [inner, deeper, sibling], 24: [deeper] });
  const sizes = (r: StaleScanResult) =>
    r.groups.map((g) => [g.months, g.folders.map((f) => [f.path.slice(HOME.length + 1), f.bytes, f.files]), g.totalBytes]);

  test.each([
    [
      "an inner removal shrinks the folders holding it",
      [inner.path],
      [
        [3, [["Work", 700, 30], ["Work2", 50, 2]], 750],
        [6, [["Work2", 50, 2]], 50],
        [24, [], 0],
      ],
    ],
    [
      "an outer removal drops what lies inside from every group",
      [outer.path],
      [
        [3, [["Work2", 50, 2]], 50],
        [6, [["Work2", 50, 2]], 50],
        [24, [], 0],
      ],
    ],
    [
      "nested removals are subtracted once",
      [deeper.path, inner.path],
      [
        [3, [["Work", 700, 30], ["Work2", 50, 2]], 750],
        [6, [["Work2", 50, 2]], 50],
        [24, [], 0],
      ],
    ],
    [
      "a prefix that is not a parent is left alone",
      [`${HOME}/Work2`],
      [
        [3, [["Work", 1000, 40], ["Work/Old", 300, 10], ["Work/Old/Deeper", 100, 4]], 1400],
        [6, [["Work/Old", 300, 10], ["Work/Old/Deeper", 100, 4]], 400],
        [24, [["Work/Old/Deeper", 100, 4]], 100],
      ],
    ],
  ])("%s", (_name, removed, expected) => {
    expect(sizes(rewrite_after_removal(data, removed))).toStrictEqual(expected);
  });

  test("sizes never go below zero", () => {
    const odd = result({ 3: [folder(`${HOME}/W`, 10, 1), folder(`${HOME}/W/X`, 50, 5)] });
    expect(sizes(rewrite_after_removal(odd, [`${HOME}/W/X`]))).toStrictEqual([[3, [["W", 0, 0]], 0]]);
  });
});

describe("query", () => {
  test("the key holds no months; the arguments hold the setting and 100 MB", () => {
    expect(stale_queries.scan().queryKey).toStrictEqual([...STALE_KEY]);
    expect(stale_scan_args(24)).toStrictEqual({ options: { months: 24, minBytes: 100_000_000 } });
  });
  test("the sample passes the schema and the summary reads the current group", () => {
    const sample = StaleScanResultSchema.parse(stale_sample_result(12));
    expect(sample.groups.map((g) => g.months)).toStrictEqual([3, 6, 12, 24]);
    const summary = stale_summary(sample, 24);
    const group = shown_group(sample, 24);
    expect(summary).toStrictEqual({
      bytes: group.totalBytes,
      count: group.folders.length,
      items: group.folders.map((f) => ({ path: f.path, bytes: f.bytes })),
    });
    expect(summary.count).toBeGreaterThan(0);
  });
  test("a result missing a member fails its schema", () => {
    const broken = { ...stale_sample_result(6), groups: [{ months: 3, folders: [{ path: "/a" }], totalBytes: 0 }] };
    expect(StaleScanResultSchema.safeParse(broken).success).toBe(false);
  });
});
