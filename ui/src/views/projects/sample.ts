// The preview's projects result: a believable developer folder with every kind group, idle and
// active projects and "review" folders.
import { SAMPLE_HOME } from "../../lib/preview";
import type { ArtifactKind, ProjectArtifact, ProjectsScanResult } from "./schemas";

type Row = [project: string, name: string, folder: string, kind: ArtifactKind, restore: string | null, risk: "safe" | "review", idle: number];

const ROWS: Row[] = [
  ["storefront", "storefront", "node_modules", "node-modules", "pnpm install", "safe", 212],
  ["storefront", "storefront", ".next", "next", null, "safe", 212],
  ["admin-panel", "admin-panel", "node_modules", "node-modules", "npm install", "safe", 45],
  ["admin-panel", "admin-panel", "dist", "dist", "npm run build", "review", 45],
  ["blog", "blog", "node_modules", "node-modules", "yarn", "safe", 3],
  ["blog", "blog", ".svelte-kit", "svelte-kit", null, "safe", 3],
  ["ray-tracer", "ray-tracer", "target", "target", "cargo build", "safe", 380],
  ["cli-tools", "cli-tools", "target", "target", "cargo build", "safe", 12],
  ["ml-notebooks", "ml-notebooks", ".venv", "venv", "uv sync", "safe", 96],
  ["ml-notebooks", "ml-notebooks", ".pytest_cache", "pytest-cache", null, "safe", 96],
  ["scraper", "scraper", "venv", "venv", null, "review", 150],
  ["scraper", "scraper", ".mypy_cache", "mypy-cache", null, "safe", 150],
  ["WeatherApp", "WeatherApp", "Pods", "pods", "pod install", "safe", 64],
  ["android-client", "android-client", "build", "gradle-build", "./gradlew build", "safe", 31],
  ["android-client", "android-client", ".gradle", "gradle", null, "safe", 31],
  ["flappy", "flappy", ".dart_tool", "dart-tool", "flutter pub get", "safe", 29],
  ["legacy-site", "acme/legacy-site", "vendor", "vendor", "composer install", "review", 540],
  ["infra", "infra", ".terraform", "terraform", "terraform init", "safe", 18],
  ["zig-game", "zig-game", "zig-cache", "zig-cache", null, "safe", 74],
];

/** A deterministic sample of the projects scan. */
export function sample_projects(now: number = Date.UTC(2026, 5, 1)): ProjectsScanResult {
  const artifacts: ProjectArtifact[] = ROWS.map(([folder, name, dir, kind, restore, risk, idle], i) => {
    const projectPath = `${SAMPLE_HOME}/Developer/${folder}`;
    return {
      path: `${projectPath}/${dir}`,
      name: dir,
      kind,
      bytes: Math.round(3_800_000_000 / (i + 1) ** 1.2) + ((i * 7_919) % 100_000) * 512,
      files: 1_200 + ((i * 3_301) % 90_000),
      risk,
      restore,
      removal: "trash",
      projectPath,
      projectName: name,
      lastActivity: new Date(now - idle * 86_400_000).toISOString(),
      idleDays: idle,
    };
  });
  artifacts.sort((a, b) => b.bytes - a.bytes);
  return {
    roots: [SAMPLE_HOME],
    artifacts,
    projectCount: new Set(artifacts.map((artifact) => artifact.projectPath)).size,
    totalBytes: artifacts.reduce((sum, artifact) => sum + artifact.bytes, 0),
  };
}
