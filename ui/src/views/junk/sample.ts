// The Junk view's answers in preview (the page outside the application): a developer's Mac with
// caches, Xcode data, a backup, old screenshots, a chat cache and the Trash, and cleanup
// commands that free what their rule showed.
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, sample_delay, sample_trash_bytes, simulate_progress } from "../../lib/preview";
import type { JunkActionResult, JunkItem, JunkRuleResult, JunkScanResult } from "./schemas";

const H = SAMPLE_HOME;

function item(path: string | null, name: string, bytes: number, detail: string | null = null, modifiedAt: string | null = "2026-04-18T09:12:00+00:00"): JunkItem {
  return { id: path ?? `docker/${name.toLowerCase().replaceAll(" ", "-")}`, path, name, detail, bytes, modifiedAt };
}

function rule(partial: Omit<JunkRuleResult, "totalBytes" | "action" | "note"> & Partial<JunkRuleResult>): JunkRuleResult {
  return {
    action: null,
    note: null,
    ...partial,
    totalBytes: partial.totalBytes ?? partial.items.reduce((sum, i) => sum + i.bytes, 0),
  };
}

/** A fresh sample result, sorted as the native side sorts it. */
export function junk_sample(): JunkScanResult {
  const rules: JunkRuleResult[] = [
    rule({
      id: "xcode-derived-data", title: "Xcode build data", group: "developer", risk: "safe", removal: "delete", kind: "paths",
      description: "Intermediate builds and indexes of your Xcode projects. Xcode rebuilds them on the next build.",
      items: [
        item(`${H}/Library/Developer/Xcode/DerivedData/Shop-bxqkzjrmvtyhdqgwnaekplocsfue`, "Shop", 7_412_000_000, "~/Code/Shop/Shop.xcodeproj"),
        item(`${H}/Library/Developer/Xcode/DerivedData/ModuleCache.noindex`, "Module cache", 1_904_000_000, "Shared by every project"),
      ],
    }),
    rule({
      id: "homebrew", title: "Homebrew downloads", group: "developer", risk: "safe", removal: "delete", kind: "command",
      description: "Downloaded bottles and old versions of formulae Homebrew no longer uses. Downloaded again if you reinstall.",
      items: [
        item("/opt/homebrew/Cellar/node/24.9.0", "node 24.9.0", 88_080_384, "Old version", null),
        item(`${H}/Library/Caches/Homebrew/downloads/wget--1.24.5`, "wget 1.24.5", 1_258_291, "Download", null),
      ],
      action: { command: "brew cleanup --prune=all", label: "Clean up" },
    }),
    rule({
      id: "npm-cache", title: "npm cache", group: "developer", risk: "safe", removal: "delete", kind: "paths",
      description: "Packages it downloaded. Downloaded again when needed.",
      items: [item(`${H}/.npm/_cacache`, "Package cache", 2_318_000_000), item(`${H}/.npm/_npx`, "npx packages", 412_000_000)],
    }),
    rule({
      id: "docker", title: "Docker", group: "developer", risk: "review", removal: "delete", kind: "command",
      description: "Stopped containers, unused networks, dangling images and build cache. Images in use and volumes stay.",
      items: [item(null, "Images", 1_500_000_000, "5 images, 2 in use", null), item(null, "Build Cache", 845_000_000, "31 build cache entries", null)],
      action: { command: "docker system prune -f", label: "Prune" },
      note: "Docker's own estimate. Tagged images you no longer use stay, so it can free less.",
    }),
    rule({
      id: "trash", title: "Trash", group: "system", risk: "review", removal: "delete", kind: "trash",
      description: "Everything you moved to the Trash. Emptying it deletes it for good.",
      items: [], totalBytes: sample_trash_bytes(),
    }),
    rule({
      id: "ios-backups", title: "iPhone and iPad backups", group: "media", risk: "review", removal: "trash", kind: "paths",
      description: "Backups Finder made of your devices. Keep the latest one of every device you still use.",
      items: [item(`${H}/Library/Application Support/MobileSync/Backup/00008030-001A`, "Robin's iPhone", 24_600_000_000, "iPhone 15 · iOS 17.5", "2025-11-02T20:41:00+00:00")],
    }),
    rule({
      id: "old-screenshots", title: "Old screenshots", group: "media", risk: "review", removal: "trash", kind: "paths",
      description: "Screenshots and screen recordings older than 30 days, in the folder macOS saves them to.",
      items: [
        item(`${H}/Desktop/Screen Recording 2026-02-03 at 10.14.22.mov`, "Screen Recording 2026-02-03 at 10.14.22.mov", 312_000_000, null, "2026-02-03T10:14:22+00:00"),
        item(`${H}/Desktop/Screenshot 2026-01-12 at 16.02.10.png`, "Screenshot 2026-01-12 at 16.02.10.png", 2_400_000, null, "2026-01-12T16:02:10+00:00"),
      ],
      note: "From ~/Desktop",
    }),
    rule({
      id: "slack-caches", title: "Slack caches", group: "downloads-like", risk: "safe", removal: "delete", kind: "paths",
      description: "Pages, images and files Slack saved to load faster. Downloaded again as you use it.",
      items: [item(`${H}/Library/Application Support/Slack/Cache`, "Page cache", 640_000_000), item(`${H}/Library/Application Support/Slack/Service Worker/CacheStorage`, "Service worker storage", 280_000_000)],
    }),
  ];
  const shown = rules.filter((r) => r.kind !== "trash" || r.totalBytes > 0);
  return { rules: shown, totalBytes: shown.reduce((sum, r) => sum + r.totalBytes, 0), unreadable: 2 };
}

export async function sample_junk_scan(context: SampleContext): Promise<JunkScanResult> {
  const result = junk_sample();
  const paths = result.rules.flatMap((r) => r.items.flatMap((i) => (i.path ? [i.path] : [])));
  await simulate_progress(context, "measuring", 1400, result.totalBytes, paths);
  remember_sample_sizes(result.rules.flatMap((r) => r.items.flatMap((i) => (i.path ? [{ path: i.path, bytes: i.bytes }] : []))));
  return result;
}

export async function sample_junk_action(context: SampleContext): Promise<JunkActionResult> {
  const ruleId = String(context.args.ruleId);
  await sample_delay(1600, context.signal);
  const lines =
    ruleId === "homebrew"
      ? "Removing: /opt/homebrew/Cellar/node/24.9.0... (2,345 files, 84MB)\nRemoving: ~/Library/Caches/Homebrew/downloads/wget--1.24.5... (1.2MB)"
      : "Total reclaimed space: 2.3GB";
  return { ruleId, success: true, output: lines, rule: null, measured: true };
}
