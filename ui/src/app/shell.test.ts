import { QueryClient } from "@tanstack/react-query";
import { describe, expect, test, vi } from "vitest";
import { add_project_roots } from "../lib/project_roots";
import { found_total } from "../lib/found";
import { mark_stale_after_removal, removed_path_matcher } from "../lib/stale_marking";
import { DEFAULT_SETTINGS } from "../lib/settings";
import { apps_summary } from "../views/apps/queries";
import { browsers_summary } from "../views/browsers/queries";
import { caches_summary } from "../views/caches/queries";
import { downloads_summary } from "../views/downloads/queries";
import { junk_summary } from "../views/junk/queries";
import { leftovers_summary } from "../views/leftovers/queries";
import { packages_summary } from "../views/packages/queries";
import { photos_summary } from "../views/photos/queries";
import { altitude_markers, disk_shares, figure_stretch, gauge_shares } from "./disk_figures";
import { current_view, handle_navigate, shown_view } from "./navigation";
import { overview_subtitle } from "./OverviewView";
import { overview_found_total, SCAN_EVERYTHING } from "./summaries";

const GB = 1_000_000_000;
const DAY = 86_400_000;

describe("routes", () => {
  test.each([
    ["#/junk", "junk"],
    ["#junk", "junk"],
    ["#/space/", "overview"],
    ["#/unknown", "overview"],
    ["", "overview"],
    ["#/", "overview"],
    ["#", "overview"],
  ])("%j shows %s", (hash, view) => {
    expect(shown_view(hash)).toBe(view);
  });

  test("an unknown hash is read as it is and left for the Overview to stand in", () => {
    expect(current_view("#/unknown")).toBe("unknown");
  });

  test.each([
    ["space", ["space"]],
    ["settings", ["settings"]],
    ["nowhere", []],
    [42, []],
    [null, []],
    [{ id: "space" }, []],
  ])("navigate payload %j", (payload, expected) => {
    const go = vi.fn();
    handle_navigate(payload, go);
    expect(go.mock.calls.map((call) => call[0])).toEqual(expected);
  });
});

describe("found total", () => {
  test("nested paths count once and the outermost counts", () => {
    const total = found_total([
      { bytes: 5 * GB, count: 1, items: [{ path: "/U/Library/Caches/A", bytes: 3 * GB }] },
      {
        bytes: 4 * GB,
        count: 2,
        items: [
          { path: "/U/Library/Caches/A/sub", bytes: 1 * GB },
          { path: "/U/x", bytes: 2 * GB },
        ],
      },
    ]);
    expect(total).toBe(8 * GB);
  });

  test("a path found by two areas counts once; records without items count their bytes", () => {
    expect(
      found_total([
        { bytes: 2, count: 1, items: [{ path: "/a/b", bytes: 2 }] },
        { bytes: 2, count: 1, items: [{ path: "/a/b", bytes: 2 }] },
        { bytes: 7, count: 3 },
      ]),
    ).toBe(9);
  });

  test("apps and space never count; every other cached area does", () => {
    const client = new QueryClient();
    client.setQueryData(["apps"], { apps: [{ bytes: 50, canUninstall: true, isRunning: false, lastUsedAt: null }], totalBytes: 50 });
    client.setQueryData(["space", "~"], { largestFiles: { bytes: 70, count: 2 } });
    expect(overview_found_total(client, DEFAULT_SETTINGS)).toBe(0);
    client.setQueryData(["downloads"], { items: [{ path: "/h/d.dmg", bytes: 5 }], systemInstallers: [], totalBytes: 5 });
    client.setQueryData(["leftovers"], { groups: [{ items: [{ path: "/h/d.dmg", bytes: 5 }] }], totalBytes: 5, itemCount: 1 });
    expect(overview_found_total(client, DEFAULT_SETTINGS)).toBe(5);
  });
});

describe("area summaries", () => {
  const now = Date.now();
  test.each([
    [
      "caches: the suggested items and their paths",
      caches_summary,
      {
        suggestedBytes: 30,
        items: [
          { suggested: true, removalPaths: [{ path: "/c/a", bytes: 10 }, { path: "/c/b", bytes: 20 }] },
          { suggested: false, removalPaths: [{ path: "/c/z", bytes: 99 }] },
        ],
      },
      { bytes: 30, count: 1, items: [{ path: "/c/a", bytes: 10 }, { path: "/c/b", bytes: 20 }] },
    ],
    [
      "browsers: every target",
      browsers_summary,
      { totalBytes: 9, browsers: [{ targets: [{ paths: [{ path: "/b/1", bytes: 4 }] }, { paths: [] }] }, { targets: [] }] },
      { bytes: 9, count: 2, items: [{ path: "/b/1", bytes: 4 }] },
    ],
    [
      "downloads: items and system installers",
      downloads_summary,
      { totalBytes: 3, items: [{ path: "/d/1", bytes: 1 }], systemInstallers: [{ path: "/d/2", bytes: 2 }] },
      { bytes: 3, count: 2, items: [{ path: "/d/1", bytes: 1 }, { path: "/d/2", bytes: 2 }] },
    ],
    [
      "junk: safe rules only, items with a path",
      junk_summary,
      {
        totalBytes: 100,
        rules: [
          { risk: "safe", totalBytes: 6, items: [{ path: "/j/1", bytes: 4 }, { path: null, bytes: 2 }] },
          { risk: "review", totalBytes: 90, items: [{ path: "/j/2", bytes: 90 }] },
        ],
      },
      { bytes: 6, count: 2, items: [{ path: "/j/1", bytes: 4 }] },
    ],
    [
      "apps: unused apps that can be uninstalled",
      apps_summary,
      {
        totalBytes: 0,
        apps: [
          { bytes: 1, canUninstall: true, isRunning: false, lastUsedAt: null },
          { bytes: 2, canUninstall: true, isRunning: false, lastUsedAt: new Date(now - 91 * DAY).toISOString() },
          { bytes: 4, canUninstall: true, isRunning: false, lastUsedAt: new Date(now - 10 * DAY).toISOString() },
          { bytes: 8, canUninstall: true, isRunning: true, lastUsedAt: null },
          { bytes: 16, canUninstall: false, isRunning: false, lastUsedAt: null },
        ],
      },
      { bytes: 3, count: 2 },
    ],
    [
      "leftovers: item count and every group's items",
      leftovers_summary,
      { totalBytes: 5, itemCount: 7, groups: [{ items: [{ path: "/l/1", bytes: 5 }] }] },
      { bytes: 5, count: 7, items: [{ path: "/l/1", bytes: 5 }] },
    ],
    [
      "photos: the system library, not the first",
      photos_summary,
      {
        photosRunning: false,
        libraries: [
          { isSystemLibrary: false, offload: { rebuildAllowed: true }, cloud: { offloadableBytes: 1, offloadableAssets: 1 } },
          { isSystemLibrary: true, offload: { rebuildAllowed: true }, cloud: { offloadableBytes: 50, offloadableAssets: null } },
        ],
      },
      { bytes: 50, count: 0 },
    ],
    [
      "photos: nothing when the chosen library may not be rebuilt",
      photos_summary,
      {
        photosRunning: false,
        libraries: [{ isSystemLibrary: false, offload: { rebuildAllowed: false }, cloud: { offloadableBytes: 9, offloadableAssets: 9 } }],
      },
      { bytes: 0, count: 0 },
    ],
    [
      "packages: one count per path, nothing under a counted path, paths-less in full",
      packages_summary,
      {
        totalBytes: 0,
        packageCount: 0,
        managers: [
          {
            packages: [
              { kind: "package", removable: true, active: false, path: "/p/node", bytes: 10 },
              { kind: "toolchain", removable: true, active: false, path: "/p/node", bytes: 12 },
              { kind: "package", removable: true, active: false, path: "/p/node/lib", bytes: 5 },
              { kind: "package", removable: true, active: false, path: "/p/nodes", bytes: 1 },
              { kind: "runtime", removable: true, active: false, path: null, bytes: 100 },
              { kind: "storage", removable: true, active: false, path: "/p/cache", bytes: 1000 },
              { kind: "package", removable: true, active: true, path: "/p/act", bytes: 1000 },
              { kind: "package", removable: false, active: false, path: "/p/keep", bytes: 1000 },
            ],
          },
        ],
      },
      {
        bytes: 113,
        count: 5,
        items: [
          { path: "/p/node", bytes: 10 },
          { path: "/p/node", bytes: 12 },
          { path: "/p/node/lib", bytes: 5 },
          { path: "/p/nodes", bytes: 1 },
        ],
      },
    ],
  ])("%s", (_name, summary, result, expected) => {
    expect(summary.extract(result, DEFAULT_SETTINGS)).toEqual(expected);
  });
});

describe("marking after a removal", () => {
  test("a file deep inside a removed folder marks the cached Junk result; a shown query is left alone", () => {
    const client = new QueryClient();
    client.setQueryData(["junk"], { rules: [{ items: [{ path: "/h/cache/a/b/c.log", bytes: 1 }] }] });
    client.setQueryData(["downloads"], { items: [{ path: "/h/cached", bytes: 1 }] });
    client.setQueryData(["space", "~"], { root: { path: "/h/cache" } });
    // The Space Map is on screen: its query has an enabled observer.
    const observer = client.getQueryCache().find({ queryKey: ["space", "~"] })!;
    vi.spyOn(observer, "isActive").mockReturnValue(true);
    mark_stale_after_removal(["/h/cache"], client);
    expect(client.getQueryState(["junk"])?.isInvalidated).toBe(true);
    expect(client.getQueryState(["downloads"])?.isInvalidated).toBe(false);
    expect(client.getQueryState(["space", "~"])?.isInvalidated).toBe(false);
    expect(client.isFetching()).toBe(0);
  });

  test("an empty list marks nothing", () => {
    const client = new QueryClient();
    client.setQueryData(["junk"], { path: "/" });
    mark_stale_after_removal([], client);
    expect(client.getQueryState(["junk"])?.isInvalidated).toBe(false);
  });
});

describe("disk figures", () => {
  const disk = { volumeName: "D", totalBytes: 100, freeBytes: 20, availableBytes: 20, purgeableBytes: 10 };
  test("found beyond used minus purgeable is cut to it and Used drops out", () => {
    expect(disk_shares(disk, 500).map((share) => [share.label, share.bytes])).toEqual([
      ["Purgeable", 10],
      ["Can be cleared", 70],
      ["Free", 20],
    ]);
  });

  test("a disk total of 0 draws everything empty, never NaN", () => {
    const empty = { ...disk, totalBytes: 0, freeBytes: 0, purgeableBytes: 0 };
    expect(figure_stretch(0, 0)).toBe(100);
    expect(gauge_shares(empty)).toEqual({ used: 0, purgeable: 0 });
    expect(disk_shares({ ...empty, freeBytes: 5 }, 3).every((share) => share.fraction === 0)).toBe(true);
    expect(altitude_markers(empty, 3)).toEqual({ free: 0, after: 0 });
  });

  test("the stretch rule tops out at 125%", () => {
    expect(figure_stretch(20, 100)).toBeCloseTo(114);
    expect(figure_stretch(90, 100)).toBe(125);
  });
});

test("Scan everything runs the quick scans in view-table order", () => {
  expect(SCAN_EVERYTHING.map((scan) => scan.queryKey[0])).toEqual([
    "caches", "browsers", "downloads", "junk", "apps", "leftovers", "stale", "photos", "projects", "packages",
  ]);
});

test.each([
  [["/Users/me/Dev"], ["/Users/me/Dev/"], ["/Users/me/Dev"]],
  [[], ["/"], ["/"]],
  [[], ["//"], ["/"]],
  [["/a"], ["/b/", "/a", "/b"], ["/a", "/b"]],
])("project folders %j + %j", (roots, chosen, expected) => {
  expect(add_project_roots(roots, chosen)).toEqual(expected);
});

test.each([
  ["/h/cache", true],
  ["/h/cache/a/b", true],
  ["/h/cached", false],
  ["/h/cach", false],
  ["/h", false],
  ["/x/y", true],
  ["/x/yz/1", false],
  ["h/cache", false],
  ["", false],
])("removed /h/cache and /x/y: %j is mentioned: %s", (text, expected) => {
  expect(removed_path_matcher(["/h/cache", "/x/y"])(text)).toBe(expected);
});

test.each([
  [undefined, "15.4", undefined],
  ["Data", "", "Data"],
  ["Macintosh HD", "15.4", "Macintosh HD · macOS 15.4"],
])("Overview subtitle of %j with version %j", (volume, version, expected) => {
  expect(overview_subtitle(volume, version)).toBe(expected);
});
