// The preview's answers for the Applications view: a believable set of apps, each app's
// support files, and uninstalls that move the app to the Trash.
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, sample_delay, simulate_progress } from "../../lib/preview";
import type { App, AppsList, RelatedFiles, RelatedItem, UninstallReport } from "./schemas";

const DAY_MS = 86_400_000;
// A fixed "now" keeps the sample the same from run to run.
const SAMPLE_NOW = Date.UTC(2026, 5, 1);

function iso(days: number | null): string | null {
  return days === null ? null : new Date(SAMPLE_NOW - days * DAY_MS).toISOString().replace(".000Z", "+00:00");
}

type Row = [string, string | null, string | null, number, number | null, App["source"], string | null, boolean, boolean];

const ROWS: readonly Row[] = [
  // path, bundle id, version, bytes, days since opened, source, cask, running, can uninstall
  ["/Applications/Xcode.app", "com.apple.dt.Xcode", "16.2", 12_400_000_000, 3, "app-store", null, false, true],
  ["/Applications/Final Cut Pro.app", "com.apple.FinalCut", "11.0", 6_120_000_000, 220, "app-store", null, false, true],
  ["/Applications/Docker.app", "com.docker.docker", "4.37.1", 2_310_000_000, 12, "homebrew", "docker", true, true],
  ["/Applications/Visual Studio Code.app", "com.microsoft.VSCode", "1.96.2", 612_000_000, 0, "homebrew", "visual-studio-code", true, true],
  ["/Applications/Blender.app", "org.blenderfoundation.blender", "4.3.2", 1_280_000_000, 410, "other", null, false, true],
  ["/Applications/Slack.app", "com.tinyspeck.slackmacgap", "4.41.105", 498_000_000, 1, "other", null, true, true],
  [`${SAMPLE_HOME}/Applications/Figma.app`, "com.figma.Desktop", "124.7.4", 412_000_000, 95, "other", null, false, true],
  ["/Applications/Zoom.app", "us.zoom.xos", "6.3.1", 387_000_000, null, "other", null, false, true],
  ["/Applications/Vantorel.app", "com.vantorel.mac", "1.0", 48_000_000, 0, "other", null, true, false],
  ["/System/Applications/Safari.app", "com.apple.Safari", "18.2", 32_000_000, 0, "other", null, false, false],
];

export function apps_sample_result(): AppsList {
  const apps = ROWS.map(([path, bundleId, version, bytes, days, source, cask, running, can]): App => ({
    id: path,
    path,
    name: path.slice(path.lastIndexOf("/") + 1).replace(/\.app$/, ""),
    bundleId,
    version,
    category: null,
    bytes,
    lastUsedAt: iso(days),
    source,
    homebrewToken: cask,
    isRunning: running,
    isAppleApp: bundleId?.startsWith("com.apple.") ?? false,
    canUninstall: can,
  })).sort((a, b) => b.bytes - a.bytes);
  return { apps, totalBytes: apps.reduce((sum, app) => sum + app.bytes, 0) };
}

export async function apps_sample(context: SampleContext): Promise<AppsList> {
  const answer = apps_sample_result();
  remember_sample_sizes(answer.apps);
  // The listing is quick: the answer comes at once, without progress.
  await sample_delay(50, context.signal);
  return answer;
}

function related_items(app_path: string): RelatedItem[] {
  const name = app_path.slice(app_path.lastIndexOf("/") + 1).replace(/\.app$/, "");
  const id = ROWS.find(([path]) => path === app_path)?.[1] ?? `com.example.${name.toLowerCase()}`;
  const item = (relative: string, kind: RelatedItem["kind"], bytes: number, needsAdmin = false): RelatedItem => ({
    path: relative.startsWith("/") ? relative : `${SAMPLE_HOME}/Library/${relative}`,
    name: relative.slice(relative.lastIndexOf("/") + 1),
    kind,
    bytes,
    modifiedAt: iso(4),
    removal: kind === "caches" || kind === "logs" || kind === "saved-state" ? "delete" : "trash",
    needsAdmin,
  });
  const items = [
    item(`Application Support/${name}`, "support-files", 184_000_000),
    item(`Caches/${id}`, "caches", 96_400_000),
    item(`Preferences/${id}.plist`, "preferences", 12_288),
    item(`Saved Application State/${id}.savedState`, "saved-state", 40_960),
  ];
  if (name === "Docker") items.push(item(`/Library/LaunchDaemons/${id}.vmnetd.plist`, "launch-daemon", 4_096, true));
  return items;
}

export async function related_sample(context: SampleContext): Promise<RelatedFiles> {
  await sample_delay(350, context.signal);
  const path = String(context.args.path);
  const items = related_items(path);
  remember_sample_sizes(items);
  return { appPath: path, items, totalBytes: items.reduce((sum, item) => sum + item.bytes, 0) };
}

export async function uninstall_sample(context: SampleContext): Promise<UninstallReport> {
  const request = context.args.request as { appPath: string; homebrewToken: string | null; related: { path: string; method: "trash" | "delete" }[] };
  const app = apps_sample_result().apps.find((candidate) => candidate.path === request.appPath);
  const sizes = new Map(related_items(request.appPath).map((item) => [item.path, item.bytes]));
  await simulate_progress(context, "uninstalling", 700, app?.bytes ?? 0, [request.appPath, ...request.related.map((item) => item.path)]);
  const removed = [
    { path: request.appPath, bytes: app?.bytes ?? 0, method: "trash" as const },
    ...request.related.map((item) => ({ path: item.path, bytes: sizes.get(item.path) ?? 0, method: item.method })),
  ];
  const sum = (method: "trash" | "delete") =>
    removed.filter((item) => item.method === method).reduce((total, item) => total + item.bytes, 0);
  return {
    appPath: request.appPath,
    status: "uninstalled",
    message: null,
    removedWith: request.homebrewToken ? "homebrew" : "trash",
    removed,
    failed: [],
    freedBytes: sum("delete"),
    trashedBytes: sum("trash"),
  };
}
