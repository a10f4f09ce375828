// The Leftovers scan under ["leftovers"] and its found summary.
import { z } from "zod";
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";

export const LeftoversScanSchema = z.object({
  groups: z.array(z.object({ items: z.array(z.object({ path: z.string(), bytes: z.number() })) })),
  totalBytes: z.number(),
  itemCount: z.number(),
});
export type LeftoversScan = z.infer<typeof LeftoversScanSchema>;

export const LEFTOVERS_KEY = ["leftovers"] as const;

export const leftovers_queries = {
  scan: () =>
    scan_query(LEFTOVERS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.leftovers_scan, {}, { schema: LeftoversScanSchema, jobId, onProgress }),
    ),
};

export const leftovers_summary: ViewSummary = {
  scan: leftovers_queries.scan(),
  quick: true,
  extract: (result: LeftoversScan) => ({
    bytes: result.totalBytes,
    count: result.itemCount,
    items: result.groups.flatMap((group) => group.items),
  }),
};
