import { z } from "zod";
import { RemovalMethodSchema } from "../../lib/schemas";

export const CACHE_GROUPS = [
  "app-caches",
  "macos-caches",
  "sandbox-caches",
  "logs",
  "crash-reports",
  "system-caches",
] as const;
export const CacheGroupSchema = z.lazy(() => z.enum(CACHE_GROUPS));
export type CacheGroup = z.infer<typeof CacheGroupSchema>;

export const PathBytesSchema = z.lazy(() => z.object({ path: z.string(), bytes: z.number() }));

export const CacheItemSchema = z.lazy(() =>
  z.object({
    path: z.string(),
    name: z.string(),
    owner: z.string(),
    group: CacheGroupSchema,
    bytes: z.number(),
    modifiedAt: z.string().nullable(),
    removal: RemovalMethodSchema,
    removalPaths: z.array(PathBytesSchema),
    appName: z.string().nullable(),
    isOwnerRunning: z.boolean(),
    needsAdmin: z.boolean(),
    suggested: z.boolean(),
  }),
);
export type CacheItem = z.infer<typeof CacheItemSchema>;

export const CacheGroupSummarySchema = z.lazy(() =>
  z.object({
    group: CacheGroupSchema,
    count: z.number(),
    bytes: z.number(),
    unreadable: z.number(),
  }),
);
export type CacheGroupSummary = z.infer<typeof CacheGroupSummarySchema>;

export const CachesScanSchema = z.lazy(() =>
  z.object({
    items: z.array(CacheItemSchema),
    groups: z.array(CacheGroupSummarySchema),
    totalBytes: z.number(),
    suggestedBytes: z.number(),
    unreadable: z.number(),
  }),
);
export type CachesScan = z.infer<typeof CachesScanSchema>;
