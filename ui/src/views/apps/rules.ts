// The Applications view's rules: which apps are unused, the filter and search, the texts of
// a row, the letter tile, and the list after uninstalled apps leave it.
import { WORDS } from "@platform-words";
import { count_noun, format_age, format_bytes } from "../../lib/format";
import type { App, AppSource, AppsList } from "./schemas";

/** An app last opened this many days ago or earlier counts as unused. */
export const UNUSED_AFTER_DAYS = 90;
const DAY_MS = 86_400_000;

/** This program's own bundle identifier: its row can never be uninstalled. */
export const OWN_BUNDLE_ID = "com.vantorel.mac";

export type AppFilter = "all" | "unused" | "app-store" | "homebrew";

export const FILTERS: readonly { value: AppFilter; label: string }[] = [
  { value: "all", label: "All" },
  { value: "unused", label: "Unused" },
  { value: "app-store", label: "App Store" },
  { value: "homebrew", label: "Homebrew" },
];

export const SOURCE_LABELS: Record<AppSource, string> = {
  "app-store": "App Store",
  homebrew: "Homebrew",
  other: "Other",
};

type UseFields = Pick<App, "isRunning" | "lastUsedAt">;

/** Not running, and never opened or last opened at least 90 days before `now`. */
export function is_unused_app(app: UseFields, now: number = Date.now()): boolean {
  if (app.isRunning) return false;
  if (app.lastUsedAt === null) return true;
  const opened = Date.parse(app.lastUsedAt);
  // A date that does not parse says nothing about use: the app counts as used.
  return Number.isFinite(opened) && now - opened >= UNUSED_AFTER_DAYS * DAY_MS;
}

export function passes_filter(app: App, filter: AppFilter, now: number = Date.now()): boolean {
  switch (filter) {
    case "all":
      return true;
    case "unused":
      return is_unused_app(app, now);
    default:
      return app.source === filter;
  }
}

/** The search text trimmed and lower-cased; empty matches every app. */
export function matches_search(app: App, search: string): boolean {
  const text = search.trim().toLocaleLowerCase();
  if (text === "") return true;
  return [app.name, app.bundleId, app.homebrewToken].some(
    (field) => field !== null && field.toLocaleLowerCase().includes(text),
  );
}

export function shown_apps(apps: readonly App[], filter: AppFilter, search: string, now: number = Date.now()): App[] {
  return apps.filter((app) => passes_filter(app, filter, now) && matches_search(app, search));
}

/** The count of each filter's segment over all apps. */
export function filter_counts(apps: readonly App[], now: number = Date.now()): Record<AppFilter, number> {
  const counts: Record<AppFilter, number> = { all: 0, unused: 0, "app-store": 0, homebrew: 0 };
  for (const app of apps) for (const { value } of FILTERS) if (passes_filter(app, value, now)) counts[value] += 1;
  return counts;
}

export function header_subtitle(result: AppsList | undefined): string {
  if (!result) return WORDS.apps_subtitle;
  return `${count_noun(result.apps.length, "app")} · ${format_bytes(result.totalBytes)}`;
}

export function empty_match_text(filter: AppFilter): string {
  return filter === "unused" ? "Every app here was opened in the last 90 days." : "Try another filter or search.";
}

export function last_opened_text(app: App, now: number = Date.now()): string {
  if (app.lastUsedAt !== null) return format_age(app.lastUsedAt, now);
  return app.isRunning ? "Running" : "No record";
}

/** The "Last opened" sort key: never-opened apps are the oldest. */
export function last_opened_value(app: App): number {
  if (app.lastUsedAt === null) return 0;
  const time = Date.parse(app.lastUsedAt);
  return Number.isFinite(time) ? time : 0;
}

export type BadgeKind = "running" | "this-app" | "protected";

export function app_badges(app: App): BadgeKind[] {
  const badges: BadgeKind[] = [];
  if (app.isRunning) badges.push("running");
  if (!app.canUninstall) badges.push(app.bundleId === OWN_BUNDLE_ID ? "this-app" : "protected");
  return badges;
}

/** The letter tile of an app without an icon: the name's first letter or digit in any script,
 *  upper-cased, or "?"; air when the name's code points add up to an even number. */
export function tile_letter(name: string): string {
  const first = /[\p{L}\p{N}]/u.exec(name);
  return first ? first[0].toLocaleUpperCase() : "?";
}

export function tile_tone(name: string): "air" | "ink" {
  let sum = 0;
  for (const char of name) sum += char.codePointAt(0) ?? 0;
  return sum % 2 === 0 ? "air" : "ink";
}

/** The list without the uninstalled apps; the total is the sum of the rest. */
export function without_apps(result: AppsList, ids: readonly string[]): AppsList {
  const gone = new Set(ids);
  const apps = result.apps.filter((app) => !gone.has(app.id));
  return { apps, totalBytes: apps.reduce((sum, app) => sum + app.bytes, 0) };
}

/** The selected apps in the listing's order (filtered-out ones included). */
export function selected_apps(result: AppsList | undefined, selected: ReadonlySet<string>): App[] {
  return result ? result.apps.filter((app) => selected.has(app.id) && app.canUninstall) : [];
}
