import { WORDS } from "@platform-words";
import { describe, expect, it } from "vitest";
import {
  apply_browsers_removal,
  apply_quit_answer,
  browsers_view_summary,
  card_check_state,
  card_subtitle,
  group_targets_by_profile,
  header_subtitle,
  largest_target,
  profile_label,
  removal_request,
  short_browser_name,
  toggle_card,
} from "./rules";
import { browsers_sample } from "./sample";
import { BrowsersScanSchema, type BrowserResult, type BrowserTarget, type BrowsersScan } from "./schemas";

const HOME = "/Users/robin";

function target(id: string, profile: string | null, paths: [string, number][]): BrowserTarget {
  return {
    id,
    kind: "page-cache",
    label: "Page cache",
    note: "",
    profile,
    paths: paths.map(([path, bytes]) => ({ path, bytes })),
    bytes: paths.reduce((sum, [, bytes]) => sum + bytes, 0),
    modifiedAt: null,
    removal: "delete",
  };
}

function browser(id: string, name: string, partial: Partial<BrowserResult> = {}): BrowserResult {
  const targets = partial.targets ?? [];
  return {
    id,
    name,
    family: "chromium",
    bundleId: id,
    isRunning: false,
    profiles: [],
    readable: true,
    ...partial,
    targets,
    totalBytes: targets.reduce((sum, t) => sum + t.bytes, 0),
  };
}

function scan(browsers: BrowserResult[]): BrowsersScan {
  return { browsers, totalBytes: browsers.reduce((sum, b) => sum + b.totalBytes, 0) };
}

describe("names and texts", () => {
  it("drops the maker from the short name only at the start", () => {
    expect(["Google Chrome", "Microsoft Edge", "Chrome Beta", "Firefox", "Googled Thing"].map(short_browser_name)).toEqual([
      "Chrome",
      "Edge",
      "Chrome Beta",
      "Firefox",
      "Googled Thing",
    ]);
  });

  it("header and card subtitles count browsers, profiles and caches", () => {
    expect(header_subtitle(undefined)).toBe(WORDS.overview_browsers);
    const one = browser("c", "Google Chrome", { profiles: [{ id: "Default", name: "Default" }], targets: [target("c/Default/page-cache", "Default", [["/a", 2048]])] });
    expect(header_subtitle(scan([one]))).toMatch(/ of caches in 1 browser$/);
    expect(card_subtitle(one)).toBe("1 cache");
    const two = { ...one, profiles: [...one.profiles, { id: "Profile 1", name: "Work" }] };
    expect(card_subtitle(two)).toBe("2 profiles · 1 cache");
    expect(card_subtitle(browser("e", "Microsoft Edge", { readable: false }))).toBe("0 caches");
  });

  it("profile labels fall back to All profiles, the browser's name or the profile id", () => {
    const chrome = browser("c", "Google Chrome", { profiles: [{ id: "Default", name: "Robin" }] });
    expect(profile_label(chrome, target("x", "Default", []))).toBe("Robin");
    expect(profile_label(chrome, target("x", "Profile 9", []))).toBe("Profile 9");
    expect(profile_label(chrome, target("x", null, []))).toBe("All profiles");
    expect(profile_label(browser("s", "Safari"), target("x", null, []))).toBe("Safari");
  });
});

describe("group_targets_by_profile", () => {
  it("one group per listed profile with targets, then the rest, each largest first", () => {
    const chrome = browser("c", "Google Chrome", {
      profiles: [
        { id: "Default", name: "Robin" },
        { id: "Empty", name: "Nobody" },
      ],
      targets: [
        target("c/Default/small", "Default", [["/s", 1]]),
        target("c/Default/big", "Default", [["/b", 9]]),
        target("c/shared/gpu", null, [["/g", 3]]),
        target("c/Unlisted/page", "Unlisted", [["/u", 5]]),
      ],
    });
    expect(group_targets_by_profile(chrome).map((g) => [g.heading, g.targets.map((t) => t.id)])).toEqual([
      ["Robin", ["c/Default/big", "c/Default/small"]],
      ["All profiles", ["c/Unlisted/page", "c/shared/gpu"]],
    ]);
  });

  it("a browser without profiles shows its targets without a heading", () => {
    const safari = browser("safari", "Safari", { family: "safari", targets: [target("safari/shared/page-cache", null, [["/w", 4]])] });
    expect(group_targets_by_profile(safari).map((g) => g.heading)).toEqual([null]);
  });
});

describe("selection", () => {
  const chrome = browser("c", "Google Chrome", { targets: [target("c/1", null, [["/1", 1]]), target("c/2", null, [["/2", 2]])] });

  it("the card's box ticks all, then clears all", () => {
    expect(card_check_state(chrome, new Set())).toBe("none");
    const some = new Set(["c/1", "other"]);
    expect(card_check_state(chrome, some)).toBe("some");
    const all = toggle_card(chrome, some);
    expect([...all].sort()).toEqual(["c/1", "c/2", "other"]);
    expect(card_check_state(chrome, all)).toBe("all");
    expect([...toggle_card(chrome, all)]).toEqual(["other"]);
  });

  it("the largest target is at least 1", () => {
    expect(largest_target(scan([]))).toBe(1);
    expect(largest_target(scan([chrome]))).toBe(2);
  });
});

describe("removal_request", () => {
  const chrome = browser("chrome", "Google Chrome", {
    isRunning: true,
    profiles: [{ id: "Default", name: "Robin" }],
    targets: [target("chrome/Default/page-cache", "Default", [[`${HOME}/Library/Caches/Google/Chrome/Default/Cache`, 10], [`${HOME}/x/Cache`, 5]])],
  });
  const brave = browser("brave", "Brave", { isRunning: true, targets: [target("brave/shared/gpu", null, [["/opt/b", 1]])] });
  const edge = browser("edge", "Microsoft Edge", { isRunning: true, targets: [target("edge/Default/page-cache", "Default", [["/e", 1]])] });
  const safari = browser("safari", "Safari", { targets: [target("safari/shared/page-cache", null, [["/s", 1]])] });
  const result = scan([chrome, brave, edge, safari]);

  it("one candidate per path, named and detailed per target; the count is of targets", () => {
    const request = removal_request(result, new Set(["chrome/Default/page-cache", "safari/shared/page-cache"]), HOME);
    expect(request.title).toBe("Clear 2 browser caches");
    // Chrome's target keeps two folders: still two items, as the selection bar counts them.
    expect(request.itemCount).toBe(2);
    expect(request.candidates).toEqual([
      { id: `${HOME}/Library/Caches/Google/Chrome/Default/Cache`, path: `${HOME}/Library/Caches/Google/Chrome/Default/Cache`, name: "Chrome · Page cache", bytes: 10, method: "delete", detail: "Robin · ~/Library/Caches/Google/Chrome/Default/Cache" },
      { id: `${HOME}/x/Cache`, path: `${HOME}/x/Cache`, name: "Chrome · Page cache", bytes: 5, method: "delete", detail: "Robin · ~/x/Cache" },
      { id: "/s", path: "/s", name: "Safari · Page cache", bytes: 1, method: "delete", detail: "Safari · /s" },
    ]);
  });

  it("the warning names running browsers with a selected target, in result order", () => {
    const two = removal_request(result, new Set(["edge/Default/page-cache", "chrome/Default/page-cache"]), HOME);
    expect(two.warning).toBe("Quit Chrome and Edge first for a complete clean. Open apps keep some cache files in use.");
    const three = removal_request(result, new Set(["edge/Default/page-cache", "chrome/Default/page-cache", "brave/shared/gpu"]), HOME);
    expect(three.warning).toBe("Quit Chrome, Brave and Edge first for a complete clean. Open apps keep some cache files in use.");
    expect(removal_request(result, new Set(["safari/shared/page-cache"]), HOME).warning).toBeNull();
    expect(removal_request(result, new Set(["safari/shared/page-cache"]), HOME).title).toBe("Clear 1 browser cache");
  });
});

describe("after a removal or a quit", () => {
  const chrome = browser("chrome", "Google Chrome", {
    targets: [target("c/two", "Default", [["/a", 10], ["/b", 5]]), target("c/one", null, [["/c", 3]])],
  });
  const edge = browser("edge", "Microsoft Edge", { readable: false, targets: [target("e/one", null, [["/e", 7]])] });
  const safari = browser("safari", "Safari", { targets: [target("s/one", null, [["/s", 2]])] });
  const result = scan([chrome, edge, safari]);

  it("targets keep what is left, gone targets and emptied readable browsers leave", () => {
    const { result: after, goneIds } = apply_browsers_removal(result, ["/a", "/c", "/e", "/s"]);
    expect(goneIds).toEqual(["c/one", "e/one", "s/one"]);
    expect(after.browsers.map((b) => b.id)).toEqual(["chrome", "edge"]);
    expect(after.browsers[0].targets).toEqual([{ ...chrome.targets[0], paths: [{ path: "/b", bytes: 5 }], bytes: 5 }]);
    expect(after.browsers[0].totalBytes).toBe(5);
    expect(after.browsers[1].targets).toEqual([]);
    expect(after.totalBytes).toBe(5);
    expect(after.browsers[0].profiles).toBe(chrome.profiles);
  });

  it("an untouched target stays the same object", () => {
    const { result: after, goneIds } = apply_browsers_removal(result, ["/nothing"]);
    expect(goneIds).toEqual([]);
    expect(after.browsers[0].targets[0]).toBe(chrome.targets[0]);
  });

  it("a quit answer sets that browser's running state only", () => {
    const running = scan([{ ...chrome, isRunning: true }, { ...safari, isRunning: true }]);
    const after = apply_quit_answer(running, { browserId: "chrome", isRunning: false });
    expect(after.browsers.map((b) => b.isRunning)).toEqual([false, true]);
  });
});

describe("the sample and the summary", () => {
  it("the sample is a valid result whose totals add up", () => {
    const sample = BrowsersScanSchema.parse(browsers_sample());
    for (const b of sample.browsers) expect(b.totalBytes).toBe(b.targets.reduce((sum, t) => sum + t.bytes, 0));
    expect(sample.totalBytes).toBe(sample.browsers.reduce((sum, b) => sum + b.totalBytes, 0));
  });

  it("counts every target and lists all of their paths", () => {
    const summary = browsers_view_summary(browsers_sample());
    const sample = browsers_sample();
    expect(summary.bytes).toBe(sample.totalBytes);
    expect(summary.count).toBe(sample.browsers.reduce((sum, b) => sum + b.targets.length, 0));
    expect(summary.items?.length).toBe(sample.browsers.reduce((sum, b) => sum + b.targets.reduce((n, t) => n + t.paths.length, 0), 0));
  });
});
