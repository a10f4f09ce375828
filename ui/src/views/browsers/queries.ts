// The Browsers scan under ["browsers"] and its found summary.
import { z } from "zod";
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";

const PathBytesSchema = z.object({ path: z.string(), bytes: z.number() });

export const BrowsersScanSchema = z.object({
  browsers: z.array(z.object({ targets: z.array(z.object({ paths: z.array(PathBytesSchema) })) })),
  totalBytes: z.number(),
});
export type BrowsersScan = z.infer<typeof BrowsersScanSchema>;

export const BROWSERS_KEY = ["browsers"] as const;

export const browsers_queries = {
  scan: () =>
    scan_query(BROWSERS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.browsers_scan, {}, { schema: BrowsersScanSchema, jobId, onProgress }),
    ),
};

/** Every target of every browser, with all of their paths. */
export const browsers_summary: ViewSummary = {
  scan: browsers_queries.scan(),
  quick: true,
  extract: (result: BrowsersScan) => {
    const targets = result.browsers.flatMap((browser) => browser.targets);
    return {
      bytes: result.totalBytes,
      count: targets.length,
      items: targets.flatMap((target) => target.paths),
    };
  },
};
