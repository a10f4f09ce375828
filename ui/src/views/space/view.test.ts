import { WORDS } from "@platform-words";
import { QueryClient } from "@tanstack/react-query";
import { describe, expect, test, vi } from "vitest";
import { CommandError } from "../../lib/errors";
import { after_space_removal, type SpaceRemovalDeps } from "./queries";
import type { SpaceNode, SpaceScanResult } from "./schemas";
import { review_candidates, root_label, root_options } from "./SpaceMapView";
import {
  collapse_trail,
  file_count_text,
  icon_kind,
  node_title,
  parent_folder,
  scan_time_text,
  share_text,
  unread_headline,
  unread_reason,
} from "./texts";

function node(id: number, extra: Partial<SpaceNode> = {}): SpaceNode {
  return {
    id, name: `item-${id}`, path: `/home/me/item-${id}`, kind: "file", bytes: id * 1_000_000, share: 0.1,
    files: 1, modified: null, hasChildren: false, removal: "trash", ...extra,
  };
}

describe("texts", () => {
  test("an unread folder says why unless it was refused", () => {
    const stats = {
      inaccessible: 5,
      inaccessiblePaths: ["/h/a", "/h/b", "/h/c"],
      inaccessibleReasons: ["", "/h/b: Too many open files (os error 24)", "/h/c: the folder changed while it was being read"],
    };
    expect(unread_reason(stats, "/h/a")).toBeUndefined();
    expect(unread_reason(stats, "/h/b")).toBe("Too many open files (os error 24)");
    expect(unread_reason(stats, "/h/c")).toBe("The folder changed while it was being read");
    expect(unread_reason(stats, "/h/other")).toBeUndefined();
    expect(unread_reason({ inaccessiblePaths: ["/h/a"] }, "/h/a")).toBeUndefined();
    const refused = (count: number) => `refused ${count}`;
    expect(unread_headline(stats, refused)).toBe("5 folders could not be read, so sizes there are partial.");
    expect(unread_headline({ inaccessible: 2, inaccessibleReasons: ["", ""] }, refused)).toBe("refused 2");
    expect(unread_headline({ inaccessible: 2 }, refused)).toBe("refused 2");
  });

  test.each([
    [1_234, 95_400, "1,234 files in 1 min 35 s"],
    [4_321, 4_321, "4,321 files in 4.3 s"],
    [1, 9_960, "1 files in 10 s"],
    [12, 42_400, "12 files in 42 s"],
    [0, 89_400, "0 files in 89 s"],
    [7, 119_600, "7 files in 2 min 0 s"],
    [7, 3_599_600, "7 files in 60 min 0 s"],
  ])("scan time of %i files in %i ms", (files, ms, text) => {
    expect(scan_time_text(files, ms)).toBe(text);
  });

  test.each([
    [1, /^1 file$/],
    [9_999, /^9,999 files$/],
    // The locale's compact form: "12K" or "12k".
    [10_000, /^10[kK] files$/],
    [12_345, /^12[kK] files$/],
    [1_560_000, /^1\.6[mM] files$/],
  ])("file count %i", (n, text) => {
    expect(file_count_text(n)).toMatch(text);
  });

  test.each([
    [0, "0%"],
    [-1, "0%"],
    [0.004, "<1%"],
    [0.01, "1%"],
    [0.425, "43%"],
    [1, "100%"],
  ])("share %d", (x, text) => {
    expect(share_text(x)).toBe(text);
  });

  test("titles of boxes, folded files and nodes", () => {
    expect(node_title(null, 12)).toBe("12 more items");
    expect(node_title(null, 1)).toBe("1 more item");
    expect(node_title(node(1, { kind: "smaller-files", files: 340, name: "Smaller files" }), 1)).toBe("340 smaller files");
    expect(node_title(node(1, { name: "Movies" }), 1)).toBe("Movies");
  });

  test.each([
    ["/home/me/a.txt", "/home/me"],
    ["/a.txt", "/"],
    ["a.txt", "/"],
  ])("parent folder of %s", (path, parent) => {
    expect(parent_folder(path)).toBe(parent);
  });

  test.each([
    [{ kind: "file", name: "Clip.MOV" }, "film"],
    [{ kind: "file", name: "raw.dng" }, "image"],
    [{ kind: "file", name: "mix.logicx" }, "music"],
    [{ kind: "file", name: "backup.tar.zst" }, "archive"],
    [{ kind: "file", name: "vm.qcow2" }, "disk"],
    [{ kind: "file", name: "Installer.mpkg" }, "package"],
    [{ kind: "file", name: "data.json" }, "text"],
    [{ kind: "file", name: ".zip" }, "file"],
    [{ kind: "file", name: "Makefile" }, "file"],
    [{ kind: "file", name: "notes." }, "file"],
    [{ kind: "directory", name: "Xcode.app" }, "app"],
    [{ kind: "directory", name: "Photos Library.photoslibrary" }, "photos"],
    [{ kind: "directory", name: "clip.mov" }, "folder"],
    [{ kind: "smaller-files", name: "Smaller files" }, "smaller-files"],
    [{ kind: "inaccessible", name: "Private.app" }, "inaccessible"],
  ] as const)("icon of %o", (extra, kind) => {
    expect(icon_kind(node(1, extra))).toBe(kind);
  });

  test("a trail of 7 steps shows the first, steps 2 to 4 in between, then the last 3", () => {
    const trail = [1, 2, 3, 4, 5, 6, 7];
    expect(collapse_trail(trail)).toEqual([
      { kind: "step", step: 1 },
      { kind: "between", steps: [2, 3, 4] },
      { kind: "step", step: 5 },
      { kind: "step", step: 6 },
      { kind: "step", step: 7 },
    ]);
    expect(collapse_trail([1, 2, 3, 4, 5]).every((item) => item.kind === "step")).toBe(true);
    expect(collapse_trail([1, 2, 3, 4, 5, 6])[1]).toEqual({ kind: "between", steps: [2, 3] });
    // A deep folder's trail: the first 8 steps, 99,985 left out, the last 8.
    const head = [0, 1, 2, 3, 4, 5, 6, 7];
    const tail = [99_993, 99_994, 99_995, 99_996, 99_997, 99_998, 99_999, 100_000];
    const cut = collapse_trail([...head, ...tail], { after: 8, count: 99_985 });
    expect(cut).toHaveLength(5);
    expect(cut[1]).toEqual({
      kind: "between",
      steps: [...head.slice(1), ...tail.slice(0, -3)],
      omitted: { before: 7, count: 99_985 },
    });
    expect(cut.at(-1)).toEqual({ kind: "step", step: 100_000 });
    expect(collapse_trail([1, 2, 3, 4, 5, 6], { after: 0, count: 0 })[1]).toEqual({ kind: "between", steps: [2, 3] });
  });
});

describe("roots", () => {
  test("the roots this system has, then a chosen folder named by its last component", () => {
    const fixed = ["Home", ...(WORDS.applications_root ? ["Applications"] : []), WORDS.data_volume_label("Data Disk")];
    expect(root_options(null, "Data Disk").map((row) => row.label)).toEqual(fixed);
    expect(root_options("/srv/work/Projects", "Data Disk").at(-1)).toEqual({ value: "/srv/work/Projects", label: "Projects" });
    expect(root_label("/System/Volumes/Data", null, "Data Disk")).toBe(WORDS.data_volume_label("Data Disk"));
    expect(root_label("/srv/old/Media/", "/srv/work/Projects")).toBe("Media");
    // The root folder is named as the system writes it, never left blank.
    expect(root_options("/").at(-1)).toEqual({ value: "/", label: "/" });
    expect(root_label("/", "/")).toBe("/");
  });
});

describe("review_candidates", () => {
  test("selected, removable rows in the answer's order, whatever the list's sorting", () => {
    const rows = [
      node(30, { name: "big.mov" }),
      node(10, { kind: "smaller-files", removal: null, files: 9, path: "/home/me" }),
      node(20, { kind: "directory", hasChildren: true, name: "Folder", removal: "delete", path: "/home/me/Folder" }),
      node(40),
    ];
    const selection = new Set(["40", "20", "10", "30"]);
    expect(review_candidates(rows, selection, "/home/me")).toEqual([
      { id: "30", path: "/home/me/item-30", name: "big.mov", bytes: 30_000_000, method: "trash", detail: "~" },
      { id: "20", path: "/home/me/Folder", name: "Folder", bytes: 20_000_000, method: "delete", detail: "~" },
      { id: "40", path: "/home/me/item-40", name: "item-40", bytes: 40_000_000, method: "trash", detail: "~" },
    ]);
  });
});

function scan_result(scanId: string, bytes: number): SpaceScanResult {
  return {
    scanId,
    root: node(0, { kind: "directory", bytes, removal: null, name: "Home" }),
    stats: { durationMs: 1, files: 1, directories: 1, inaccessible: 0, inaccessiblePaths: [], nodes: 2, cancelled: false },
    largestFiles: { count: 3, bytes: 300 },
  };
}

/** A fake native side that records the commands it gets; `fail` names one that fails. */
function fake_deps(client: QueryClient, fail?: string) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const events: string[] = [];
  const deps: SpaceRemovalDeps = {
    client,
    call: (async (name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      events.push(name);
      if (name === fail) throw new CommandError("not-found", "This map is no longer in memory. Scan again to see it.");
      if (name === "space_apply_removal") {
        return { root: node(0, { kind: "directory", bytes: 700, removal: null, name: "Home" }), bytes: 300, missing: [] };
      }
      if (name === "space_largest_files") return [node(1, { bytes: 50 }), node(2, { bytes: 25 })];
      throw new Error(`unexpected ${name}`);
    }) as SpaceRemovalDeps["call"],
    notify_error: vi.fn((message: string) => void events.push(`notice: ${message}`)),
    bump_revision: vi.fn(() => void events.push("revision")),
    drop_from_selections: vi.fn((ids: readonly string[]) => void events.push(`drop ${ids.join(",")}`)),
  };
  return { deps, calls, events };
}

describe("after_space_removal", () => {
  test("updates the scan it removed from, even when another root is shown now", async () => {
    const client = new QueryClient();
    client.setQueryData(["space", "~"], scan_result("scan-home", 1000));
    client.setQueryData(["space", "/srv/Projects"], scan_result("scan-projects", 5000));
    client.setQueryData(["space", "folder", "scan-home", 0], { stale: true });
    const { deps, calls, events } = fake_deps(client);
    const invalidate = vi.spyOn(client, "invalidateQueries");

    await after_space_removal("scan-home", ["/home/me/a"], ["7"], deps);

    expect(calls.map((call) => call.name)).toEqual(["space_apply_removal", "space_largest_files"]);
    expect(calls[0].args).toEqual({ scanId: "scan-home", paths: ["/home/me/a"] });
    expect(calls[1].args).toEqual({ scanId: "scan-home", limit: 50 });
    const home = client.getQueryData<SpaceScanResult>(["space", "~"])!;
    expect(home.root.bytes).toBe(700);
    expect(home.largestFiles).toEqual({ count: 2, bytes: 75 });
    expect(client.getQueryData<SpaceScanResult>(["space", "/srv/Projects"])!.root.bytes).toBe(5000);
    expect(invalidate.mock.calls.map(([filters]) => filters?.queryKey)).toEqual([
      ["space", "folder", "scan-home"],
      ["space", "largest", "scan-home"],
    ]);
    expect(client.getQueryState(["space", "folder", "scan-home", 0])?.isInvalidated).toBe(true);
    expect(events.slice(-2)).toEqual(["revision", "drop 7"]);
  });

  test("no paths still runs every step", async () => {
    const client = new QueryClient();
    client.setQueryData(["space", "~"], scan_result("s", 1000));
    const { deps, events } = fake_deps(client);
    await after_space_removal("s", [], [], deps);
    expect(events).toEqual(["space_apply_removal", "space_largest_files", "revision", "drop "]);
  });

  test.each([
    { fail: "space_apply_removal", ran: ["space_apply_removal"] },
    { fail: "space_largest_files", ran: ["space_apply_removal", "space_largest_files"] },
  ])("a failing $fail shows the notice, skips the rest and still clears the selection", async ({ fail, ran }) => {
    const client = new QueryClient();
    client.setQueryData(["space", "~"], scan_result("s", 1000));
    const { deps, events } = fake_deps(client, fail);
    await after_space_removal("s", ["/home/me/a"], ["3", "4"], deps);
    expect(events).toEqual([...ran, "notice: This map is no longer in memory. Scan again to see it.", "drop 3,4"]);
    expect(client.getQueryData<SpaceScanResult>(["space", "~"])!.root.bytes).toBe(1000);
    expect(deps.bump_revision).not.toHaveBeenCalled();
  });

  test("a failure that is not an error object has the general notice", async () => {
    const client = new QueryClient();
    const { deps } = fake_deps(client);
    deps.call = (async () => {
      throw "gone";
    }) as SpaceRemovalDeps["call"];
    await after_space_removal("s", [], ["1"], deps);
    expect(deps.notify_error).toHaveBeenCalledWith("The map could not update");
    expect(deps.drop_from_selections).toHaveBeenCalledWith(["1"]);
  });
});
