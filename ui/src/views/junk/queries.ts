// The Junk scan under ["junk"] and its found summary.
import { z } from "zod";
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { FoundItem, ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";

export const JunkScanSchema = z.object({
  rules: z.array(
    z.object({
      risk: z.enum(["safe", "review"]),
      totalBytes: z.number(),
      items: z.array(z.object({ path: z.string().nullable(), bytes: z.number() })),
    }),
  ),
  totalBytes: z.number(),
});
export type JunkScan = z.infer<typeof JunkScanSchema>;

export const JUNK_KEY = ["junk"] as const;

export const junk_queries = {
  scan: () =>
    scan_query(JUNK_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.junk_scan, {}, { schema: JunkScanSchema, jobId, onProgress }),
    ),
};

/** The rules that are safe to run: their bytes, their items, and those items that have a path. */
export const junk_summary: ViewSummary = {
  scan: junk_queries.scan(),
  quick: true,
  extract: (result: JunkScan) => {
    const safe = result.rules.filter((rule) => rule.risk === "safe");
    const items = safe.flatMap((rule) => rule.items);
    return {
      bytes: safe.reduce((sum, rule) => sum + rule.totalBytes, 0),
      count: items.length,
      items: items.filter((item): item is FoundItem => item.path !== null),
    };
  },
};
