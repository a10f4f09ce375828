import { WORDS } from "@platform-words";
import { describe, expect, test, vi } from "vitest";
import type { PlatformWords } from "../../lib/platform_words";
import { WORDS as LINUX } from "../../lib/platform_words.linux";
import { WORDS as MACOS } from "../../lib/platform_words.macos";
import { caches_sample_result } from "./sample";
import {
  apply_caches_removal,
  group_options,
  header_subtitle,
  keep_remaining,
  privacy_text,
  review_request,
  selection_bytes,
  shown_items,
  suggested_ids,
} from "./rules";
import { CachesScanSchema, type CacheGroup, type CacheItem, type CachesScan } from "./schemas";

const HOME = "/home/robin";

function item(path: string, group: CacheGroup, parts: [string, number][], extra: Partial<CacheItem> = {}): CacheItem {
  const removalPaths = parts.map(([p, bytes]) => ({ path: p, bytes }));
  return {
    path,
    name: path.slice(path.lastIndexOf("/") + 1),
    owner: path.slice(path.lastIndexOf("/") + 1),
    group,
    bytes: removalPaths.reduce((sum, part) => sum + part.bytes, 0),
    modifiedAt: null,
    removal: "delete",
    removalPaths,
    appName: null,
    isOwnerRunning: false,
    needsAdmin: false,
    suggested: true,
    ...extra,
  };
}

function scan(items: CacheItem[], unreadable: Partial<Record<CacheGroup, number>> = {}): CachesScan {
  const groups = (["app-caches", "macos-caches", "sandbox-caches", "logs", "crash-reports", "system-caches"] as const).map(
    (group) => {
      const members = items.filter((each) => each.group === group);
      return { group, count: members.length, bytes: members.reduce((s, m) => s + m.bytes, 0), unreadable: unreadable[group] ?? 0 };
    },
  );
  const total = items.reduce((s, m) => s + m.bytes, 0);
  return {
    items,
    groups,
    totalBytes: total,
    suggestedBytes: items.filter((m) => m.suggested).reduce((s, m) => s + m.bytes, 0),
    unreadable: Object.values(unreadable).reduce((s, n) => s + n, 0),
  };
}

const SANDBOX = `${HOME}/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches`;
const RESULT = scan(
  [
    item(SANDBOX, "sandbox-caches", [[`${SANDBOX}/a`, 300], [`${SANDBOX}/b`, 200], [`${SANDBOX}/c`, 100]], {
      name: "WhatsApp",
      owner: "net.whatsapp.WhatsApp",
      appName: "WhatsApp",
      isOwnerRunning: true,
    }),
    item(`${HOME}/.cache/com.spotify.client`, "app-caches", [[`${HOME}/.cache/com.spotify.client`, 500]], {
      name: "Spotify",
      appName: "Spotify",
      isOwnerRunning: true,
    }),
    item(`${HOME}/.cache/com.spotify.client.helper`, "app-caches", [[`${HOME}/.cache/com.spotify.client.helper`, 50]], {
      name: "Spotify helper",
      appName: "Spotify",
      isOwnerRunning: true,
    }),
    item(`${HOME}/Library/Logs/tool.log`, "logs", [[`${HOME}/Library/Logs/tool.log`, 40]], { isOwnerRunning: true }),
    item("/Library/Caches/com.apple.x", "system-caches", [["/Library/Caches/com.apple.x", 900]], {
      suggested: false,
      needsAdmin: true,
    }),
  ],
  { "crash-reports": 2 },
);

/** The rules module as a build with `words` has it. */
async function rules_with(words: PlatformWords): Promise<typeof import("./rules")> {
  vi.resetModules();
  vi.doMock("@platform-words", () => ({ WORDS: words }));
  const rules = await import("./rules");
  vi.doUnmock("@platform-words");
  return rules;
}

describe("the system's own caches", () => {
  const APPLE = `${HOME}/.cache/com.apple.Music`;
  const WITH_APPLE = scan(
    [...RESULT.items, item(APPLE, "macos-caches", [[APPLE, 70]], { name: "Music", suggested: false })],
    { "macos-caches": 1, "app-caches": 2 },
  );
  test.each([
    [
      "macOS: a group of their own",
      MACOS,
      [
        ["app-caches", "App caches", 2],
        ["macos-caches", "macOS", 1],
        ["sandbox-caches", "Sandboxed apps", 1],
        ["logs", "Logs", 1],
        ["crash-reports", "Crash reports", 0],
        ["system-caches", "System", 1],
      ],
      ["Spotify", "Spotify helper"],
      2,
    ],
    [
      "Linux: no such group, so the odd one is listed among the app caches",
      LINUX,
      [
        ["app-caches", "App caches", 3],
        ["sandbox-caches", "Sandboxed apps", 1],
        ["logs", "Logs", 1],
        ["system-caches", "System", 1],
      ],
      ["Spotify", "Spotify helper", "Music"],
      3,
    ],
  ] as const)("%s", async (_, words, segments, app_caches, unreadable) => {
    const rules = await rules_with(words);
    expect(rules.group_options(WITH_APPLE).map((o) => [o.value, o.label, o.count])).toStrictEqual(segments);
    expect(rules.group_options(undefined)[0].count).toBeUndefined();
    expect(rules.shown_items(WITH_APPLE, "app-caches", "").map((m) => m.name)).toStrictEqual(app_caches);
    // Folders that could not be read are noted on the segment that lists their group.
    expect(rules.privacy_text(WITH_APPLE, "app-caches")).toBe(words.caches_unreadable(unreadable));
  });
});

describe("groups that look only in a Mac's Library folders", () => {
  const XDG_ONLY = scan([RESULT.items[1], RESULT.items[2]]);
  const segments = (rules: typeof import("./rules"), result: CachesScan | undefined, current?: CacheGroup) =>
    rules.group_options(result, current).map((o) => [o.value, o.count]);

  test("Linux: a segment only where the scan found something, or while it is shown", async () => {
    const rules = await rules_with(LINUX);
    // A home with caches in the XDG folder only: nothing else to choose from.
    expect(segments(rules, XDG_ONLY)).toStrictEqual([["app-caches", 2]]);
    expect(segments(rules, undefined)).toStrictEqual([["app-caches", undefined]]);
    // Found: items, or folders that could not be read.
    expect(segments(rules, scan([RESULT.items[3]], { "crash-reports": 1 }))).toStrictEqual([
      ["app-caches", 0],
      ["logs", 1],
      ["crash-reports", 0],
    ]);
    // The segment the user is on stays once its last item was cleared.
    const cleared = rules.apply_caches_removal(RESULT, [`${HOME}/Library/Logs/tool.log`]).result;
    expect(segments(rules, cleared, "logs")).toContainEqual(["logs", 0]);
    expect(segments(rules, cleared, "app-caches")).not.toContainEqual(["logs", 0]);
  });

  test("macOS: every segment, found or not", async () => {
    const rules = await rules_with(MACOS);
    expect(segments(rules, XDG_ONLY)).toStrictEqual([
      ["app-caches", 2],
      ["macos-caches", 0],
      ["sandbox-caches", 0],
      ["logs", 0],
      ["crash-reports", 0],
      ["system-caches", 0],
    ]);
  });
});

describe("groups, filter and header", () => {
  test("counts per group come from the whole result, whatever the filter", () => {
    expect(group_options(RESULT).map((o) => [o.value, o.count])).toStrictEqual(
      [
        ["app-caches", 2],
        ["macos-caches", 0],
        ["sandbox-caches", 1],
        ["logs", 1],
        ["crash-reports", 0],
        ["system-caches", 1],
      ].filter(([group]) => WORDS.system_cache_group || group !== "macos-caches"),
    );
    expect(group_options(undefined)[0].count).toBeUndefined();
  });

  test("the filter matches name or owner, trimmed and in any case", () => {
    expect(shown_items(RESULT, "app-caches", "  HELPER ").map((m) => m.name)).toStrictEqual(["Spotify helper"]);
    expect(shown_items(RESULT, "sandbox-caches", "whatsapp.WHATS").map((m) => m.name)).toStrictEqual(["WhatsApp"]);
    expect(shown_items(RESULT, "app-caches", "")).toHaveLength(2);
    expect(shown_items(RESULT, "macos-caches", "")).toHaveLength(0);
  });

  test("subtitle with and without a result", () => {
    expect(header_subtitle(undefined)).toBe("App caches, logs and crash reports that rebuild themselves");
    expect(header_subtitle(RESULT)).toMatch(/^\S+ .?B in 5 caches$/);
    expect(header_subtitle(scan([RESULT.items[3]]))).toMatch(/ in 1 cache$/);
  });

  test("the private-folder notice belongs to the group that counted them", () => {
    expect(privacy_text(RESULT, "crash-reports")).toBe(WORDS.caches_unreadable(2));
    expect(privacy_text(RESULT, "app-caches")).toBeNull();
  });
});

describe("selection and review", () => {
  test("Select suggested takes suggested items of every group", () => {
    const ids = suggested_ids(RESULT);
    expect([...ids].sort()).toStrictEqual(
      [SANDBOX, `${HOME}/.cache/com.spotify.client`, `${HOME}/.cache/com.spotify.client.helper`, `${HOME}/Library/Logs/tool.log`].sort(),
    );
    expect(selection_bytes(RESULT, ids)).toBe(600 + 500 + 50 + 40);
  });

  test("one candidate per removal path, the warning naming each running owner once", () => {
    const request = review_request(RESULT, suggested_ids(RESULT), HOME);
    expect(request.title).toBe("Clear 4 caches");
    expect(request.itemCount).toBe(4);
    expect(request.candidates.map((c) => [c.id, c.name, c.bytes, c.method, c.detail])).toStrictEqual([
      [`${SANDBOX}/a`, "WhatsApp", 300, "delete", "~/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/a"],
      [`${SANDBOX}/b`, "WhatsApp", 200, "delete", "~/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/b"],
      [`${SANDBOX}/c`, "WhatsApp", 100, "delete", "~/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches/c"],
      [`${HOME}/.cache/com.spotify.client`, "Spotify", 500, "delete", "~/.cache/com.spotify.client"],
      [`${HOME}/.cache/com.spotify.client.helper`, "Spotify helper", 50, "delete", "~/.cache/com.spotify.client.helper"],
      [`${HOME}/Library/Logs/tool.log`, "tool.log", 40, "delete", "~/Library/Logs/tool.log"],
    ]);
    // Two Spotify caches give one name; an owner without an application is named by its item.
    expect(request.warning).toBe(
      "Quit WhatsApp, Spotify and tool.log first for a complete clean. Open apps keep some cache files in use.",
    );
    const quiet = review_request(RESULT, new Set(["/Library/Caches/com.apple.x"]), HOME);
    expect(quiet.title).toBe("Clear 1 cache");
    expect(quiet.warning).toBeNull();
  });
});

describe("after a removal", () => {
  test("a partly removed item keeps its remaining path; totals and counts are made again", () => {
    const removed = [`${SANDBOX}/a`, `${SANDBOX}/c`, `${HOME}/Library/Logs/tool.log`];
    const { result, goneIds } = apply_caches_removal(RESULT, removed);
    expect(goneIds).toStrictEqual([`${HOME}/Library/Logs/tool.log`]);
    const sandbox = result.items.find((m) => m.path === SANDBOX);
    expect(sandbox?.removalPaths).toStrictEqual([{ path: `${SANDBOX}/b`, bytes: 200 }]);
    expect(sandbox?.bytes).toBe(200);
    expect(result.items[1]).toBe(RESULT.items[1]);
    expect(result.totalBytes).toBe(RESULT.totalBytes - 440);
    expect(result.suggestedBytes).toBe(RESULT.suggestedBytes - 440);
    const logs = result.groups.find((g) => g.group === "logs");
    expect([logs?.count, logs?.bytes]).toStrictEqual([0, 0]);
    expect(result.groups.find((g) => g.group === "crash-reports")?.unreadable).toBe(2);
    expect([...keep_remaining(new Set([SANDBOX, `${HOME}/Library/Logs/tool.log`]), result)]).toStrictEqual([SANDBOX]);
  });
});

test("the preview sample passes the schema and has every group", () => {
  const sample = CachesScanSchema.parse(caches_sample_result());
  expect(sample.groups.map((g) => g.group)).toHaveLength(6);
  expect(new Set(sample.items.map((m) => m.group)).size).toBe(6);
  expect(sample.totalBytes).toBe(sample.items.reduce((s, m) => s + m.bytes, 0));
});
