// The Applications list under ["apps"], each app's icon under ["app-icon", path] and its
// support files under ["app-related", path], the uninstall commands, and the found summary.
import { queryOptions } from "@tanstack/react-query";
import { call_command, client, new_job_id } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { RemovalReportSchema, type RemovalMethod } from "../../lib/schemas";
import { scan_query } from "../../lib/scan_query";
import { is_unused_app } from "./rules";
import {
  AppsListSchema,
  IconSchema,
  RelatedFilesSchema,
  UninstallReportSchema,
  type AppsList,
} from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const APPS_KEY = ["apps"] as const;
export const ICON_KEY = ["app-icon"] as const;
export const RELATED_KEY = ["app-related"] as const;

export const apps_queries = {
  scan: () =>
    scan_query(APPS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.apps_list, {}, { schema: AppsListSchema, jobId, onProgress, sample: samples("apps_sample") }),
    ),
  /** Drawn once per run: never stale, never dropped, never retried; only inside the app. */
  icon: (path: string) =>
    queryOptions({
      queryKey: [...ICON_KEY, path],
      queryFn: () => call_command(COMMANDS.app_icon, { path }, { schema: IconSchema }),
      enabled: client.in_app,
      staleTime: Infinity,
      gcTime: Infinity,
      retry: false,
    }),
  /** One app's files in the Libraries, fresh for 60 s. */
  related: (path: string) =>
    queryOptions({
      queryKey: [...RELATED_KEY, path],
      queryFn: () =>
        call_command(
          COMMANDS.app_related_files,
          { path },
          { schema: RelatedFilesSchema, jobId: new_job_id(), sample: samples("related_sample") },
        ),
      staleTime: 60_000,
      retry: false,
    }),
};

/** The request of one apps_uninstall. */
export interface UninstallRequest {
  appPath: string;
  bundleId: string | null;
  homebrewToken: string | null;
  related: { path: string; method: RemovalMethod }[];
}

export function uninstall_app(
  request: UninstallRequest,
  jobId: string,
  onProgress?: Parameters<typeof call_command>[2]["onProgress"],
) {
  return call_command(
    COMMANDS.apps_uninstall,
    { request },
    { schema: UninstallReportSchema, jobId, onProgress, sample: samples("uninstall_sample") },
  );
}

export function remove_as_admin(items: { path: string; method: RemovalMethod }[], jobId: string) {
  return call_command(
    COMMANDS.files_remove_as_admin,
    { items, scope: "user-chosen" },
    { schema: RemovalReportSchema, jobId },
  );
}

/** The unused apps that can be uninstalled; apps have no paths to count. */
export function apps_found(result: AppsList, now: number = Date.now()) {
  const unused = result.apps.filter((app) => app.canUninstall && is_unused_app(app, now));
  return { bytes: unused.reduce((sum, app) => sum + app.bytes, 0), count: unused.length };
}

export const apps_summary: ViewSummary = {
  scan: apps_queries.scan(),
  quick: true,
  extract: (result: AppsList) => apps_found(result),
};
