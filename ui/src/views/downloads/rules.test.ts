import { WORDS } from "@platform-words";
import { describe, expect, test } from "vitest";
import {
  all_rows,
  apply_downloads_removal,
  can_open,
  header_subtitle,
  is_suggested,
  keep_remaining,
  kind_options,
  review_request,
  shown_rows,
  suggested_ids,
  unread_text,
} from "./rules";
import { DEFAULT_SETTINGS } from "../../lib/settings";
import { downloads_summary } from "./queries";
import { downloads_sample_result } from "./sample";
import { DownloadsScanSchema, type DownloadItem, type DownloadKind, type DownloadsScan } from "./schemas";

const HOME = "/home/robin";

function row(name: string, kind: DownloadKind, ageDays: number, bytes = 100, isDirectory = false, folder = `${HOME}/Downloads`): DownloadItem {
  return {
    path: `${folder}/${name}`,
    name,
    kind,
    bytes,
    isDirectory,
    addedAt: null,
    modifiedAt: null,
    ageDays,
    removal: "trash",
  };
}

const INSTALLER = row("Install macOS Sonoma.app", "installer", 400, 5000, true, "/Applications");
const RESULT: DownloadsScan = {
  folder: `${HOME}/Downloads`,
  items: [
    row("old.dmg", "installer", 7, 900),
    row("new.zip", "archive", 6, 800),
    row("month.mov", "video", 30, 700),
    row("almost.mp3", "audio", 29, 600),
    row("half.pdf", "document", 182, 500),
    row("nearly.jpg", "image", 181, 400),
    row("Stuff", "folder", 2, 300, true),
    row("Tool.app", "installer", 1, 200, true),
    row("data.bin", "other", 0, 100),
  ],
  systemInstallers: [INSTALLER],
  totalBytes: 9500,
};

const names = (rows: readonly DownloadItem[]) => rows.map((r) => r.name);

describe("filters", () => {
  test("kind counts include the system installers; other shows under All only", () => {
    expect(kind_options(RESULT).map((o) => [o.label, o.count])).toStrictEqual([
      ["All", 10],
      ["Installers", 3],
      ["Archives", 1],
      ["Media", 3],
      ["Documents", 1],
      ["Folders", 1],
    ]);
    expect(names(shown_rows(RESULT, "all", "any", "")).includes("data.bin")).toBe(true);
  });

  test("ages: 30 days for 1 month+, 182 for 6 months+", () => {
    expect(names(shown_rows(RESULT, "all", "month", ""))).toStrictEqual([
      "Install macOS Sonoma.app",
      "month.mov",
      "half.pdf",
      "nearly.jpg",
    ]);
    expect(names(shown_rows(RESULT, "all", "half-year", ""))).toStrictEqual(["Install macOS Sonoma.app", "half.pdf"]);
    expect(names(shown_rows(RESULT, "media", "month", " MONTH "))).toStrictEqual(["month.mov"]);
    expect(shown_rows(RESULT, "folders", "half-year", "")).toHaveLength(0);
  });

  test("the name is searched, not the path", () => {
    expect(shown_rows(RESULT, "all", "any", "downloads")).toHaveLength(0);
  });
});

describe("suggestion and review", () => {
  test("installers and archives of 7 days or more, whatever the filters", () => {
    expect(is_suggested(row("x.zip", "archive", 7))).toBe(true);
    expect(is_suggested(row("x.zip", "archive", 6))).toBe(false);
    expect(is_suggested(row("x.mov", "video", 900))).toBe(false);
    const ids = suggested_ids(RESULT);
    expect([...ids]).toStrictEqual([INSTALLER.path, `${HOME}/Downloads/old.dmg`]);
    // Hidden by the Folders segment, still selected and counted.
    expect(shown_rows(RESULT, "folders", "any", "").some((r) => ids.has(r.path))).toBe(false);
  });

  test("candidates list installers first; the title counts downloads", () => {
    const request = review_request(RESULT, new Set([`${HOME}/Downloads/new.zip`, INSTALLER.path]));
    expect(request.title).toBe("Remove 2 downloads");
    expect(request.candidates).toStrictEqual([
      { id: INSTALLER.path, path: INSTALLER.path, name: INSTALLER.name, bytes: 5000, method: "trash" },
      { id: `${HOME}/Downloads/new.zip`, path: `${HOME}/Downloads/new.zip`, name: "new.zip", bytes: 800, method: "trash" },
    ]);
    expect(review_request(RESULT, new Set([INSTALLER.path])).title).toBe("Remove 1 download");
  });

  test("an application bundle is not opened; a folder and a file are", () => {
    expect(can_open(row("Tool.app", "installer", 1, 1, true))).toBe(false);
    expect(can_open(row("Stuff", "folder", 1, 1, true))).toBe(true);
    expect(can_open(row("old.dmg", "installer", 1))).toBe(true);
  });
});

describe("header and removal", () => {
  test("subtitle counts both lists", () => {
    expect(header_subtitle(undefined, HOME)).toBe("Installers, archives and files you downloaded");
    expect(header_subtitle(RESULT, HOME)).toMatch(/^~\/Downloads · 10 items · /);
  });

  test("removed rows leave both lists, the total follows, the selection keeps the rest", () => {
    const after = apply_downloads_removal(RESULT, [INSTALLER.path, `${HOME}/Downloads/old.dmg`]);
    expect(after.systemInstallers).toHaveLength(0);
    expect(after.items).toHaveLength(8);
    expect(after.totalBytes).toBe(9500 - 5000 - 900);
    expect([...keep_remaining(new Set([INSTALLER.path, `${HOME}/Downloads/Stuff`]), after)]).toStrictEqual([
      `${HOME}/Downloads/Stuff`,
    ]);
    const empty = apply_downloads_removal(RESULT, all_rows(RESULT).map((r) => r.path));
    expect(all_rows(empty)).toHaveLength(0);
    expect(empty.totalBytes).toBe(0);
  });
});

test("the preview sample passes the schema", () => {
  const sample = DownloadsScanSchema.parse(downloads_sample_result());
  expect(sample.totalBytes).toBe(all_rows(sample).reduce((s, r) => s + r.bytes, 0));
});

test("a Downloads folder that could not be listed says why; one listed through says nothing", () => {
  expect(unread_text(RESULT)).toBeNull();
  expect(unread_text({ ...RESULT, folderUnread: "" })).toBe(WORDS.private_folder);
  expect(unread_text({ ...RESULT, folderUnread: "too many open files (os error 24)" })).toBe("Too many open files (os error 24)");
  const parsed = DownloadsScanSchema.parse({ ...RESULT, items: [], systemInstallers: [], folderUnread: "" });
  expect(parsed.folderUnread).toBe("");
  expect(DownloadsScanSchema.parse(RESULT).folderUnread).toBeUndefined();
});

test("a Downloads folder that could not be listed: no count in the header, and the Overview says it was not read", () => {
  const unread = { ...RESULT, items: [], systemInstallers: [], totalBytes: 0, folderUnread: "" };
  expect(header_subtitle(unread, HOME)).toBe("~/Downloads · could not be read");
  expect(downloads_summary.extract(unread, DEFAULT_SETTINGS)).toMatchObject({ bytes: 0, count: 0, unread: true });
  // Read in part: what was listed is counted.
  const part = { ...RESULT, folderUnread: "too many open files (os error 24)" };
  expect(header_subtitle(part, HOME)).toMatch(/^~\/Downloads · 10 items · /);
  expect(downloads_summary.extract(RESULT, DEFAULT_SETTINGS).unread).toBeUndefined();
});
