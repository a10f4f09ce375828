import { z } from "zod";

export const LibraryStatusSchema = z.lazy(() => z.enum(["ok", "needs-full-disk-access", "database-unreadable"]));
export type LibraryStatus = z.infer<typeof LibraryStatusSchema>;

export const PhotosPartsSchema = z.lazy(() =>
  z.object({
    originals: z.number(),
    derivatives: z.number(),
    renders: z.number(),
    database: z.number(),
    other: z.number(),
  }),
);
export type PhotosParts = z.infer<typeof PhotosPartsSchema>;

export const PhotosCloudCountsSchema = z.lazy(() =>
  z.object({
    totalAssets: z.number().nullable(),
    cloudAssets: z.number().nullable(),
    localOnlyAssets: z.number().nullable(),
    offloadableAssets: z.number().nullable(),
    offloadableBytes: z.number().nullable(),
    localOnlyBytes: z.number().nullable(),
    recentlyDeletedAssets: z.number().nullable(),
    recentlyDeletedBytes: z.number().nullable(),
  }),
);
export type PhotosCloudCounts = z.infer<typeof PhotosCloudCountsSchema>;

export const OffloadVerdictSchema = z.lazy(() =>
  z.object({
    rebuildAllowed: z.boolean(),
    rebuildBlockedReason: z.string().nullable(),
  }),
);

export const PhotosLibrarySchema = z.lazy(() =>
  z.object({
    path: z.string(),
    name: z.string(),
    isSystemLibrary: z.boolean(),
    status: LibraryStatusSchema,
    totalBytes: z.number().nullable(),
    parts: PhotosPartsSchema.nullable(),
    cloud: PhotosCloudCountsSchema,
    icloudEnabled: z.boolean(),
    offload: OffloadVerdictSchema,
  }),
);
export type PhotosLibrary = z.infer<typeof PhotosLibrarySchema>;

export const PhotosAnalysisSchema = z.lazy(() =>
  z.object({
    libraries: z.array(PhotosLibrarySchema),
    photosRunning: z.boolean(),
  }),
);
export type PhotosAnalysis = z.infer<typeof PhotosAnalysisSchema>;

export const PhotosQuitSchema = z.lazy(() => z.object({ running: z.boolean() }));
export type PhotosQuit = z.infer<typeof PhotosQuitSchema>;
