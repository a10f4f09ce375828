// The found summaries of the areas, the Overview's rows and its total, and Scan everything.
import { WORDS } from "@platform-words";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { found_total, read_found, type FoundRecord, type ViewSummary } from "../lib/found";
import { query_client } from "../lib/queries";
import type { AnyScanOptions } from "../lib/scan_query";
import { get_settings, use_settings, type UserSettings } from "../lib/settings";
import { apps_summary } from "../views/apps/queries";
import { browsers_summary } from "../views/browsers/queries";
import { caches_summary } from "../views/caches/queries";
import { downloads_summary } from "../views/downloads/queries";
import { junk_summary } from "../views/junk/queries";
import { leftovers_summary } from "../views/leftovers/queries";
import { packages_summary } from "../views/packages/queries";
import { photos_summary } from "../views/photos/queries";
import { projects_view_summary } from "../views/projects/queries";
import { space_summary } from "../views/space/queries";
import { stale_view_summary } from "../views/stale/queries";
import { VIEW_IDS, type ViewId } from "./view_table";

/** Every area with a found figure; docker and archive have none. */
export const SUMMARIES: Partial<Record<ViewId, ViewSummary>> = {
  caches: caches_summary,
  browsers: browsers_summary,
  downloads: downloads_summary,
  junk: junk_summary,
  apps: apps_summary,
  leftovers: leftovers_summary,
  space: space_summary,
  stale: stale_view_summary,
  photos: photos_summary,
  projects: projects_view_summary,
  packages: packages_summary,
};

/** The Overview's rows, in order, with the line under each title. */
export const OVERVIEW_ROWS: readonly { id: ViewId; text: string }[] = [
  { id: "caches", text: "App caches, logs and crash reports that rebuild themselves" },
  { id: "browsers", text: WORDS.overview_browsers },
  { id: "downloads", text: "Installers, archives and forgotten downloads" },
  { id: "junk", text: WORDS.overview_junk },
  { id: "leftovers", text: "Support files left behind by apps you deleted" },
  { id: "projects", text: "node_modules and build folders of idle projects" },
  { id: "packages", text: "Global npm, Homebrew, Python and other toolchains" },
  { id: "docker", text: WORDS.overview_docker },
  { id: "photos", text: WORDS.overview_photos },
  { id: "apps", text: "Installed apps, their size and when you last opened them" },
  { id: "stale", text: "Folders nobody has touched in months" },
  { id: "space", text: "Every folder by size, drawn as a map" },
  { id: "archive", text: "Zip a folder to keep a copy somewhere else" },
];

/** Areas whose found records the total adds up: apps and space show their own figures only. */
const TOTAL_AREAS: readonly ViewId[] = OVERVIEW_ROWS.map((row) => row.id).filter(
  (id) => id !== "apps" && id !== "space",
);

/** The Overview's total of what can be removed, from the cached results. */
export function overview_found_total(
  client: QueryClient = query_client,
  settings: UserSettings = get_settings(),
): number {
  const records: FoundRecord[] = [];
  for (const id of TOTAL_AREAS) {
    const summary = SUMMARIES[id];
    const record = summary ? read_found(summary, client, settings) : null;
    if (record) records.push(record);
  }
  return found_total(records);
}

/** The total, computed again whenever the query cache or the settings change. */
export function use_overview_found_total(): number {
  const client = useQueryClient();
  const settings = use_settings();
  // Counts the cache's changes, so the total is worked out once per change, not per render.
  const [version, set_version] = useState(0);
  useEffect(() => client.getQueryCache().subscribe(() => set_version((count) => count + 1)), [client]);
  return useMemo(() => overview_found_total(client, settings), [client, settings, version]);
}

/** The group key of Scan everything. */
export const SCAN_EVERYTHING_KEY = ["scan-everything"] as const;

/** The quick scans, in view-table order. */
export const SCAN_EVERYTHING: readonly AnyScanOptions[] = VIEW_IDS.flatMap((id) => {
  const summary = SUMMARIES[id];
  return summary?.quick ? [summary.scan] : [];
});
