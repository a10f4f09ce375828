// The Downloads scan under ["downloads"] and its found summary.
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";
import { DownloadsScanSchema, type DownloadsScan } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export { DownloadsScanSchema, type DownloadsScan } from "./schemas";

export const DOWNLOADS_KEY = ["downloads"] as const;

export const downloads_queries = {
  scan: () =>
    scan_query(DOWNLOADS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.downloads_scan, {}, { schema: DownloadsScanSchema, jobId, onProgress, sample: samples("downloads_sample") }),
    ),
};

/** The downloads and the system installers together. */
export const downloads_summary: ViewSummary = {
  scan: downloads_queries.scan(),
  quick: true,
  extract: (result: DownloadsScan) => {
    const items = [...result.items, ...result.systemInstallers].map(({ path, bytes }) => ({ path, bytes }));
    const unread = result.folderUnread !== undefined;
    return { bytes: result.totalBytes, count: items.length, items, ...(unread ? { unread } : {}) };
  },
};
