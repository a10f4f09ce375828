// The preview's answer to leftovers_scan: a home where a few removed apps left files behind.
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, simulate_progress } from "../../lib/preview";
import type { LeftoverGroup, LeftoverItem, LeftoversScan } from "./schemas";

const LIB = `${SAMPLE_HOME}/Library`;

const CHECKED_FOLDERS = [
  "Application Support", "Caches", "Preferences", "Preferences/ByHost", "Containers", "Group Containers",
  "Saved Application State", "Logs", "HTTPStorages", "WebKit", "Cookies", "LaunchAgents", "Application Scripts",
].map((folder) => `~/Library/${folder}`).concat(
  ["Application Support", "Caches", "Preferences", "LaunchAgents", "LaunchDaemons", "PrivilegedHelperTools"].map(
    (folder) => `/Library/${folder}`,
  ),
);

function item(path: string, kind: LeftoverItem["kind"], bytes: number, reason: string, medium = false): LeftoverItem {
  const delete_kinds: readonly string[] = ["caches", "saved-state", "logs"];
  return {
    path,
    name: path.slice(path.lastIndexOf("/") + 1),
    kind,
    bytes,
    modifiedAt: "2026-02-11T09:14:00+00:00",
    confidence: medium ? "medium" : "high",
    reason,
    removal: delete_kinds.includes(kind) ? "delete" : "trash",
    needsAdmin: !path.startsWith(SAMPLE_HOME),
  };
}

function group(id: string, appName: string, identifier: string | null, items: LeftoverItem[]): LeftoverGroup {
  return {
    id,
    appName,
    identifier,
    confidence: items.every((each) => each.confidence === "medium") ? "medium" : "high",
    bytes: items.reduce((sum, each) => sum + each.bytes, 0),
    items: [...items].sort((a, b) => b.bytes - a.bytes || (a.path < b.path ? -1 : 1)),
  };
}

const slack_reason = "No app with the identifier com.tinyspeck.slackmacgap is installed";
const teams_reason =
  "No app with the identifier com.microsoft.teams is installed. Other Microsoft apps are, so this may be shared";

const GROUPS: LeftoverGroup[] = [
  group("slack", "Slack", "com.tinyspeck.slackmacgap", [
    item(`${LIB}/Application Support/Slack`, "support-files", 1_840_000_000, `Named after Slack. ${slack_reason}`, true),
    item(`${LIB}/Caches/com.tinyspeck.slackmacgap`, "caches", 412_000_000, slack_reason),
    item(`${LIB}/Preferences/com.tinyspeck.slackmacgap.plist`, "preferences", 8_192, slack_reason),
    item(`${LIB}/Saved Application State/com.tinyspeck.slackmacgap.savedState`, "saved-state", 61_440, slack_reason),
  ]),
  group("microsoftteamsclassic", "Microsoft Teams classic", "com.microsoft.teams", [
    item(`${LIB}/Containers/com.microsoft.teams`, "container", 960_000_000, teams_reason, true),
    item(`${LIB}/Logs/com.microsoft.teams`, "logs", 22_000_000, teams_reason, true),
  ]),
  group("examplestudio", "Example Studio", null, [
    item(
      `${LIB}/LaunchAgents/com.example.updater.plist`,
      "launch-agent",
      4_096,
      "Starts /Applications/Example Studio.app/Contents/MacOS/updater, which no longer exists",
    ),
  ]),
  group("zoom", "Zoom", "us.zoom", [
    item(`${LIB}/Application Support/zoom.us`, "support-files", 288_000_000, "Named after Zoom. No app with the identifier us.zoom.xos is installed", true),
    item("/Library/PrivilegedHelperTools/us.zoom.ZoomDaemon", "helper-tool", 1_200_000, "No app with the identifier us.zoom.ZoomDaemon is installed"),
    item(`${LIB}/HTTPStorages/us.zoom.xos`, "web-data", 90_112, "No app with the identifier us.zoom.xos is installed"),
  ]),
].sort((a, b) => b.bytes - a.bytes);

export function leftovers_sample_result(): LeftoversScan {
  return {
    groups: GROUPS,
    totalBytes: GROUPS.reduce((sum, each) => sum + each.bytes, 0),
    itemCount: GROUPS.reduce((sum, each) => sum + each.items.length, 0),
    checkedFolders: CHECKED_FOLDERS,
    installedApps: 41,
  };
}

export async function leftovers_sample(context: SampleContext): Promise<LeftoversScan> {
  const answer = leftovers_sample_result();
  const items = answer.groups.flatMap((each) => each.items);
  remember_sample_sizes(items);
  await simulate_progress(context, "measuring", 900, answer.totalBytes, items.map((each) => each.path));
  return answer;
}
