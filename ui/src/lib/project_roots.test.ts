import { QueryClient } from "@tanstack/react-query";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { add_project_roots, remove_project_root, set_project_roots, trim_folder } from "./project_roots";
import { get_settings, SETTINGS_KEY } from "./settings";

describe("project folders", () => {
  test.each<[string, string]>([
    ["/Users/x/Dev/", "/Users/x/Dev"],
    ["/Users/x/Dev///", "/Users/x/Dev"],
    ["/", "/"],
    ["//", "/"],
    ["/Users/x/Dev", "/Users/x/Dev"],
  ])("trim_folder(%s)", (path, expected) => {
    expect(trim_folder(path)).toBe(expected);
  });

  test.each<[string, string[], string[], string[]]>([
    ["a trailing slash then none keeps one entry", [], ["/Users/x/Dev/", "/Users/x/Dev"], ["/Users/x/Dev"]],
    ["new folders are appended in order", ["/a"], ["/c", "/b"], ["/a", "/c", "/b"]],
    ["a folder already listed is not added again", ["/a", "/b"], ["/b/"], ["/a", "/b"]],
  ])("add: %s", (_name, roots, chosen, expected) => {
    expect(add_project_roots(roots, chosen)).toEqual(expected);
  });

  test("remove takes one folder out", () => {
    expect(remove_project_root(["/a", "/b", "/c"], "/b")).toEqual(["/a", "/c"]);
  });

  describe("each change", () => {
    const store = new Map<string, string>();
    beforeEach(() => {
      store.clear();
      vi.stubGlobal("localStorage", {
        getItem: (key: string) => store.get(key) ?? null,
        setItem: (key: string, value: string) => void store.set(key, value),
      });
    });

    test("stores projectRoots and resets the projects scan", async () => {
      const client = new QueryClient();
      client.setQueryData(["projects"], { roots: ["/old"], artifacts: [], projectCount: 0, totalBytes: 0 });
      client.setQueryData(["stale"], { kept: true });
      set_project_roots(["/Users/x/Dev"], client);
      expect(get_settings().projectRoots).toEqual(["/Users/x/Dev"]);
      expect(JSON.parse(store.get(SETTINGS_KEY) ?? "{}").projectRoots).toEqual(["/Users/x/Dev"]);
      await Promise.resolve();
      expect(client.getQueryData(["projects"])).toBeUndefined();
      expect(client.getQueryData(["stale"])).toEqual({ kept: true });

      client.setQueryData(["projects"], { roots: ["/Users/x/Dev"], artifacts: [], projectCount: 0, totalBytes: 0 });
      set_project_roots(remove_project_root(get_settings().projectRoots, "/Users/x/Dev"), client);
      expect(get_settings().projectRoots).toEqual([]);
      expect(client.getQueryData(["projects"])).toBeUndefined();
    });
  });
});
