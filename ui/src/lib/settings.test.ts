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
    else expect(text).toMatch(expected === "unreadable" ? /using the defaults/ : /could not be saved/);
  });

  test("the native side's word that the data folder is unusable wins and says why", async () => {
    vi.stubGlobal("localStorage", { getItem: () => null, setItem: () => undefined });
    const settings = await fresh();
    settings.read_settings();
    expect(settings.settings_storage()).toBe("ok");
    settings.report_settings_unreadable("the disk is full");
    expect(settings.settings_storage()).toBe("unreadable");
    // A later failed write does not hide that the defaults are in use.
    settings.update_settings({ trashOnly: true });
    expect(settings.settings_storage()).toBe("unreadable");
    expect(settings.settings_storage_text(settings.settings_storage(), settings.settings_storage_reason())).toBe(
      "Your saved settings could not be read (the disk is full), so Vantorel is using the defaults. Changes apply only until Vantorel quits.",
    );
  });
});
