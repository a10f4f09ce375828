// The Browsers scan under ["browsers"], the quit of one browser, and the found summary.
import { call_command, new_job_id } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";
import { browsers_view_summary } from "./rules";
import { BrowserQuitSchema, BrowsersScanSchema, type BrowserQuit, type BrowsersScan } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const BROWSERS_KEY = ["browsers"] as const;

export const browsers_queries = {
  scan: () =>
    scan_query(BROWSERS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.browsers_scan, {}, { schema: BrowsersScanSchema, jobId, onProgress, sample: samples("sample_browsers_scan") }),
    ),
};

/** Asks one browser to quit and waits for the answer; no progress is shown for it. */
export function quit_browser(browserId: string): Promise<BrowserQuit> {
  return call_command(COMMANDS.browsers_quit, { browserId }, { schema: BrowserQuitSchema, jobId: new_job_id(), sample: samples("sample_browser_quit") });
}

/** Every target of every browser, with all of their paths. */
export const browsers_summary: ViewSummary = {
  scan: browsers_queries.scan(),
  quick: true,
  extract: (result: BrowsersScan) => browsers_view_summary(result),
};
