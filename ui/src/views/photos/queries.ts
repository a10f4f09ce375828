// The Photos analysis under ["photos"] and its found summary.
import { z } from "zod";
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";

export const PhotosLibrarySchema = z.object({
  isSystemLibrary: z.boolean(),
  offload: z.object({ rebuildAllowed: z.boolean() }),
  cloud: z.object({ offloadableBytes: z.number().nullable(), offloadableAssets: z.number().nullable() }),
});
export type PhotosLibrary = z.infer<typeof PhotosLibrarySchema>;

export const PhotosAnalysisSchema = z.object({
  libraries: z.array(PhotosLibrarySchema),
  photosRunning: z.boolean(),
});
export type PhotosAnalysis = z.infer<typeof PhotosAnalysisSchema>;

export const PHOTOS_KEY = ["photos"] as const;

export const photos_queries = {
  scan: () =>
    scan_query(PHOTOS_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.photos_analyze, {}, { schema: PhotosAnalysisSchema, jobId, onProgress }),
    ),
};

/** The system library, else the first, else none. */
export function chosen_library(result: PhotosAnalysis): PhotosLibrary | undefined {
  return result.libraries.find((library) => library.isSystemLibrary) ?? result.libraries[0];
}

/** What the chosen library could offload, when it may be rebuilt afterwards. */
export const photos_summary: ViewSummary = {
  scan: photos_queries.scan(),
  quick: true,
  extract: (result: PhotosAnalysis) => {
    const library = chosen_library(result);
    if (!library?.offload.rebuildAllowed) return { bytes: 0, count: 0 };
    return { bytes: library.cloud.offloadableBytes ?? 0, count: library.cloud.offloadableAssets ?? 0 };
  },
};
