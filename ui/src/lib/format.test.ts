import { describe, expect, test, vi } from "vitest";
import {
  base_name,
  count_noun,
  display_locale,
  format_age,
  format_bytes,
  format_bytes_in_unit,
  format_date,
  format_days_ago,
  split_bytes,
  tilde_path,
} from "./format";

// Node 20 has no navigator, so the locale is the fallback "en-GB".
describe("format_bytes", () => {
  test.each([
    [0, "Zero KB"],
    [-5, "Zero KB"],
    [Number.NaN, "Zero KB"],
    [Number.POSITIVE_INFINITY, "Zero KB"],
    [512, "512 bytes"],
    [999, "999 bytes"],
    [1_000, "1 KB"],
    [1_500, "2 KB"],
    [1_234_567, "1.2 MB"],
    [12_345_678, "12.3 MB"],
    [123_456_789, "123 MB"],
    [1_234_567_890, "1.23 GB"],
    [1_250_000_000, "1.25 GB"],
    [2_000_000_000, "2 GB"],
    [45_670_000_000_000, "45.7 TB"],
    [1e18, "1,000 PB"],
  ])("%d -> %s", (n, text) => {
    expect(format_bytes(n)).toBe(text);
  });
});

describe("format_bytes_in_unit", () => {
  test.each([
    [0, 1_234_567_890, "0.00"],
    [617_000_000, 1_234_567_890, "0.62"],
    [1_234_567_890, 1_234_567_890, "1.23"],
    [-10, 12_345_678, "0.0"],
    [400, 999, "400"],
    [500_000, 123_456_789, "1"],
    [1_499, 0, "1"],
  ])("%d against %d -> %s", (value, reference, text) => {
    expect(format_bytes_in_unit(value, reference)).toBe(text);
  });
});

describe("split_bytes", () => {
  test.each([
    [0, { value: "Zero", unit: "KB" }],
    [512, { value: "512", unit: "bytes" }],
    [1_234_567_890, { value: "1.23", unit: "GB" }],
  ])("%d", (n, parts) => {
    expect(split_bytes(n)).toEqual(parts);
  });
});

describe("count_noun", () => {
  test.each([
    [1, "item", undefined, "1 item"],
    [0, "item", undefined, "0 items"],
    [1_204, "item", undefined, "1,204 items"],
    [2, "library", "libraries", "2 libraries"],
  ])("%d %s", (n, singular, plural, text) => {
    expect(count_noun(n, singular, plural)).toBe(text);
  });
});

describe("dates", () => {
  test.each([
    ["2026-03-07T12:00:00+00:00", "07/03/2026"],
    [null, "Unknown"],
    [undefined, "Unknown"],
    ["not a date", "Unknown"],
  ])("format_date(%s) -> %s", (time, text) => {
    expect(format_date(time)).toBe(text);
  });

  test.each([
    [0, "Today"],
    [-3, "Today"],
    [1, "Yesterday"],
    [30, "30 days ago"],
    [31, "1 month ago"],
    [61, "2 months ago"],
    [365, "11 months ago"],
    [366, "1 year ago"],
    [800, "2 years ago"],
  ])("format_days_ago(%d) -> %s", (days, text) => {
    expect(format_days_ago(days)).toBe(text);
  });

  test("format_age counts whole days and reads an absent time as Never", () => {
    const now = Date.parse("2026-03-10T12:00:00Z");
    expect(format_age(null, now)).toBe("Never");
    expect(format_age("2026-03-09T11:00:00Z", now)).toBe("Yesterday");
    expect(format_age("2026-03-09T13:00:00Z", now)).toBe("Today");
  });
});

describe("paths", () => {
  test.each([
    ["/Users/a/b", "/Users/a", "~/b"],
    ["/Users/a", "/Users/a", "~"],
    ["/Users/ab", "/Users/a", "/Users/ab"],
    ["/Users/a/b", undefined, "/Users/a/b"],
  ])("tilde_path(%s, %s) -> %s", (path, home, text) => {
    expect(tilde_path(path, home)).toBe(text);
  });

  test.each([
    ["/a/b/c", "c"],
    ["/a/b/c///", "c"],
    ["name", "name"],
    ["/", "/"],
    ["///", "/"],
    ["", ""],
  ])("base_name(%s) -> %s", (path, name) => {
    expect(base_name(path)).toBe(name);
  });
});

describe("display_locale", () => {
  test.each([
    ["C", "en-GB"],
    ["POSIX", "en-GB"],
    ["C.UTF-8", "en-GB"],
    ["", "en-GB"],
    ["de-DE", "de-DE"],
    ["en-us", "en-US"],
  ])("navigator.language %j gives %j", (language, expected) => {
    vi.stubGlobal("navigator", { language });
    try {
      expect(display_locale()).toBe(expected);
      expect(() => format_bytes(1234)).not.toThrow();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
