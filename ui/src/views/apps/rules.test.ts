import { describe, expect, test } from "vitest";
import { sort_rows, type ListColumn } from "../../frame/selection";
import {
  app_badges,
  filter_counts,
  header_subtitle,
  is_unused_app,
  last_opened_text,
  last_opened_value,
  matches_search,
  selected_apps,
  shown_apps,
  tile_letter,
  tile_tone,
  without_apps,
} from "./rules";
import { apps_sample_result } from "./sample";
import { AppsListSchema, type App } from "./schemas";

const NOW = Date.UTC(2026, 5, 1, 12);
const DAY = 86_400_000;
const ago = (days: number) => new Date(NOW - days * DAY).toISOString();

function app(over: Partial<App> = {}): App {
  const path = over.path ?? `/Applications/${over.name ?? "Tool"}.app`;
  return {
    id: path,
    path,
    name: "Tool",
    bundleId: null,
    version: null,
    category: null,
    bytes: 1_000,
    lastUsedAt: null,
    source: "other",
    homebrewToken: null,
    isRunning: false,
    isAppleApp: false,
    canUninstall: true,
    ...over,
  };
}

test.each([
  ["never opened, not running", null, false, true],
  ["opened exactly 90 days ago", ago(90), false, true],
  ["opened 89 days ago", ago(89), false, false],
  ["never opened but running", null, true, false],
  ["opened long ago but running", ago(400), true, false],
  ["a date that does not parse", "soon", false, false],
])("is_unused_app: %s", (_, lastUsedAt, isRunning, unused) => {
  expect(is_unused_app(app({ lastUsedAt, isRunning }), NOW)).toBe(unused);
});

describe("search", () => {
  const code = app({ name: "Visual Studio Code", bundleId: "com.microsoft.VSCode", homebrewToken: "visual-studio-code" });
  const blender = app({ name: "Blender", bundleId: "org.blenderfoundation.blender" });
  test.each([
    ["vscode", [true, false]],
    ["  MICROSOFT ", [true, false]],
    ["visual-studio", [true, false]],
    ["blend", [false, true]],
    ["   ", [true, true]],
    ["", [true, true]],
    ["nothing", [false, false]],
  ])("%j", (text, expected) => {
    expect([code, blender].map((each) => matches_search(each, text))).toEqual(expected);
  });
  test("both sides are lower-cased with the locale's rules", () => {
    expect(matches_search(app({ name: "ÉMILE" }), "émi")).toBe(true);
  });
});

test("filters count over all apps and narrow with the search", () => {
  const apps = [
    app({ name: "Store", source: "app-store", lastUsedAt: ago(2) }),
    app({ name: "Brew", source: "homebrew", homebrewToken: "brew-thing", lastUsedAt: ago(120) }),
    app({ name: "Old", lastUsedAt: ago(200) }),
    app({ name: "Open", isRunning: true }),
  ];
  expect(filter_counts(apps, NOW)).toEqual({ all: 4, unused: 2, "app-store": 1, homebrew: 1 });
  expect(shown_apps(apps, "unused", "", NOW).map((each) => each.name)).toEqual(["Brew", "Old"]);
  expect(shown_apps(apps, "unused", "brew-th", NOW).map((each) => each.name)).toEqual(["Brew"]);
  expect(shown_apps(apps, "homebrew", "old", NOW)).toEqual([]);
});

test("sorting by last opened puts never-opened apps last, ties in listing order", () => {
  const rows = [
    app({ name: "Never", bytes: 9 }),
    app({ name: "Recent", lastUsedAt: ago(1), bytes: 8 }),
    app({ name: "Never too", bytes: 7 }),
    app({ name: "Old", lastUsedAt: ago(300), bytes: 6 }),
  ];
  const column: ListColumn<App> = { id: "opened", label: "Last opened", width: 1, align: "left", render: () => null, sortValue: last_opened_value };
  const names = (direction: "asc" | "desc") =>
    sort_rows(rows, { by: "opened", direction }, (r) => r.bytes, (r) => r.name, [column]).map((r) => r.name);
  expect(names("desc")).toEqual(["Recent", "Old", "Never", "Never too"]);
  expect(names("asc")).toEqual(["Never", "Never too", "Old", "Recent"]);
});

test.each([
  ["Émile", "É"],
  ["!!!", "?"],
  ["", "?"],
  ["  4K Player", "4"],
  ["(beta) tool", "B"],
  ["ßeta", "SS"],
  ["日本語", "日"],
])("tile letter of %j is %j", (name, letter) => {
  expect(tile_letter(name)).toBe(letter);
});

test("tile tone follows the parity of the code points", () => {
  // "A" is 65 (odd), "B" 66 (even), "AB" 131 (odd).
  expect([tile_tone("A"), tile_tone("B"), tile_tone("AB"), tile_tone("")]).toEqual(["ink", "air", "ink", "air"]);
});

test("row texts and badges", () => {
  expect(last_opened_text(app({ lastUsedAt: ago(3) }), NOW)).toBe("3 days ago");
  expect(last_opened_text(app({ isRunning: true }), NOW)).toBe("Running");
  expect(last_opened_text(app(), NOW)).toBe("No record");
  expect(app_badges(app({ isRunning: true, canUninstall: false, bundleId: "com.vantorel.mac" }))).toEqual(["running", "this-app"]);
  expect(app_badges(app({ canUninstall: false, bundleId: "com.apple.Safari" }))).toEqual(["protected"]);
  expect(app_badges(app())).toEqual([]);
});

test("uninstalled apps leave the list and the total; the selection keeps filtered-out apps", () => {
  const list = { apps: [app({ name: "A", bytes: 5 }), app({ name: "B", bytes: 3 }), app({ name: "C", bytes: 2 })], totalBytes: 10 };
  const rest = without_apps(list, ["/Applications/B.app"]);
  expect(rest.apps.map((each) => each.name)).toEqual(["A", "C"]);
  expect(rest.totalBytes).toBe(7);
  expect(header_subtitle(rest)).toBe("2 apps · 7 bytes");
  // Selected in listing order, whatever is shown.
  const selection = new Set(["/Applications/C.app", "/Applications/A.app"]);
  expect(selected_apps(list, selection).map((each) => each.name)).toEqual(["A", "C"]);
});

test("the preview sample has the list's shape", () => {
  expect(AppsListSchema.safeParse(apps_sample_result()).success).toBe(true);
});
