import { describe, expect, test } from "vitest";
import { projects_result_without_ids } from "../../lib/projects_result";
import {
  header_subtitle,
  is_suggested,
  kind_counts,
  kind_options,
  nothing_found_text,
  projects_summary,
  removal_request,
  REVIEW_WARNING,
  restore_text,
  suggested_paths,
  visible_artifacts,
  type Filters,
} from "./rules";
import { sample_projects } from "./sample";
import { ARTIFACT_KINDS, ProjectsScanResultSchema, type ArtifactKind, type ProjectArtifact, type ProjectsScanResult } from "./schemas";

function artifact(path: string, fields: Partial<ProjectArtifact> = {}): ProjectArtifact {
  const projectPath = path.slice(0, path.lastIndexOf("/"));
  return {
    path,
    name: path.slice(path.lastIndexOf("/") + 1),
    kind: "node-modules",
    bytes: 1000,
    files: 10,
    risk: "safe",
    restore: "npm install",
    removal: "trash",
    projectPath,
    projectName: projectPath.slice(projectPath.lastIndexOf("/") + 1),
    lastActivity: null,
    idleDays: 40,
    ...fields,
  };
}

function result_of(artifacts: ProjectArtifact[]): ProjectsScanResult {
  return {
    roots: ["/Users/x"],
    artifacts,
    projectCount: new Set(artifacts.map((a) => a.projectPath)).size,
    totalBytes: artifacts.reduce((sum, a) => sum + a.bytes, 0),
  };
}

describe("kind groups", () => {
  test("every kind belongs to one group", () => {
    const counts = kind_counts(ARTIFACT_KINDS.map((kind) => artifact(`/p/${kind}`, { kind })));
    expect(counts).toEqual({ all: 23, javascript: 8, output: 3, rust: 1, python: 4, mobile: 4, other: 3 });
  });

  const mixed = [
    artifact("/a/node_modules"),
    artifact("/a/.next", { kind: "next" }),
    artifact("/b/target", { kind: "target" }),
    artifact("/c/.venv", { kind: "venv" }),
  ];
  test.each<[string, ProjectArtifact[], "all" | "rust" | "mobile", [string, number][]]>([
    ["groups with artifacts, in order", mixed, "all", [["all", 4], ["javascript", 2], ["rust", 1], ["python", 1]]],
    ["the chosen group stays with count 0", [artifact("/a/node_modules")], "rust", [["all", 1], ["javascript", 1], ["rust", 0]]],
    ["an empty result lists the chosen group alone", [], "mobile", [["all", 0], ["mobile", 0]]],
  ])("kind choice: %s", (_name, artifacts, chosen, expected) => {
    expect(kind_options(artifacts, chosen).map((option) => [option.value, option.count])).toEqual(expected);
  });
});

describe("idle choice and suggestions", () => {
  test.each<[number, "safe" | "review", number, boolean]>([
    [29, "safe", 30, false],
    [30, "safe", 30, true],
    [400, "review", 30, false],
    [13, "safe", 14, false],
    [14, "safe", 14, true],
    [180, "safe", 180, true],
  ])("idle %i days, %s, setting %i: suggested %s", (idleDays, risk, setting, expected) => {
    expect(is_suggested(artifact("/p/node_modules", { idleDays, risk }), setting)).toBe(expected);
  });

  const artifacts = [
    artifact("/shop/node_modules", { idleDays: 30 }),
    artifact("/shop/dist", { kind: "dist", risk: "review", idleDays: 90 }),
    artifact("/blog/node_modules", { idleDays: 29 }),
    artifact("/crab/target", { kind: "target", idleDays: 31, projectName: "crab" }),
  ];

  test.each<[string, Partial<Filters>, string[]]>([
    ["no filter", {}, ["/shop/node_modules", "/shop/dist", "/blog/node_modules", "/crab/target"]],
    ["idle at 30 days", { idle: "idle" }, ["/shop/node_modules", "/shop/dist", "/crab/target"]],
    ["kind rust", { kind: "rust" }, ["/crab/target"]],
    ["text on the project name, any case", { text: "  CRAB " }, ["/crab/target"]],
    ["text on the path", { text: "blog/node" }, ["/blog/node_modules"]],
    ["all three", { kind: "javascript", idle: "idle", text: "shop" }, ["/shop/node_modules"]],
    ["nothing passes", { kind: "python" }, []],
  ])("filters: %s", (_name, filters, expected) => {
    const shown = visible_artifacts(artifacts, { kind: "all", idle: "any", text: "", idleDays: 30, ...filters });
    expect(shown.map((a) => a.path)).toEqual(expected);
  });

  test("'Select suggested' takes suggested rows the filters hide, never 'review' ones", () => {
    const hidden_by_filter = visible_artifacts(artifacts, { kind: "rust", idle: "any", text: "", idleDays: 30 });
    expect(hidden_by_filter.map((a) => a.path)).toEqual(["/crab/target"]);
    expect([...suggested_paths(artifacts, 30)]).toEqual(["/shop/node_modules", "/crab/target"]);
  });

  test("the Overview takes the suggested artifacts only", () => {
    expect(projects_summary(result_of(artifacts), 30)).toEqual({
      bytes: 2000,
      count: 2,
      items: [{ path: "/shop/node_modules", bytes: 1000 }, { path: "/crab/target", bytes: 1000 }],
    });
  });
});

describe("after a removal", () => {
  const artifacts = [
    artifact("/shop/node_modules", { bytes: 500 }),
    artifact("/shop/.next", { kind: "next", bytes: 200 }),
    artifact("/crab/target", { kind: "target", bytes: 900 }),
  ];

  test.each<[string, string[], string[], number, number]>([
    ["one of two folders of a project", ["/shop/.next"], ["/shop/node_modules", "/crab/target"], 2, 1400],
    ["the only folder of a project lowers the project count", ["/crab/target"], ["/shop/node_modules", "/shop/.next"], 1, 700],
    ["ids that are not artifacts change nothing", ["/elsewhere"], ["/shop/node_modules", "/shop/.next", "/crab/target"], 2, 1600],
    ["everything", ["/shop/node_modules", "/shop/.next", "/crab/target"], [], 0, 0],
  ])("the cache keeps the rest: %s", (_name, removed, kept, projects, bytes) => {
    const next = projects_result_without_ids(result_of(artifacts), removed);
    expect(next.artifacts.map((a) => a.path)).toEqual(kept);
    expect(next.projectCount).toBe(projects);
    expect(next.totalBytes).toBe(bytes);
    expect(next.roots).toEqual(["/Users/x"]);
  });

  test("the last target folder removed: the rust group stays chosen with 0, nothing matches", () => {
    const next = projects_result_without_ids(result_of(artifacts), ["/crab/target"]);
    expect(kind_options(next.artifacts, "rust").find((o) => o.value === "rust")?.count).toBe(0);
    expect(visible_artifacts(next.artifacts, { kind: "rust", idle: "any", text: "", idleDays: 30 })).toEqual([]);
  });
});

describe("texts", () => {
  test.each<[string, ProjectArtifact[], string]>([
    ["with artifacts", [artifact("/a/node_modules", { bytes: 4_000_000_000 }), artifact("/a/.next", { kind: "next", bytes: 200_000_000 }), artifact("/b/target", { kind: "target", bytes: 0 })], "2 projects · 3 build folders · 4.2 GB"],
    ["one of each", [artifact("/a/node_modules", { bytes: 1_000_000 })], "1 project · 1 build folder · 1 MB"],
    ["none", [], "node_modules and build folders of projects you are not working on"],
  ])("header subtitle %s", (_name, artifacts, expected) => {
    expect(header_subtitle(result_of(artifacts))).toBe(expected);
  });

  test.each<[string | null, string]>([
    ["pnpm install", "Restore with pnpm install"],
    [null, "Recreated by the next build"],
  ])("restore text of %s", (restore, expected) => {
    expect(restore_text(artifact("/a/node_modules", { restore }))).toBe(expected);
  });

  test.each<[string[], string]>([
    [[], "Vantorel looked in your home folder for node_modules, .next, target, .venv, Pods and other folders a build recreates."],
    [["/Users/x/Dev", "/Volumes/Work"], "Vantorel looked in ~/Dev, /Volumes/Work for node_modules, .next, target, .venv, Pods and other folders a build recreates."],
  ])("nothing found in %j", (roots, expected) => {
    expect(nothing_found_text(roots, "/Users/x")).toBe(expected);
  });
});

describe("the removal request", () => {
  test.each<[string, ProjectArtifact[], string, string | undefined]>([
    ["safe folders", [artifact("/Users/x/shop/node_modules"), artifact("/Users/x/crab/target", { kind: "target", restore: "cargo build" })], "Remove 2 build folders", undefined],
    ["one review folder brings the warning", [artifact("/Users/x/site/dist", { kind: "dist", risk: "review", restore: null })], "Remove 1 build folder", REVIEW_WARNING],
  ])("%s", (_name, chosen, title, warning) => {
    const request = removal_request(chosen, "/Users/x", undefined);
    expect(request.title).toBe(title);
    expect(request.scope).toBe("automated");
    expect(request.itemNoun).toBe("build folder");
    expect(request.warning).toBe(warning);
    expect(request.candidates.map((c) => c.id)).toEqual(chosen.map((a) => a.path));
  });

  test("a candidate's name and detail", () => {
    const [candidate] = removal_request([artifact("/Users/x/shop/node_modules", { projectName: "storefront", restore: "pnpm install" })], "/Users/x", undefined).candidates;
    expect(candidate).toEqual({
      id: "/Users/x/shop/node_modules",
      path: "/Users/x/shop/node_modules",
      name: "storefront · node_modules",
      bytes: 1000,
      method: "trash",
      detail: "Restore with pnpm install · ~/shop",
    });
  });
});

describe("the preview sample", () => {
  test("passes the result schema and shows every group", () => {
    const sample = ProjectsScanResultSchema.parse(sample_projects());
    const counts = kind_counts(sample.artifacts);
    for (const group of ["javascript", "output", "rust", "python", "mobile", "other"] as const) expect(counts[group]).toBeGreaterThan(0);
    expect(sample.artifacts.some((a) => a.risk === "review")).toBe(true);
  });

  test("the schema refuses an unknown kind", () => {
    const bad = { ...sample_projects() };
    bad.artifacts = [{ ...bad.artifacts[0], kind: "bin" as ArtifactKind }];
    expect(ProjectsScanResultSchema.safeParse(bad).success).toBe(false);
  });
});
