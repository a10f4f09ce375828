// The shapes of the applications commands' answers, checked before the view sees them.
import { z } from "zod";
import { LEFTOVER_KINDS } from "../../lib/leftover_kinds";
import { FailedItemSchema, RemovalMethodSchema, RemovedItemSchema } from "../../lib/schemas";

export const AppSourceSchema = z.lazy(() => z.enum(["app-store", "homebrew", "other"]));
export type AppSource = z.infer<typeof AppSourceSchema>;

export const AppSchema = z.lazy(() =>
  z.object({
    id: z.string(),
    path: z.string(),
    name: z.string(),
    bundleId: z.string().nullable(),
    version: z.string().nullable(),
    category: z.string().nullable(),
    bytes: z.number(),
    lastUsedAt: z.string().nullable(),
    source: AppSourceSchema,
    homebrewToken: z.string().nullable(),
    isRunning: z.boolean(),
    isAppleApp: z.boolean(),
    canUninstall: z.boolean(),
  }),
);
export type App = z.infer<typeof AppSchema>;

export const AppsListSchema = z.lazy(() => z.object({ apps: z.array(AppSchema), totalBytes: z.number() }));
export type AppsList = z.infer<typeof AppsListSchema>;

export const IconSchema = z.string().startsWith("data:image/png;base64,");

export const RelatedItemSchema = z.lazy(() =>
  z.object({
    path: z.string(),
    name: z.string(),
    kind: z.enum(LEFTOVER_KINDS),
    bytes: z.number(),
    modifiedAt: z.string().nullable(),
    removal: RemovalMethodSchema,
    needsAdmin: z.boolean(),
  }),
);
export type RelatedItem = z.infer<typeof RelatedItemSchema>;

export const RelatedFilesSchema = z.lazy(() =>
  z.object({
    appPath: z.string(),
    items: z.array(RelatedItemSchema),
    totalBytes: z.number(),
  }),
);
export type RelatedFiles = z.infer<typeof RelatedFilesSchema>;

export const UninstallStatusSchema = z.lazy(() => z.enum(["uninstalled", "needs-admin", "failed"]));
export type UninstallStatus = z.infer<typeof UninstallStatusSchema>;

export const UninstallReportSchema = z.lazy(() =>
  z.object({
    appPath: z.string(),
    status: UninstallStatusSchema,
    message: z.string().nullable(),
    removedWith: z.enum(["homebrew", "trash"]).nullable(),
    removed: z.array(RemovedItemSchema),
    failed: z.array(FailedItemSchema),
    freedBytes: z.number(),
    trashedBytes: z.number(),
  }),
);
export type UninstallReport = z.infer<typeof UninstallReportSchema>;
