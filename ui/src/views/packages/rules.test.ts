import { describe, expect, test, vi } from "vitest";
import { WORDS as LINUX } from "../../lib/platform_words.linux";
import { WORDS as MACOS } from "../../lib/platform_words.macos";
import {
  can_confirm_removal,
  closing_line,
  drop_entry_keys,
  drop_removed_entries,
  group_managers,
  header_count_noun,
  is_selectable,
  matches_search,
  normal_search,
  review_action,
  review_selection,
  trash_request,
  uninstall_error_line,
  unique_bytes,
} from "./rules";
import { get_settings } from "../../lib/settings";
import { packages_summary } from "./queries";
import { entry, manager, packages_sample } from "./sample";
import type { ManagerEntry, PackageEntry, PackageInventory, UninstallResult } from "./schemas";

const HOME = "/home/ana";

function pkg(partial: Partial<PackageEntry> & Pick<PackageEntry, "id">): PackageEntry {
  return entry({ name: partial.id, bytes: 0, ...partial });
}

function mgr(partial: Partial<ManagerEntry> & Pick<ManagerEntry, "id">): ManagerEntry {
  return manager({ name: partial.id, ...partial });
}

function inventory(managers: ManagerEntry[]): PackageInventory {
  return { managers, totalBytes: 0, packageCount: managers.reduce((n, m) => n + m.packages.length, 0) };
}

test.each([
  ["a removable package", {}, true],
  ["an inactive toolchain", { kind: "toolchain" }, true],
  ["the active toolchain", { kind: "toolchain", active: true }, false],
  ["stored data, even marked removable", { kind: "storage" }, false],
  ["an entry not offered for removal", { removable: false }, false],
] as const)("is_selectable: %s", (_, partial, expected) => {
  expect(is_selectable(pkg({ id: "x", ...partial }))).toBe(expected);
});

test.each([
  ["entries without a path add up", [{ path: null, bytes: 5 }, { path: null, bytes: 7 }], 12],
  ["one path twice keeps the largest", [{ path: "/a", bytes: 5 }, { path: "/a", bytes: 9 }], 9],
  ["a nested path counts inside its parent", [{ path: "/a/b", bytes: 4 }, { path: "/a", bytes: 10 }], 10],
  ['"/ab" is not under "/a"', [{ path: "/a", bytes: 10 }, { path: "/ab", bytes: 3 }], 13],
  ["a parent written with a slash", [{ path: "/a/", bytes: 10 }, { path: "/a/b", bytes: 3 }], 10],
  ["paths and no paths together", [{ path: "/a", bytes: 10 }, { path: null, bytes: 1 }, { path: "/a/x", bytes: 2 }], 11],
] as const)("unique_bytes: %s", (_, entries, expected) => {
  expect(unique_bytes(entries)).toBe(expected);
});

describe("matches_search", () => {
  const pyenv = mgr({ id: "pyenv", name: "pyenv" });
  const python = pkg({
    id: "python:3.12.4",
    name: "Python",
    version: "3.12.4",
    path: `${HOME}/.pyenv/versions/3.12.4`,
    installations: [{ version: "3.12.4-debug", path: `${HOME}/Library/pyenv-extra/3.12.4`, bytes: 1 }],
  });
  // The name mentions ".pyenv", but only paths count for a "~/" search.
  const named = pkg({ id: "tool:.pyenv-helper", name: "my .pyenv helper", path: "/opt/tools/helper" });
  const noted = pkg({ id: "a", note: "Used by Black", description: "Formatter" });

  test.each([
    ["~/.pyenv matches by its path", python, "~/.pyenv", true],
    ["~/.PyEnv matches without regard to case", python, "~/.PyEnv", true],
    ["~/.pyenv never matches by name", named, "~/.pyenv", false],
    ["~/library/pyenv matches an installation path", python, "~/Library/pyenv", true],
    ["a version", python, "3.12", true],
    ["an installation version", python, "debug", true],
    ["the manager's name", python, "PYENV", true],
    ["an id", named, "tool:", true],
    ["a note", noted, "black", true],
    ["a description", noted, "formatter", true],
    ["a path outside the home", named, "/opt/tools", true],
    ["no text at all", noted, "", true],
    ["text found nowhere", noted, "rust", false],
  ] as const)("%s", (_, entry, text, expected) => {
    expect(matches_search(entry, pyenv, normal_search(text), HOME)).toBe(expected);
  });
});

describe("group_managers", () => {
  const big = mgr({ id: "npm", packages: [pkg({ id: "a", bytes: 50, path: "/n/a" }), pkg({ id: "b", bytes: 50, path: "/n/a/b" })] });
  const small = mgr({ id: "cargo", packages: [pkg({ id: "c", bytes: 60, kind: "toolchain" })] });
  const broken = mgr({ id: "pip", error: "could not be read", packages: [pkg({ id: "d", bytes: 500 })] });
  const broken_empty = mgr({ id: "uv", error: "could not be read" });
  const empty = mgr({ id: "yarn" });
  const data = inventory([broken, big, empty, small, broken_empty]);
  const ids = (kind: Parameters<typeof group_managers>[1], search: string) =>
    group_managers(data, kind, search, HOME).map((group) => group.manager.id);

  test("managers without an error first, then by unique bytes", () => {
    // npm holds 100 bytes listed but 50 unique, so Cargo's 60 comes first.
    expect(ids("all", "")).toEqual(["cargo", "npm", "pip", "uv"]);
  });
  test("a filter keeps only managers with matching entries", () => {
    expect(ids("toolchain", "")).toEqual(["cargo"]);
    expect(ids("all", "d")).toEqual(["pip"]);
  });
  test("the closing line names the empty managers without an error, unfiltered only", () => {
    expect(closing_line(data, "all", "")).toBe("Also checked yarn: nothing installed globally.");
    expect(closing_line(data, "package", "")).toBeNull();
    expect(closing_line(data, "all", "x")).toBeNull();
  });
});

test.each([
  [["Yarn"], "Also checked Yarn: nothing installed globally."],
  [["Yarn", "Bun"], "Also checked Yarn and Bun: nothing installed globally."],
  [["Yarn", "Bun", "Cargo"], "Also checked Yarn, Bun and Cargo: nothing installed globally."],
])("closing_line names %j", (names, expected) => {
  const data = inventory(names.map((name) => mgr({ id: "yarn", name })));
  expect(closing_line(data, "all", "")).toBe(expected);
});

test.each([
  ["any stored data makes items", "npm", ["package", "storage"], "2 items"],
  ["one stored entry", "npm", ["storage"], "1 item"],
  ["all runtimes", "simulators", ["runtime", "runtime"], "2 runtimes"],
  ["rustup's toolchains", "rustup", ["toolchain"], "1 toolchain"],
  ["another manager's toolchains are versions", "nvm", ["toolchain", "toolchain", "toolchain"], "3 versions"],
  ["a mix without stored data", "homebrew", ["package", "toolchain"], "2 packages"],
] as const)("header_count_noun: %s", (_, manager, kinds, expected) => {
  expect(header_count_noun(manager, kinds.map((kind) => ({ kind })))).toBe(expected);
});

test.each([
  ["macOS: simulator runtimes have a tab", MACOS, ["All", "Packages", "Toolchains", "Runtimes", "Stored data"]],
  ["Linux: no simulators, so no tab of runtimes", LINUX, ["All", "Packages", "Toolchains", "Stored data"]],
] as const)("kind segments on %s", async (_, words, labels) => {
  vi.resetModules();
  vi.doMock("@platform-words", () => ({ WORDS: words }));
  const rules = await import("./rules");
  vi.doUnmock("@platform-words");
  expect(rules.KIND_CHOICES.map((choice) => choice.label)).toStrictEqual(labels);
  expect(rules.header_subtitle(undefined)).toBe(words.packages_subtitle);
});

describe("uninstall_error_line", () => {
  const result = (partial: Partial<UninstallResult>): UninstallResult => ({
    managerId: "npm",
    packageId: "typescript",
    command: "npm uninstall --global typescript",
    exitCode: 0,
    success: true,
    output: "",
    removed: true,
    freedBytes: 10,
    ...partial,
  });
  test.each([
    ["removed", result({}), null, null],
    ["before it ran", null, null, null],
    ["success but still listed", result({ removed: false }), null, "npm finished, but typescript is still installed."],
    ["an exit code", result({ removed: false, success: false, exitCode: 1 }), null, "Still installed (exit code 1)."],
    ["no exit code", result({ removed: false, success: false, exitCode: null }), null, "Still installed."],
    ["a rejection", null, "npm is not installed", "npm is not installed"],
  ] as const)("%s", (_, answer, rejection, expected) => {
    expect(uninstall_error_line("npm", "typescript", answer, rejection)).toBe(expected);
  });
});

describe("can_confirm_removal", () => {
  const plan = { method: "trash" as const, fingerprint: '{"paths":["/h/.nvm"]}' };
  const ready = { checked: true, plan, running: false, loading: false, failed: false };
  test.each([
    ["ticked with a plan", ready, true],
    ["not ticked", { ...ready, checked: false }, false],
    ["no plan yet", { ...ready, plan: undefined }, false],
    ["an unavailable plan", { ...ready, plan: { method: "unavailable" as const, fingerprint: "x" } }, false],
    ["an empty fingerprint", { ...ready, plan: { method: "package" as const, fingerprint: "" } }, false],
    ["while removing", { ...ready, running: true }, false],
    ["while the plan loads", { ...ready, loading: true }, false],
    ["with an error shown", { ...ready, failed: true }, false],
  ])("%s", (_, state, expected) => {
    expect(can_confirm_removal(state)).toBe(expected);
  });
});

describe("the cached inventory after a removal", () => {
  const nvm = mgr({
    id: "nvm",
    packages: [
      pkg({ id: "v18", kind: "toolchain", removal: "trash", bytes: 100, path: `${HOME}/.nvm/versions/node/v18` }),
      pkg({ id: "v20", kind: "toolchain", removal: "trash", bytes: 200, path: `${HOME}/.nvm/versions/node/v20` }),
    ],
    totalBytes: 300,
  });
  const npm = mgr({
    id: "npm",
    packages: [
      pkg({ id: "tsc", bytes: 30, path: `${HOME}/.nvm/versions/node/v20/lib/node_modules/typescript` }),
      pkg({ id: "eslint", bytes: 20, path: `${HOME}/.nvmrc-tools/eslint` }),
      pkg({ id: "cache", bytes: 5, path: null, kind: "storage" }),
    ],
    totalBytes: 55,
  });
  const data: PackageInventory = { managers: [nvm, npm], totalBytes: 325, packageCount: 5 };

  test("a trash removal drops its rows and recounts", () => {
    const after = drop_entry_keys(data, ["nvm::v18"]);
    expect(after.managers[0].packages.map((p) => p.id)).toEqual(["v20"]);
    expect(after.managers[0].totalBytes).toBe(200);
    expect(after.managers[1]).toBe(data.managers[1]);
    // npm's typescript lies inside v20: counted once.
    expect(after.totalBytes).toBe(200 + 20 + 5);
    expect(after.packageCount).toBe(4);
  });

  test("a manager removal drops every entry at or under a removed path", () => {
    const after = drop_removed_entries(data, [`${HOME}/.nvm`]);
    expect(after.managers[0].packages).toEqual([]);
    expect(after.managers[0].totalBytes).toBe(0);
    // "~/.nvmrc-tools" is not under "~/.nvm"; an entry without a path stays.
    expect(after.managers[1].packages.map((p) => p.id)).toEqual(["eslint", "cache"]);
    expect(after.managers[1].totalBytes).toBe(25);
    expect(after.totalBytes).toBe(25);
    expect(after.packageCount).toBe(2);
  });
});

describe("review", () => {
  const nvm = mgr({
    id: "nvm",
    name: "nvm",
    packages: [
      pkg({ id: "v18", name: "Node.js", version: "18.20.8", kind: "toolchain", removal: "trash", bytes: 100, path: `${HOME}/.nvm/v18` }),
      pkg({ id: "v20", name: "Node.js", version: "20.1.0", kind: "toolchain", removal: "trash", active: true, path: `${HOME}/.nvm/v20` }),
    ],
  });
  const gem = mgr({
    id: "gem",
    name: "RubyGems",
    packages: [
      pkg({ id: "rake", removal: "command" }),
      pkg({ id: "old", removal: "trash", path: `${HOME}/.gem/old`, requestedBy: "unknown" }),
      pkg({ id: "cache", kind: "storage", removal: "trash", path: `${HOME}/.gem/cache` }),
    ],
  });
  const data = inventory([nvm, gem]);

  test("splits the selection; entries that cannot be selected are never sent", () => {
    const keys = new Set(["nvm::v18", "nvm::v20", "gem::rake", "gem::old", "gem::cache"]);
    const review = review_selection(data, keys);
    expect(review.command.map((item) => item.key)).toEqual(["gem::rake"]);
    expect(review.trash.map((item) => item.key)).toEqual(["nvm::v18", "gem::old"]);
  });

  test("toolchain versions alone skip the uninstall dialog, in a request named after versions", () => {
    const review = review_selection(data, new Set(["nvm::v18"]));
    expect(review_action(review)).toBe("trash");
    expect(review_action(review_selection(data, new Set(["nvm::v18", "gem::rake"])))).toBe("uninstall");
    expect(review_action(review_selection(data, new Set(["gem::cache"])))).toBe("nothing");
    const request = trash_request(review.trash, HOME);
    expect(request.title).toBe("Remove 1 version");
    expect(request.candidates).toEqual([
      { id: "nvm::v18", path: `${HOME}/.nvm/v18`, name: "Node.js 18.20.8", bytes: 100, method: "trash", detail: "nvm · ~/.nvm/v18" },
    ]);
    expect(trash_request(review_selection(data, new Set(["nvm::v18", "gem::old"])).trash, HOME).title).toBe("Remove 2 items");
  });
});

test("the Overview's summary is the selectable entries, their paths counted once", () => {
  const sample = packages_sample();
  const found = packages_summary.extract(sample, get_settings());
  const selectable = sample.managers.flatMap((m) => m.packages).filter(is_selectable);
  expect(found.count).toBe(selectable.length);
  expect(found.bytes).toBe(unique_bytes(selectable));
  expect(found.items?.every((item: { path: string }) => selectable.some((entry) => entry.path === item.path))).toBe(true);
  expect(found.items?.some((item: { path: string }) => item.path.includes("_cacache"))).toBe(false);
});
