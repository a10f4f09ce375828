// The Junk view's commands: the scan under ["junk"] and one tool's own cleanup per call.
import type { QueryClient } from "@tanstack/react-query";
import { call_command, new_job_id } from "../../lib/client";
import { invalidate_system } from "../../lib/queries";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";
import { junk_view_summary } from "./rules";
import { JunkActionResultSchema, JunkScanResultSchema, type JunkActionResult, type JunkScanResult } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const JUNK_KEY = ["junk"] as const;
/** The Docker view's queries, which the Docker rule's cleanup affects too. */
const DOCKER_KEY = ["docker"] as const;

export const junk_queries = {
  scan: () =>
    scan_query(JUNK_KEY, ({ jobId, onProgress }) =>
      call_command("junk_scan", {}, { schema: JunkScanResultSchema, jobId, onProgress, sample: samples("sample_junk_scan") }),
    ),
};

/** Runs a rule's own cleanup command; no progress is shown for it. */
export function run_junk_action(ruleId: string): Promise<JunkActionResult> {
  return call_command(
    "junk_run_action",
    { ruleId },
    { schema: JunkActionResultSchema, jobId: new_job_id(), sample: samples("sample_junk_action") },
  );
}

/** After a cleanup command: the system figures refetch, and for Docker its view's scan is
 *  marked out of date without running. */
export function refresh_after_junk_action(client: QueryClient, ruleId: string): void {
  void invalidate_system(client).catch(() => undefined);
  if (ruleId === "docker")
    void client.invalidateQueries({ queryKey: DOCKER_KEY, refetchType: "none" }).catch(() => undefined);
}

/** The rules that are safe to run: their bytes, their items, and those items that have a path. */
export const junk_summary: ViewSummary = {
  scan: junk_queries.scan(),
  quick: true,
  extract: (result: JunkScanResult) => junk_view_summary(result),
};
