import { describe, expect, test, vi } from "vitest";
import { freed_line, row_key, type ListedPackage } from "./rules";
import { packages_sample } from "./sample";
import type { UninstallResult } from "./schemas";
import { counts, done_title, live_line, UninstallSession } from "./uninstall_flow";

const homebrew = packages_sample().managers[0];

function item(id: string): ListedPackage {
  const entry = { ...homebrew.packages[0], id, name: id, bytes: 10 };
  return { key: row_key("homebrew", id), manager: homebrew, entry };
}

function answer(id: string, partial: Partial<UninstallResult> = {}): UninstallResult {
  return {
    managerId: "homebrew",
    packageId: id,
    command: `brew uninstall ${id}`,
    exitCode: 0,
    success: true,
    output: "",
    removed: true,
    freedBytes: 7,
    ...partial,
  };
}

/** A fake uninstall whose answers the test gives one at a time. */
function controlled() {
  const pending: { id: string; resolve: (r: UninstallResult) => void; reject: (e: Error) => void }[] = [];
  const uninstall = vi.fn(
    (listed: ListedPackage) =>
      new Promise<UninstallResult>((resolve, reject) => pending.push({ id: listed.entry.id, resolve, reject })),
  );
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { uninstall, pending, settle };
}

describe("UninstallSession", () => {
  test("Stop after this one during the second of four skips the third and fourth and sends nothing more", async () => {
    const { uninstall, pending, settle } = controlled();
    const on_removed = vi.fn();
    const on_finished = vi.fn();
    const session = new UninstallSession(["a", "b", "c", "d"].map(item), { uninstall, on_removed, on_finished });
    const run = session.start();
    pending[0].resolve(answer("a"));
    await settle();
    expect(live_line(session.get_state())).toBe("Uninstalling b, 2 of 4");
    expect(session.can_close()).toBe(false);
    session.stop();
    pending[1].resolve(answer("b"));
    await run;
    const state = session.get_state();
    expect(state.rows.map((row) => row.status)).toEqual(["removed", "removed", "skipped", "skipped"]);
    expect(uninstall).toHaveBeenCalledTimes(2);
    expect(on_removed.mock.calls.map(([listed]) => listed.entry.id)).toEqual(["a", "b"]);
    expect(on_finished).toHaveBeenCalledTimes(1);
    expect(session.can_close()).toBe(true);
    expect(live_line(state)).toBe("2 packages uninstalled");
    expect(counts(state)).toEqual({ removed: 2, failed: 0, freed: 14 });
  });

  test("a rejected uninstall ends failed with its message; one still listed ends failed too", async () => {
    const { uninstall, pending, settle } = controlled();
    const on_removed = vi.fn();
    const session = new UninstallSession(["a", "b", "c"].map(item), { uninstall, on_removed, on_finished: vi.fn() });
    const run = session.start();
    pending[0].reject(new Error("Homebrew is not installed"));
    await settle();
    pending[1].resolve(answer("b", { removed: false, success: false, exitCode: 1 }));
    await settle();
    pending[2].resolve(answer("c"));
    await run;
    const rows = session.get_state().rows;
    expect(rows.map((row) => row.status)).toEqual(["failed", "failed", "removed"]);
    expect(rows[0].rejection).toBe("Homebrew is not installed");
    expect(on_removed).toHaveBeenCalledTimes(1);
    const state = session.get_state();
    expect(done_title(state)).toBe("Uninstall finished");
    expect(freed_line(counts(state).removed, counts(state).failed)).toBe("Freed right away by 1 uninstall · 2 packages stayed installed");
  });

  test("nothing removed reads as such", async () => {
    const session = new UninstallSession([item("a")], {
      uninstall: () => Promise.reject(new Error("no")),
      on_removed: vi.fn(),
      on_finished: vi.fn(),
    });
    await session.start();
    expect(done_title(session.get_state())).toBe("Nothing was uninstalled");
  });

  test("start runs once", async () => {
    const uninstall = vi.fn(async (listed: ListedPackage) => answer(listed.entry.id));
    const session = new UninstallSession([item("a")], { uninstall, on_removed: vi.fn(), on_finished: vi.fn() });
    await Promise.all([session.start(), session.start()]);
    expect(uninstall).toHaveBeenCalledTimes(1);
  });
});
