// The Applications list under ["apps"] and its found summary.
import { z } from "zod";
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";

export const AppSchema = z.object({
  bytes: z.number(),
  canUninstall: z.boolean(),
  isRunning: z.boolean(),
  lastUsedAt: z.string().nullable(),
});
export type App = z.infer<typeof AppSchema>;

export const AppsListSchema = z.object({ apps: z.array(AppSchema), totalBytes: z.number() });
export type AppsList = z.infer<typeof AppsListSchema>;

export const APPS_KEY = ["apps"] as const;

/** An app last opened this many days ago or earlier counts as unused. */
export const UNUSED_AFTER_DAYS = 90;
const DAY_MS = 86_400_000;

export const apps_queries = {
  scan: () =>
    scan_query(APPS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.apps_list, {}, { schema: AppsListSchema, jobId, onProgress }),
    ),
};

/** Not running, and never opened or last opened at least 90 days ago. */
export function is_unused(app: App, now: number = Date.now()): boolean {
  if (app.isRunning) return false;
  if (app.lastUsedAt === null) return true;
  const opened = Date.parse(app.lastUsedAt);
  // A date that does not parse says nothing about use: the app counts as used.
  return Number.isFinite(opened) && now - opened >= UNUSED_AFTER_DAYS * DAY_MS;
}

/** The unused apps that can be uninstalled; apps have no paths to count. */
export function apps_found(result: AppsList, now: number = Date.now()) {
  const unused = result.apps.filter((app) => app.canUninstall && is_unused(app, now));
  return { bytes: unused.reduce((sum, app) => sum + app.bytes, 0), count: unused.length };
}

export const apps_summary: ViewSummary = {
  scan: apps_queries.scan(),
  quick: true,
  extract: (result: AppsList) => apps_found(result),
};
