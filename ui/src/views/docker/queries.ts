// The Docker view's commands: the scan under ["docker"] and one checked deletion per call.
import type { QueryClient } from "@tanstack/react-query";
import { call_command, new_job_id } from "../../lib/client";
import { invalidate_system } from "../../lib/queries";
import { scan_query } from "../../lib/scan_query";
import type { DockerDeletion } from "./rules";
import { DockerRemoveResultSchema, DockerScanSchema, type DockerRemoveResult } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const DOCKER_KEY = ["docker"] as const;
/** The Junk view's scan, which the Docker tool's own cleanup there affects too. */
const JUNK_KEY = ["junk"] as const;

export const docker_queries = {
  scan: () =>
    scan_query(DOCKER_KEY, ({ jobId, onProgress }) =>
      call_command("docker_scan", {}, { schema: DockerScanSchema, jobId, onProgress, sample: samples("sample_docker_scan") }),
    ),
};

/** Deletes one item after the native side checked the engine and the item again. */
export function remove_docker_item(entry: DockerDeletion): Promise<DockerRemoveResult> {
  return call_command(
    "docker_remove",
    {
      request: {
        context: entry.context,
        engineId: entry.engineId,
        kind: entry.item.kind,
        itemId: entry.item.id,
        createdAt: entry.item.createdAt,
      },
    },
    { schema: DockerRemoveResultSchema, jobId: new_job_id(), sample: samples("sample_docker_remove") },
  );
}

/** After deletions: the Docker scan runs again, the Junk scan is only marked out of date, and
 *  the disk figures are fetched again. */
export function refresh_after_docker_deletions(client: QueryClient): void {
  void client.invalidateQueries({ queryKey: DOCKER_KEY }).catch(() => undefined);
  void client.invalidateQueries({ queryKey: JUNK_KEY, refetchType: "none" }).catch(() => undefined);
  void invalidate_system(client).catch(() => undefined);
}
