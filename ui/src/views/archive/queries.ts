// The archive estimate as a scan query under ["archive", "estimate", source, toggle,
// destination], and the preview's answers for both archive commands.
import { z } from "zod";
import { set_archive_sample, type ArchiveResult } from "../../lib/archive_store";
import { call_command, type SampleContext } from "../../lib/client";
import { query_client } from "../../lib/queries";
import { SAMPLE_HOME, sample_delay, simulate_progress } from "../../lib/preview";
import { scan_query } from "../../lib/scan_query";

export const ArchiveEstimateSchema = z.object({
  source: z.string(),
  sourceName: z.string(),
  bytes: z.number(),
  files: z.number(),
  folders: z.number(),
  excludedFolders: z.number(),
  suggestedFileName: z.string(),
  destinationFreeBytes: z.number().nullable(),
  /** What the archive takes at most: the files, and every entry's headers with its name. */
  zipBytes: z.number(),
});
export type ArchiveEstimate = z.infer<typeof ArchiveEstimateSchema>;

export const ARCHIVE_KEY = ["archive"] as const;

export const archive_queries = {
  estimate: (source: string, excludeRebuildable: boolean, destinationDir: string | null) =>
    scan_query([...ARCHIVE_KEY, "estimate", source, excludeRebuildable, destinationDir], ({ jobId, onProgress }) =>
      call_command(
        "archive_estimate",
        { request: { source, excludeRebuildable, destinationDir } },
        { schema: ArchiveEstimateSchema, jobId, onProgress, sample: sample_estimate },
      ),
    ),
};

/** Drops every cached estimate (after the source went to the Trash). */
export function forget_estimates(client = query_client): void {
  client.removeQueries({ queryKey: [...ARCHIVE_KEY, "estimate"] });
}

// ---------------------------------------------------------------------------------------
// Preview: a web project archived to a drive under /Volumes.

const SAMPLE_PROJECT_BYTES = 2_861_400_000;
const SAMPLE_MODULES_BYTES = 1_942_800_000;
const SAMPLE_READ_SHARE = 0.96;
const SAMPLE_FILES = [
  "src/app/routes.tsx",
  "src/components/Chart.tsx",
  "public/images/hero.jpg",
  "docs/architecture.md",
  "package-lock.json",
  "assets/video/intro.mp4",
].map((file) => `${SAMPLE_HOME}/Projects/atlas-web/${file}`);

async function sample_estimate(context: SampleContext): Promise<ArchiveEstimate> {
  const request = context.args.request as { source: string; excludeRebuildable: boolean; destinationDir: string | null };
  const excluded = request.excludeRebuildable;
  const bytes = excluded ? SAMPLE_PROJECT_BYTES - SAMPLE_MODULES_BYTES : SAMPLE_PROJECT_BYTES;
  await simulate_progress(context, "scanning", 700, bytes, SAMPLE_FILES);
  const name = request.source.replace(/\/+$/, "").split("/").pop() || request.source;
  return {
    source: request.source,
    sourceName: name,
    bytes,
    files: excluded ? 2_146 : 48_312,
    folders: excluded ? 318 : 6_904,
    excludedFolders: excluded ? 3 : 0,
    suggestedFileName: `${name} ${new Date().toISOString().slice(0, 10)}.zip`,
    destinationFreeBytes: request.destinationDir === null ? null : 412_300_000_000,
    zipBytes: bytes + (excluded ? 2_464 : 55_216) * 180,
  };
}

async function sample_create(context: SampleContext): Promise<ArchiveResult> {
  const request = context.args.request as { source: string; destinationDir: string; fileName: string; excludeRebuildable: boolean };
  // The archive's own walk reads the files a while after the estimate measured them: its
  // figure need not agree with the estimate's.
  const source_bytes = Math.round(
    SAMPLE_READ_SHARE * (request.excludeRebuildable ? SAMPLE_PROJECT_BYTES - SAMPLE_MODULES_BYTES : SAMPLE_PROJECT_BYTES),
  );
  context.emit({ phase: "preparing", done: 0, total: null, bytes: 0, current: null });
  await sample_delay(600, context.signal);
  await simulate_progress(context, "writing", 2_400, source_bytes, SAMPLE_FILES);
  await simulate_progress(context, "verifying", 1_200, source_bytes, SAMPLE_FILES);
  const archive_bytes = Math.round(source_bytes * 0.41);
  return {
    archivePath: `${request.destinationDir}/${request.fileName}`,
    archiveBytes: archive_bytes,
    sourceBytes: source_bytes,
    entries: request.excludeRebuildable ? 2_465 : 55_217,
    ratio: archive_bytes / source_bytes,
    durationMs: 4_200,
    verified: true,
    removal: null,
    leftOut: [],
    leftOutCount: 0,
  };
}

set_archive_sample(sample_create);

/** Where the preview's folder dialogs land. */
export const SAMPLE_SOURCE = `${SAMPLE_HOME}/Projects/atlas-web`;
export const SAMPLE_DESTINATION = "/Volumes/Backup Drive";
