// The preview's answer to caches_scan: caches of every group, one owner running, one folder
// that needs the password and one group with a private folder.
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, simulate_progress } from "../../lib/preview";
import { CACHE_GROUPS, type CacheGroup, type CacheItem, type CachesScan } from "./schemas";

const H = SAMPLE_HOME;

type Row = [path: string, name: string, owner: string, group: CacheGroup, parts: [string, number][], extra?: Partial<CacheItem>];

const ROWS: readonly Row[] = [
  [`${H}/Library/Caches/com.spotify.client`, "Spotify", "com.spotify.client", "app-caches", [["", 2_310_000_000]], { appName: "Spotify", isOwnerRunning: true }],
  [`${H}/Library/Caches/com.microsoft.VSCode.ShipIt`, "Visual Studio Code updater", "com.microsoft.VSCode.ShipIt", "app-caches", [["", 412_000_000]], { appName: "Visual Studio Code" }],
  [`${H}/Library/Caches/com.tinyspeck.slackmacgap`, "Slack", "com.tinyspeck.slackmacgap", "app-caches", [["", 288_000_000]], { appName: "Slack" }],
  [`${H}/Library/Caches/com.figma.Desktop`, "Figma", "com.figma.Desktop", "app-caches", [["", 196_500_000]]],
  [`${H}/Library/Caches/com.apple.Music`, "Music", "com.apple.Music", "macos-caches", [["", 820_000_000]], { suggested: false }],
  [`${H}/Library/Caches/com.apple.iconservices.store`, "Iconservices store", "com.apple.iconservices.store", "macos-caches", [["", 64_000_000]], { suggested: false }],
  [`${H}/Library/Containers/net.whatsapp.WhatsApp/Data/Library/Caches`, "WhatsApp", "net.whatsapp.WhatsApp", "sandbox-caches", [["/Media", 910_000_000], ["/Previews", 144_000_000], ["/Cache.db", 3_200_000]], { appName: "WhatsApp" }],
  [`${H}/Library/Containers/com.apple.mail/Data/Library/Caches`, "Mail", "com.apple.mail", "sandbox-caches", [["/com.apple.mail", 233_000_000]], { suggested: false }],
  [`${H}/Library/Logs/JetBrains`, "JetBrains", "JetBrains", "logs", [["", 141_000_000]]],
  [`${H}/Library/Logs/zoom.us`, "zoom.us", "zoom.us", "logs", [["", 38_000_000]]],
  [`${H}/Library/Logs/DiagnosticReports/Retired`, "Retired reports", "Retired", "crash-reports", [["", 12_400_000]]],
  [`${H}/Library/Logs/DiagnosticReports/Xcode_2026-05-02-101112.ips`, "Xcode", "Xcode_2026-05-02-101112.ips", "crash-reports", [["", 420_000]]],
  ["/Library/Caches/com.apple.iconservices.store", "Iconservices store", "com.apple.iconservices.store", "system-caches", [["", 702_000_000]], { suggested: false, needsAdmin: true }],
  ["/Library/Caches/com.microsoft.autoupdate2", "Autoupdate2", "com.microsoft.autoupdate2", "system-caches", [["", 91_000_000]], { suggested: false, needsAdmin: true }],
];

export function caches_sample_result(): CachesScan {
  const items: CacheItem[] = ROWS.map(([path, name, owner, group, parts, extra]) => {
    const removalPaths = parts.map(([suffix, bytes]) => ({ path: `${path}${suffix}`, bytes }));
    return {
      path,
      name,
      owner,
      group,
      bytes: removalPaths.reduce((sum, part) => sum + part.bytes, 0),
      modifiedAt: "2026-05-28T09:12:00+00:00",
      removal: "delete" as const,
      removalPaths,
      appName: null,
      isOwnerRunning: false,
      needsAdmin: false,
      suggested: true,
      ...extra,
    };
  }).sort((a, b) => b.bytes - a.bytes);
  const sum = (list: readonly CacheItem[]) => list.reduce((total, item) => total + item.bytes, 0);
  return {
    items,
    groups: CACHE_GROUPS.map((group) => {
      const members = items.filter((item) => item.group === group);
      return { group, count: members.length, bytes: sum(members), unreadable: group === "sandbox-caches" ? 2 : 0 };
    }),
    totalBytes: sum(items),
    suggestedBytes: sum(items.filter((item) => item.suggested)),
    unreadable: 2,
  };
}

export async function caches_sample(context: SampleContext): Promise<CachesScan> {
  const answer = caches_sample_result();
  const parts = answer.items.flatMap((item) => item.removalPaths);
  remember_sample_sizes(parts);
  await simulate_progress(context, "measuring", 900, answer.totalBytes, parts.slice(0, 8).map((part) => part.path));
  return answer;
}
