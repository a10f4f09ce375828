// The space map's queries under the key ["space"]: one scan per root text, then folders and the
// largest files of a scan by its id, and the update after a removal.
import { queryOptions, type QueryClient } from "@tanstack/react-query";
import type { z } from "zod";
import { call_command, type CallOptions } from "../../lib/client";
import type { ViewSummary } from "../../lib/found";
import { NullSchema } from "../../lib/schemas";
import { scan_query, type ScanOptions } from "../../lib/scan_query";
import {
  LargestFilesSchema,
  SpaceChildrenSchema,
  SpaceRemovalResultSchema,
  SpaceScanResultSchema,
  type SpaceScanResult,
  type Tally,
} from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const SPACE_KEY = ["space"] as const;
/** Children asked for per folder. */
export const FOLDER_LIMIT = 400;
/** Files in the largest-files list. */
export const LARGEST_LIMIT = 500;
/** Files in the largest-files summary of a scan. */
export const LARGEST_SUMMARY_LIMIT = 50;

// One set of scan options per root text for the whole page load, so every view and the
// Overview share the same query and its progress.
const scans = new Map<string, ScanOptions<SpaceScanResult>>();

export function space_scan_query(root: string): ScanOptions<SpaceScanResult> {
  let options = scans.get(root);
  if (!options) {
    options = scan_query(["space", root], ({ jobId, onProgress }) =>
      call_command("space_scan", { root }, {
        schema: SpaceScanResultSchema,
        jobId,
        onProgress,
        sample: samples("sample_space_scan"),
      }),
    );
    scans.set(root, options);
  }
  return options;
}

/** The home folder's scan, made at page load: the Overview's space summary too. */
export const home_scan_query = space_scan_query("~");

/** The home folder's largest files; run on demand only, never by Scan everything. */
export const space_summary: ViewSummary = {
  scan: home_scan_query,
  quick: false,
  extract: (result: SpaceScanResult) => ({ bytes: result.largestFiles.bytes, count: result.largestFiles.count }),
};

/** One folder of a scan. Kept only while shown: a deep folder's answer carries its trail's
 *  full paths, so keeping every folder passed on the way down would grow the page by the
 *  depth squared; going back asks the stored tree again, which answers at once. */
export function space_children_query(scanId: string, nodeId: number) {
  return queryOptions({
    queryKey: ["space", "folder", scanId, nodeId] as const,
    queryFn: () =>
      call_command("space_children", { scanId, nodeId, limit: FOLDER_LIMIT }, {
        schema: SpaceChildrenSchema,
        sample: samples("sample_space_children"),
      }),
    staleTime: Infinity,
    gcTime: 0,
  });
}

export function space_largest_query(scanId: string) {
  return queryOptions({
    queryKey: ["space", "largest", scanId] as const,
    queryFn: () =>
      call_command("space_largest_files", { scanId, limit: LARGEST_LIMIT }, {
        schema: LargestFilesSchema,
        sample: samples("sample_space_largest"),
      }),
    staleTime: Infinity,
  });
}

type Call = <S extends z.ZodType>(
  name: string,
  args: Record<string, unknown>,
  options: CallOptions<S>,
) => Promise<z.output<S>>;

/** How many of the scan's 50 largest files there are, and their bytes. */
export async function largest_files_summary(scanId: string, call: Call = call_command): Promise<Tally> {
  const files = await call("space_largest_files", { scanId, limit: LARGEST_SUMMARY_LIMIT }, {
    schema: LargestFilesSchema,
    sample: samples("sample_space_largest"),
  });
  return { count: files.length, bytes: files.reduce((sum, file) => sum + file.bytes, 0) };
}

/** Drops a stored tree on the native side; nobody waits for it and failures are ignored. */
export function forget_scan(scanId: string, call: Call = call_command): void {
  call("space_forget", { scanId }, { schema: NullSchema, sample: samples("sample_space_forget") }).catch(() => undefined);
}

/** What the removal update needs from the page; tests hand in fakes. */
export interface SpaceRemovalDeps {
  call: Call;
  client: QueryClient;
  notify_error: (message: string) => void;
  bump_revision: () => void;
  drop_from_selections: (ids: readonly string[]) => void;
}

/** After a removal: takes the removed paths off the stored tree, writes the new total and
 *  largest-files summary into the cached scan that owns `scanId` (whichever root is shown
 *  now), fetches the shown folder and largest list again and raises the revision. A failing
 *  step shows a notice and skips the rest; the removed ids leave every selection in any case. */
export async function after_space_removal(
  scanId: string,
  paths: readonly string[],
  removedIds: readonly string[],
  deps: SpaceRemovalDeps,
): Promise<void> {
  try {
    const applied = await deps.call("space_apply_removal", { scanId, paths: [...paths] }, {
      schema: SpaceRemovalResultSchema,
      sample: samples("sample_space_apply_removal"),
    });
    const summary = await largest_files_summary(scanId, deps.call);
    // The scan that was updated may no longer be the current root's: find it by its id.
    for (const [key, data] of deps.client.getQueriesData<SpaceScanResult>({ queryKey: SPACE_KEY })) {
      if (key.length !== 2 || !data || data.scanId !== scanId) continue;
      deps.client.setQueryData<SpaceScanResult>(key, { ...data, root: applied.root, largestFiles: summary });
    }
    await Promise.all([
      deps.client.invalidateQueries({ queryKey: ["space", "folder", scanId] }),
      deps.client.invalidateQueries({ queryKey: ["space", "largest", scanId] }),
    ]);
    deps.bump_revision();
  } catch (error) {
    deps.notify_error(error instanceof Error ? error.message : "The map could not update");
  } finally {
    deps.drop_from_selections(removedIds);
  }
}
