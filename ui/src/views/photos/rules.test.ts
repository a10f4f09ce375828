import { WORDS } from "@platform-words";
import { describe, expect, test } from "vitest";
import {
  after_quit,
  figures,
  header_subtitle,
  initial_steps,
  local_only_state,
  main_library,
  NOT_CONFIRMED,
  other_libraries,
  overview_summary,
  rebuild_blocked_text,
  rebuild_outcome,
  recently_deleted_outcome,
  shown_parts,
  STILL_OPEN,
  steps_view,
  UNKNOWN_DETAIL,
  type StepsState,
} from "./rules";
import { photos_sample_result, photos_sample_variant } from "./sample";
import type { PhotosAnalysis, PhotosCloudCounts, PhotosLibrary } from "./schemas";

const IN_BOTH = WORDS.photos_in_both;
const LOCAL_ONLY = WORDS.photos_local_only;

const HEALTHY = photos_sample_result("healthy").libraries[0]!;

function library(name: string, changes: Partial<PhotosLibrary> = {}, cloud: Partial<PhotosCloudCounts> = {}): PhotosLibrary {
  return { ...HEALTHY, path: `/Users/robin/${name}.photoslibrary`, name, ...changes, cloud: { ...HEALTHY.cloud, ...cloud } };
}

const ALL_NULL: PhotosCloudCounts = {
  totalAssets: null,
  cloudAssets: null,
  localOnlyAssets: null,
  offloadableAssets: null,
  offloadableBytes: null,
  localOnlyBytes: null,
  recentlyDeletedAssets: null,
  recentlyDeletedBytes: null,
};

describe("main and other libraries", () => {
  const a = library("A", { isSystemLibrary: false });
  const b = library("B", { isSystemLibrary: true });
  const c = library("C", { isSystemLibrary: false });
  test.each([
    ["no analysis", undefined, null, []],
    ["no library", { libraries: [], photosRunning: false }, null, []],
    ["only a library that is not the system one", { libraries: [a], photosRunning: false }, a, []],
    ["the system library second", { libraries: [a, b], photosRunning: false }, b, [a]],
    ["no system library: the first", { libraries: [a, c], photosRunning: false }, a, [c]],
  ] as [string, PhotosAnalysis | undefined, PhotosLibrary | null, PhotosLibrary[]][])("%s", (_, analysis, main, others) => {
    expect(main_library(analysis)).toBe(main);
    expect(other_libraries(analysis)).toEqual(others);
  });

  test("the header names the main library with its size", () => {
    expect(header_subtitle(library("Trips", { totalBytes: 2_500_000_000 }))).toBe("Trips · 2.5 GB");
    expect(header_subtitle(library("Trips", { totalBytes: null }))).toBe(WORDS.photos_subtitle);
    expect(header_subtitle(null)).toBe(WORDS.photos_subtitle);
  });
});

describe("parts", () => {
  test.each([
    ["none measured", null, []],
    ["all zero", { originals: 0, derivatives: 0, renders: 0, database: 0, other: 0 }, []],
    [
      "only the parts above 0, in order, with shares",
      { originals: 600, derivatives: 0, renders: 100, database: 200, other: 100 },
      [
        ["Originals", 600, 0.6, "accent"],
        ["Edits", 100, 0.1, "neutral-1"],
        ["Database", 200, 0.2, "neutral-2"],
        ["Other", 100, 0.1, "neutral-3"],
      ],
    ],
    ["previews", { originals: 1, derivatives: 3, renders: 0, database: 0, other: 0 }, [["Originals", 1, 0.25, "accent"], ["Previews", 3, 0.75, "accent-light"]]],
  ] as [string, PhotosLibrary["parts"], [string, number, number, string][]][])("%s", (_, parts, expected) => {
    expect(shown_parts(parts).map((p) => [p.label, p.bytes, p.share, p.tone])).toEqual(expected);
  });
});

describe("the three figures", () => {
  test.each([
    [
      "all null",
      ALL_NULL,
      "unknown",
      [
        [IN_BOTH, null, UNKNOWN_DETAIL, false],
        [LOCAL_ONLY, null, UNKNOWN_DETAIL, false],
        ["Recently Deleted", null, UNKNOWN_DETAIL, false],
      ],
    ],
    [
      "everything in iCloud",
      { ...ALL_NULL, offloadableAssets: 2, offloadableBytes: 5_000_000, localOnlyAssets: 0, localOnlyBytes: 0, recentlyDeletedAssets: 1, recentlyDeletedBytes: 3000 },
      "none",
      [
        [IN_BOTH, 5_000_000, "2 photos and videos. Safe to offload.", false],
        [LOCAL_ONLY, 0, "Every original is also in iCloud.", false],
        ["Recently Deleted", 3000, "1 item still on disk.", false],
      ],
    ],
    [
      "one photo only here, nothing to offload",
      { ...ALL_NULL, offloadableAssets: 0, offloadableBytes: 0, localOnlyAssets: 1, localOnlyBytes: 400, recentlyDeletedAssets: 0, recentlyDeletedBytes: 0 },
      "some",
      [
        [IN_BOTH, 0, "No originals here that iCloud also has.", false],
        [LOCAL_ONLY, 400, "1 photo or video is not in iCloud yet.", true],
        ["Recently Deleted", 0, "0 items still on disk.", false],
      ],
    ],
    [
      "bytes only here without a count",
      { ...ALL_NULL, offloadableAssets: 1, offloadableBytes: 10, localOnlyAssets: 0, localOnlyBytes: 4096 },
      "some",
      [
        [IN_BOTH, 10, "1 photo or video. Safe to offload.", false],
        [LOCAL_ONLY, 4096, "Some originals are not in iCloud yet.", true],
        ["Recently Deleted", null, UNKNOWN_DETAIL, false],
      ],
    ],
    [
      "many only here",
      { ...ALL_NULL, localOnlyAssets: 1312, localOnlyBytes: 9 },
      "some",
      [
        [IN_BOTH, null, UNKNOWN_DETAIL, false],
        [LOCAL_ONLY, 9, "1,312 photos and videos are not in iCloud yet.", true],
        ["Recently Deleted", null, UNKNOWN_DETAIL, false],
      ],
    ],
  ] as [string, PhotosCloudCounts, string, [string, number | null, string, boolean][]][])("%s", (_, cloud, state, expected) => {
    const lib = { ...HEALTHY, cloud };
    expect(local_only_state(lib)).toBe(state);
    expect(figures(lib).map((f) => [f.label, f.bytes, f.detail, f.caution])).toEqual(expected);
  });
});

describe("outcomes", () => {
  test.each([
    ["allowed", { rebuildAllowed: true, rebuildBlockedReason: null }, { offloadableBytes: 52_000_000 }, "Frees about 52 MB now", NOT_CONFIRMED],
    ["allowed with null bytes", { rebuildAllowed: true, rebuildBlockedReason: null }, { offloadableBytes: null }, "Frees about Zero KB now", NOT_CONFIRMED],
    ["blocked with a reason", { rebuildAllowed: false, rebuildBlockedReason: "Because." }, {}, "Not available yet", "Because."],
    ["blocked without a reason", { rebuildAllowed: false, rebuildBlockedReason: null }, {}, "Not available yet", NOT_CONFIRMED],
  ] as [string, PhotosLibrary["offload"], Partial<PhotosCloudCounts>, string, string][])("rebuild: %s", (_, offload, cloud, outcome, blocked) => {
    const lib = library("L", { offload }, cloud);
    expect(rebuild_outcome(lib)).toBe(outcome);
    expect(rebuild_blocked_text(lib)).toBe(blocked);
  });

  test.each([
    [null, "Nothing waiting"],
    [0, "Nothing waiting"],
    [412_000_000, "Frees 412 MB"],
  ] as [number | null, string][])("Recently Deleted of %s bytes", (bytes, outcome) => {
    expect(recently_deleted_outcome(library("L", {}, { recentlyDeletedBytes: bytes }))).toBe(outcome);
  });

  test("the overview counts the main library only when the rebuild is allowed", () => {
    expect(overview_summary(photos_sample_result("healthy"))).toEqual({ bytes: 69_800_000_000, count: 18_204 });
    expect(overview_summary(photos_sample_result("blocked"))).toEqual({ bytes: 0, count: 0 });
    expect(overview_summary(photos_sample_result("none"))).toEqual({ bytes: 0, count: 0 });
    expect(overview_summary(undefined)).toEqual({ bytes: 0, count: 0 });
  });
});

describe("rebuild steps", () => {
  const base: StepsState = { running: false, quitting: false, quitMessage: null, moving: false, moveError: null };
  test.each([
    ["closed", base, false, { quitDone: true, offerQuit: false, moveDone: false, moveDisabled: false, quitFirst: false, openEnabled: false, showTrashCard: false }],
    ["running", { ...base, running: true }, false, { quitDone: false, offerQuit: true, moveDone: false, moveDisabled: true, quitFirst: true, openEnabled: false, showTrashCard: false }],
    ["moving", { ...base, moving: true }, false, { quitDone: true, offerQuit: false, moveDone: false, moveDisabled: true, quitFirst: false, openEnabled: false, showTrashCard: false }],
    ["moved", base, true, { quitDone: true, offerQuit: false, moveDone: true, moveDisabled: false, quitFirst: false, openEnabled: true, showTrashCard: true }],
    ["moved, then Photos running again", { ...base, running: true }, true, { quitDone: true, offerQuit: false, moveDone: true, moveDisabled: true, quitFirst: false, openEnabled: true, showTrashCard: true }],
  ] as [string, StepsState, boolean, ReturnType<typeof steps_view>][])("%s", (_, state, moved, expected) => {
    expect(steps_view(state, moved)).toEqual(expected);
  });

  test("a quit reply sets running and the message", () => {
    const quitting = { ...base, running: true, quitting: true };
    expect(after_quit(quitting, true)).toEqual({ ...base, running: true, quitMessage: STILL_OPEN });
    expect(after_quit(quitting, false)).toEqual(base);
    expect(initial_steps(photos_sample_result("healthy")).running).toBe(true);
  });
});

test.each([
  ["", "healthy"],
  ["?photos=blocked", "blocked"],
  ["?photos=no-access", "no-access"],
  ["?x=1&photos=none", "none"],
  ["?photos=other", "healthy"],
])("preview variant of %j", (search, variant) => {
  expect(photos_sample_variant(search)).toBe(variant);
});
