import { beforeEach, describe, expect, test, vi } from "vitest";
import {
  DEFAULT_SETTINGS,
  get_settings,
  parse_settings,
  read_settings,
  SETTINGS_KEY,
  update_settings,
} from "./settings";

describe("parse_settings", () => {
  test.each([
    ["absent entry", null, DEFAULT_SETTINGS],
    ["not JSON", "{trashOnly", DEFAULT_SETTINGS],
    ["a list", "[]", DEFAULT_SETTINGS],
    ["null", "null", DEFAULT_SETTINGS],
    ["a number", "12", DEFAULT_SETTINGS],
    [
      "one bad field keeps the others",
      '{"trashOnly": "yes", "staleMonths": 12}',
      { trashOnly: false, staleMonths: 12, projectIdleDays: 30, projectRoots: [] },
    ],
    [
      "values outside the allowed sets",
      '{"staleMonths": 7, "projectIdleDays": 31, "projectRoots": ["/a", 3]}',
      DEFAULT_SETTINGS,
    ],
    [
      "every field valid, unknown keys dropped",
      '{"theme": "dark", "trashOnly": true, "staleMonths": 24, "projectIdleDays": 180, "projectRoots": ["/Users/a/Dev"]}',
      { trashOnly: true, staleMonths: 24, projectIdleDays: 180, projectRoots: ["/Users/a/Dev"] },
    ],
  ])("%s", (_name, text, expected) => {
    expect(parse_settings(text)).toStrictEqual(expected);
  });
});

describe("update_settings", () => {
  const store = new Map<string, string>();
  beforeEach(() => {
    store.clear();
    vi.stubGlobal("localStorage", {
      getItem: (key: string) => store.get(key) ?? null,
      setItem: (key: string, value: string) => void store.set(key, value),
    });
  });

  test("merges, validates and stores compact JSON in field order", () => {
    store.set(SETTINGS_KEY, '{"projectRoots": ["/p"], "trashOnly": true}');
    read_settings();
    update_settings({ staleMonths: 12 });
    expect(store.get(SETTINGS_KEY)).toBe(
      '{"trashOnly":true,"staleMonths":12,"projectIdleDays":30,"projectRoots":["/p"]}',
    );
    update_settings({ projectIdleDays: 5 as never });
    expect(get_settings().projectIdleDays).toBe(30);
  });

  test("a storage that throws still reads as defaults", () => {
    vi.stubGlobal("localStorage", {
      getItem: () => {
        throw new Error("denied");
      },
    });
    expect(read_settings()).toStrictEqual(DEFAULT_SETTINGS);
  });
});

describe("settings storage state", () => {
  // The state lives for the page load: each case loads the module afresh.
  async function fresh() {
    vi.resetModules();
    return import("./settings");
  }

  test.each([
    ["a storage that cannot be reached", () => null, "unreadable"],
    [
      "a read that throws",
      () => ({
        getItem: () => {
          throw new Error("denied");
        },
        setItem: () => undefined,
      }),
      "unreadable",
    ],
    [
      "a write that throws",
      () => ({
        getItem: () => '{"trashOnly":true}',
        setItem: () => {
          throw new DOMException("full", "QuotaExceededError");
        },
      }),
      "unsaved",
    ],
    ["a storage that works", () => ({ getItem: () => null, setItem: () => undefined }), "ok"],
  ])("%s", async (_name, make, expected) => {
    vi.stubGlobal("localStorage", make());
    const settings = await fresh();
    settings.read_settings();
    settings.update_settings({ staleMonths: 12 });
    expect(settings.settings_storage()).toBe(expected);
    // The change applies for this page load either way.
    expect(settings.get_settings().staleMonths).toBe(12);
    const text = settings.settings_storage_text(settings.settings_storage());
    if (expected === "ok") expect(text).toBeNull();
    else expect(text).toMatch(expected === "unreadable" ? /using the defaults/ : /cannot be saved/);
  });

  test.each([
    ["a full disk that still reads the record", '{"trashOnly":true}', "full", "unsaved", true],
    ["a full disk with nothing stored", null, "full", "unsaved", false],
    ["a read-only storage that still reads the record", '{"trashOnly":true}', "read-only", "unsaved", true],
    ["a read-only storage that answers with nothing", null, "read-only", "unreadable", false],
    ["a read-only file in a writable folder", null, "read-only-file", "unreadable", false],
    ["a read-only file that still reads the record", '{"trashOnly":true}', "read-only-file", "unsaved", true],
  ] as const)("the native side's word: %s", async (_name, record, storage, expected, trash_only) => {
    vi.stubGlobal("localStorage", { getItem: () => record, setItem: () => undefined });
    const settings = await fresh();
    settings.read_settings();
    expect(settings.settings_storage()).toBe("ok");
    const reason = {
      full: "the disk is full",
      "read-only": "the folder that keeps them is read-only",
      "read-only-file": "the file that keeps them is read-only",
    }[storage];
    settings.report_page_storage(storage);
    // A later failed write does not change what is told.
    vi.stubGlobal("localStorage", {
      getItem: () => record,
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    });
    settings.update_settings({ staleMonths: 12 });
    expect(settings.settings_storage()).toBe(expected);
    expect(settings.get_settings().trashOnly).toBe(trash_only);
    expect(settings.settings_storage_text(settings.settings_storage(), settings.settings_storage_reason())).toBe(
      expected === "unsaved"
        ? `Changes to your settings cannot be saved (${reason}), so they apply only until Vantorel quits.`
        : `Your saved settings could not be read (${reason}), so Vantorel is using the defaults. Changes apply only until Vantorel quits.`,
    );
  });
});
