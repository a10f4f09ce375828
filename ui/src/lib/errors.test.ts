import { describe, expect, test } from "vitest";
import { CommandError, is_cancelled_error, to_command_error } from "./errors";

describe("to_command_error", () => {
  const existing = new CommandError("protected-path", "kept");
  test.each([
    ["a wire record", { kind: "needs-admin", message: "Needs admin" }, "needs-admin", "Needs admin"],
    ["a wire record with extra keys", { kind: "not-found", message: "gone", x: 1 }, "not-found", "gone"],
    ["an unknown kind", { kind: "odd", message: "m" }, "io", '{"kind":"odd","message":"m"}'],
    ["a record without message", { kind: "io" }, "io", '{"kind":"io"}'],
    ["plain text", "permission refused", "io", "permission refused"],
    ["an Error", new TypeError("boom"), "io", "boom"],
    ["null", null, "io", "null"],
    ["a number", 42, "io", "42"],
  ])("%s", (_name, value, kind, message) => {
    const error = to_command_error(value);
    expect(error).toBeInstanceOf(CommandError);
    expect(error.name).toBe("CommandError");
    expect([error.kind, error.message]).toEqual([kind, message]);
  });

  test("a CommandError is returned unchanged", () => {
    expect(to_command_error(existing)).toBe(existing);
  });

  test("is_cancelled_error only accepts cancelled CommandErrors", () => {
    expect(is_cancelled_error(new CommandError("cancelled", "Cancelled"))).toBe(true);
    expect(is_cancelled_error({ kind: "cancelled", message: "Cancelled" })).toBe(false);
    expect(is_cancelled_error(new CommandError("io", "Cancelled"))).toBe(false);
  });
});
