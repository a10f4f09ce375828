import { describe, expect, test } from "vitest";
import { projects_result_without_path } from "./projects_result";

const artifact = (path: string, projectPath: string, bytes: number) => ({ path, projectPath, bytes, name: "x" });

describe("projects_result_without_path", () => {
  const result = {
    roots: ["/Users/x"],
    artifacts: [
      artifact("/Users/x/Dev/shop/node_modules", "/Users/x/Dev/shop", 500),
      artifact("/Users/x/Dev/shop/.next", "/Users/x/Dev/shop", 100),
      artifact("/Users/x/Dev/shopping/node_modules", "/Users/x/Dev/shopping", 200),
      artifact("/Users/x/Other/target", "/Users/x/Other", 50),
    ],
    projectCount: 3,
    totalBytes: 850,
  };

  test.each<[string, string, string[], number, number]>([
    ["a project folder takes its build folders", "/Users/x/Dev/shop", ["/Users/x/Dev/shopping/node_modules", "/Users/x/Other/target"], 2, 250],
    ["a trailing slash is the same folder", "/Users/x/Dev/shop/", ["/Users/x/Dev/shopping/node_modules", "/Users/x/Other/target"], 2, 250],
    ["an artifact's own path", "/Users/x/Other/target", ["/Users/x/Dev/shop/node_modules", "/Users/x/Dev/shop/.next", "/Users/x/Dev/shopping/node_modules"], 2, 800],
    ["a folder above several projects", "/Users/x/Dev", ["/Users/x/Other/target"], 1, 50],
    ["a path inside an artifact leaves it", "/Users/x/Other/target/debug", ["/Users/x/Dev/shop/node_modules", "/Users/x/Dev/shop/.next", "/Users/x/Dev/shopping/node_modules", "/Users/x/Other/target"], 3, 850],
  ])("%s", (_name, path, kept, projects, bytes) => {
    const next = projects_result_without_path(result, path);
    expect(next.artifacts.map((a) => a.path)).toEqual(kept);
    expect(next.projectCount).toBe(projects);
    expect(next.totalBytes).toBe(bytes);
    expect(next.artifacts[0]).toHaveProperty("name", "x");
  });
});
