// The Leftovers scan under ["leftovers"] and its found summary.
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";
import { LeftoversScanSchema, type LeftoversScan } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export { LeftoversScanSchema, type LeftoversScan } from "./schemas";

export const LEFTOVERS_KEY = ["leftovers"] as const;

export const leftovers_queries = {
  scan: () =>
    scan_query(LEFTOVERS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.leftovers_scan, {}, {
        schema: LeftoversScanSchema,
        jobId,
        onProgress,
        sample: samples("leftovers_sample"),
      }),
    ),
};

/** Every item's path and size; a quick scan. */
export const leftovers_summary: ViewSummary = {
  scan: leftovers_queries.scan(),
  quick: true,
  extract: (result: LeftoversScan) => ({
    bytes: result.totalBytes,
    count: result.itemCount,
    items: result.groups.flatMap((group) => group.items.map((item) => ({ path: item.path, bytes: item.bytes }))),
  }),
};
