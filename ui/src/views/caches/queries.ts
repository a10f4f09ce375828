// The System Caches scan under ["caches"] and its found summary.
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";
import { CachesScanSchema, type CachesScan } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export { CachesScanSchema, type CachesScan } from "./schemas";

export const CACHES_KEY = ["caches"] as const;

export const caches_queries = {
  scan: () =>
    scan_query(CACHES_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.caches_scan, {}, { schema: CachesScanSchema, jobId, onProgress, sample: samples("caches_sample") }),
    ),
};

/** The suggested items and every path they would remove. */
export const caches_summary: ViewSummary = {
  scan: caches_queries.scan(),
  quick: true,
  extract: (result: CachesScan) => {
    const suggested = result.items.filter((item) => item.suggested);
    return {
      bytes: result.suggestedBytes,
      count: suggested.length,
      items: suggested.flatMap((item) => item.removalPaths),
    };
  },
};
