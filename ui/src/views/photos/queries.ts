// The Photos view's commands: the analysis as a scan under ["photos"], and the three rebuild
// steps, each one call.
import { call_command, new_job_id } from "../../lib/client";
import { NullSchema, RemovalReportSchema, type RemovalReport } from "../../lib/schemas";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";
import { overview_summary } from "./rules";
import { PhotosAnalysisSchema, PhotosQuitSchema, type PhotosAnalysis, type PhotosQuit } from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const PHOTOS_KEY = ["photos"] as const;

export const photos_queries = {
  analyze: () =>
    scan_query(PHOTOS_KEY, ({ jobId, onProgress }) =>
      call_command("photos_analyze", {}, { schema: PhotosAnalysisSchema, jobId, onProgress, sample: samples("sample_photos_analyze") }),
    ),
};

export function quit_photos(): Promise<PhotosQuit> {
  return call_command("photos_quit_app", {}, { schema: PhotosQuitSchema, sample: samples("sample_photos_quit") });
}

export function trash_photos_library(path: string): Promise<RemovalReport> {
  return call_command(
    "photos_trash_library",
    { path },
    { schema: RemovalReportSchema, jobId: new_job_id(), sample: samples("sample_photos_trash") },
  );
}

export function open_photos(): Promise<null> {
  return call_command("photos_open_app", {}, { schema: NullSchema, sample: samples("sample_photos_open") });
}

/** What the chosen library could offload, when it may be rebuilt afterwards. */
export const photos_summary: ViewSummary = {
  scan: photos_queries.analyze(),
  quick: true,
  extract: (result: PhotosAnalysis) => overview_summary(result),
};
