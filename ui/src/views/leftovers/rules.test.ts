import { describe, expect, test } from "vitest";
import { format_bytes } from "../../lib/format";
import { LEFTOVERS_KEY, leftovers_summary } from "./queries";
import {
  empty_text,
  filter_rows,
  header_subtitle,
  keep_selection,
  leftover_rows,
  likely_paths,
  remove_from_leftovers_answer,
  removal_request,
  row_name,
  selection_bytes,
} from "./rules";
import { leftovers_sample_result } from "./sample";
import { LeftoversScanSchema, type LeftoverGroup, type LeftoverItem, type LeftoversScan } from "./schemas";

const HOME = "/home/robin";
const LIB = `${HOME}/Library`;

function item(path: string, bytes: number, confidence: "high" | "medium" = "high", extra: Partial<LeftoverItem> = {}): LeftoverItem {
  return {
    path,
    name: path.slice(path.lastIndexOf("/") + 1),
    kind: "support-files",
    bytes,
    modifiedAt: "2026-01-10T08:00:00+00:00",
    confidence,
    reason: "No app with the identifier com.example.app is installed",
    removal: "trash",
    needsAdmin: false,
    ...extra,
  };
}

function group(id: string, appName: string, identifier: string | null, items: LeftoverItem[]): LeftoverGroup {
  return {
    id,
    appName,
    identifier,
    confidence: items.every((each) => each.confidence === "medium") ? "medium" : "high",
    bytes: items.reduce((sum, each) => sum + each.bytes, 0),
    items,
  };
}

function scan(groups: LeftoverGroup[]): LeftoversScan {
  return {
    groups,
    totalBytes: groups.reduce((sum, each) => sum + each.bytes, 0),
    itemCount: groups.reduce((sum, each) => sum + each.items.length, 0),
    checkedFolders: Array.from({ length: 19 }, (_, i) => `folder ${i}`),
    installedApps: 41,
  };
}

const SLACK = group("slack", "Slack", "com.tinyspeck.slackmacgap", [
  item(`${LIB}/Application Support/Slack`, 4_000, "medium"),
  item(`${LIB}/Caches/com.tinyspeck.slackmacgap`, 3_000, "high", { kind: "caches", removal: "delete" }),
]);
const TEAMS = group("teams", "Microsoft Teams classic", "com.microsoft.teams", [
  item(`${LIB}/Containers/com.microsoft.teams`, 2_000, "medium", { kind: "container" }),
]);
const STUDIO = group("examplestudio", "Example Studio", null, [
  item(`${LIB}/LaunchAgents/com.example.updater.plist`, 100, "high", { kind: "launch-agent" }),
]);
const ANSWER = scan([SLACK, TEAMS, STUDIO]);

describe("rows", () => {
  test("every item in answer order with its group's members, and its name", () => {
    const rows = leftover_rows(ANSWER);
    expect(rows.map((row) => [row.path, row.groupId, row.appName, row.identifier])).toStrictEqual([
      [`${LIB}/Application Support/Slack`, "slack", "Slack", "com.tinyspeck.slackmacgap"],
      [`${LIB}/Caches/com.tinyspeck.slackmacgap`, "slack", "Slack", "com.tinyspeck.slackmacgap"],
      [`${LIB}/Containers/com.microsoft.teams`, "teams", "Microsoft Teams classic", "com.microsoft.teams"],
      [`${LIB}/LaunchAgents/com.example.updater.plist`, "examplestudio", "Example Studio", null],
    ]);
    expect(row_name(rows[1])).toBe("Slack, caches: com.tinyspeck.slackmacgap");
    expect(row_name(rows[3])).toBe("Example Studio, launch agent: com.example.updater.plist");
    expect(leftover_rows(undefined)).toStrictEqual([]);
  });

  test.each([
    ["all", "", 4],
    ["likely", "", 2],
    // An identifier match shows the whole group, whatever its paths say.
    ["all", "tinyspeck", 2],
    ["all", "  SLACKMACGAP ", 2],
    ["all", "microsoft.teams", 1],
    ["all", "example studio", 1],
    ["all", "launchagents", 1],
    ["likely", "teams", 0],
    ["all", "nothing like it", 0],
  ] as const)("filter %s with %j shows %i rows", (confidence, text, count) => {
    expect(filter_rows(leftover_rows(ANSWER), confidence, text)).toHaveLength(count);
  });

  test("an identifier that only the group carries matches all of its rows", () => {
    const rows = filter_rows(leftover_rows(ANSWER), "all", "slackmacgap");
    expect(rows.map((row) => row.path)).toContain(`${LIB}/Application Support/Slack`);
  });
});

describe("header and actions", () => {
  test("the subtitle counts items and removed apps", () => {
    expect(header_subtitle(ANSWER, leftover_rows(ANSWER))).toBe(`4 items from 3 removed apps · ${format_bytes(9_100)}`);
    expect(header_subtitle(undefined, [])).toBe("Support files of apps that are no longer installed");
    expect(header_subtitle(scan([]), [])).toBe("Support files of apps that are no longer installed");
  });

  test("likely rows are the high ones, none when every row is medium", () => {
    expect([...likely_paths(leftover_rows(ANSWER))]).toStrictEqual([
      `${LIB}/Caches/com.tinyspeck.slackmacgap`,
      `${LIB}/LaunchAgents/com.example.updater.plist`,
    ]);
    expect(likely_paths(leftover_rows(scan([TEAMS]))).size).toBe(0);
  });

  test("the empty text counts folders and installed apps", () => {
    expect(empty_text(scan([]))).toMatch(/\b19 Library folders\b.* 41 installed (macOS )?apps\b/);
    expect(empty_text({ ...scan([]), checkedFolders: ["one"], installedApps: 1 })).toMatch(/\b1 Library folder\b.* 1 installed (macOS )?app\b/);
  });
});

describe("review", () => {
  const rows = leftover_rows(ANSWER);
  const paths = rows.map((row) => row.path);

  test.each([
    [[paths[1], paths[3]], "Remove 2 leftovers", undefined],
    [[paths[0], paths[1]], "Remove 2 leftovers", "1 item is only possibly a leftover. Check it before you remove it."],
    [
      [paths[0], paths[1], paths[2]],
      "Remove 3 leftovers",
      "2 items are only possibly leftovers. Check them before you remove them.",
    ],
    [[paths[3]], "Remove 1 leftover", undefined],
  ])("selection %j", (selection, title, warning) => {
    const request = removal_request(rows, new Set(selection), HOME);
    expect(request.title).toBe(title);
    expect(request.warning).toBe(warning);
    expect(request.scope).toBe("automated");
    expect(request.candidates).toHaveLength(selection.length);
  });

  test("candidates carry the row's path, name, size and method", () => {
    const request = removal_request(rows, new Set([paths[1]]), HOME);
    expect(request.candidates).toStrictEqual([
      {
        id: paths[1],
        path: paths[1],
        name: "Slack caches",
        bytes: 3_000,
        method: "delete",
        detail: "~/Library/Caches/com.tinyspeck.slackmacgap",
      },
    ]);
    expect(selection_bytes(rows, new Set([paths[0], paths[3], "/elsewhere"]))).toBe(4_100);
  });
});

describe("remove_from_leftovers_answer", () => {
  test("groups lose removed items, empty groups go, totals follow, order stays", () => {
    const next = remove_from_leftovers_answer(ANSWER, [
      `${LIB}/Application Support/Slack`,
      `${LIB}/Containers/com.microsoft.teams`,
    ]);
    expect(next.groups.map((each) => [each.id, each.bytes, each.items.length])).toStrictEqual([
      ["slack", 3_000, 1],
      ["examplestudio", 100, 1],
    ]);
    expect(next.totalBytes).toBe(3_100);
    expect(next.itemCount).toBe(2);
    expect(next.checkedFolders).toBe(ANSWER.checkedFolders);
    // The subtitle drops a removed app once its last item went.
    expect(header_subtitle(next, leftover_rows(next))).toBe(`2 items from 2 removed apps · ${format_bytes(3_100)}`);
    expect(remove_from_leftovers_answer(ANSWER, []).groups).toStrictEqual(ANSWER.groups);
  });

  test("the selection keeps only paths still present and not removed", () => {
    const removed = [`${LIB}/Containers/com.microsoft.teams`];
    const next = remove_from_leftovers_answer(ANSWER, removed);
    const kept = keep_selection(
      new Set([`${LIB}/Caches/com.tinyspeck.slackmacgap`, removed[0], "/gone/elsewhere"]),
      leftover_rows(next),
      removed,
    );
    expect([...kept]).toStrictEqual([`${LIB}/Caches/com.tinyspeck.slackmacgap`]);
  });
});

describe("queries and sample", () => {
  test("the summary reads totals and every item's path and size", () => {
    expect(LEFTOVERS_KEY).toStrictEqual(["leftovers"]);
    expect(leftovers_summary.quick).toBe(true);
    expect(leftovers_summary.extract(ANSWER, {} as never)).toStrictEqual({
      bytes: 9_100,
      count: 4,
      items: leftover_rows(ANSWER).map((row) => ({ path: row.path, bytes: row.bytes })),
    });
  });

  test("the sample parses and adds up", () => {
    const sample = leftovers_sample_result();
    expect(LeftoversScanSchema.parse(sample)).toStrictEqual(sample);
    expect(sample.checkedFolders).toHaveLength(19);
    expect(sample.totalBytes).toBe(sample.groups.reduce((sum, each) => sum + each.bytes, 0));
    expect(likely_paths(leftover_rows(sample)).size).toBeGreaterThan(0);
  });

  test("an unknown kind fails the schema", () => {
    const bad = { ...ANSWER, groups: [{ ...SLACK, items: [{ ...SLACK.items[0], kind: "mystery" }] }] };
    expect(LeftoversScanSchema.safeParse(bad).success).toBe(false);
  });
});
