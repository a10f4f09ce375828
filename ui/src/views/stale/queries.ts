// The Unused Folders scan: one query under ["stale"]. The key holds no months: every answer
// carries all the groups, so changing the setting shows another group without scanning again.
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";
import { get_settings } from "../../lib/settings";
import { stale_summary } from "./rules";
import { StaleScanResultSchema, type StaleScanResult } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const STALE_KEY = ["stale"] as const;

/** The smallest folder the view asks for. */
export const STALE_MIN_BYTES = 100_000_000;

/** The arguments of one scan, from the settings as they are when it starts. */
export function stale_scan_args(months: number = get_settings().staleMonths) {
  return { options: { months, minBytes: STALE_MIN_BYTES } };
}

export const stale_queries = {
  scan: () =>
    scan_query(STALE_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.stale_scan, stale_scan_args(), {
        schema: StaleScanResultSchema,
        jobId,
        onProgress,
        sample: samples("stale_sample"),
      }),
    ),
};

/** The group of the months in the settings: its folders. */
export const stale_view_summary: ViewSummary = {
  scan: stale_queries.scan(),
  quick: true,
  extract: (result: StaleScanResult, settings) => stale_summary(result, settings.staleMonths),
};
