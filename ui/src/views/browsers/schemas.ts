import { z } from "zod";
import { RemovalMethodSchema } from "../../lib/schemas";

export const BrowserFamilySchema = z.lazy(() => z.enum(["chromium", "firefox", "safari"]));
export type BrowserFamily = z.infer<typeof BrowserFamilySchema>;

export const TargetKindSchema = z.lazy(() =>
  z.enum([
    "page-cache",
    "compiled-scripts",
    "gpu-shaders",
    "service-worker-storage",
    "service-worker-scripts",
    "component-downloads",
    "sent-crash-reports",
    "startup-cache",
    "thumbnails",
    "jump-list-icons",
  ]),
);
export type TargetKind = z.infer<typeof TargetKindSchema>;

export const PathBytesSchema = z.lazy(() => z.object({ path: z.string(), bytes: z.number() }));

export const BrowserProfileSchema = z.lazy(() => z.object({ id: z.string(), name: z.string() }));
export type BrowserProfile = z.infer<typeof BrowserProfileSchema>;

export const BrowserTargetSchema = z.lazy(() =>
  z.object({
    id: z.string(),
    kind: TargetKindSchema,
    label: z.string(),
    note: z.string(),
    profile: z.string().nullable(),
    paths: z.array(PathBytesSchema),
    bytes: z.number(),
    modifiedAt: z.string().nullable(),
    removal: RemovalMethodSchema,
  }),
);
export type BrowserTarget = z.infer<typeof BrowserTargetSchema>;

export const BrowserResultSchema = z.lazy(() =>
  z.object({
    id: z.string(),
    name: z.string(),
    family: BrowserFamilySchema,
    bundleId: z.string(),
    isRunning: z.boolean(),
    profiles: z.array(BrowserProfileSchema),
    targets: z.array(BrowserTargetSchema),
    totalBytes: z.number(),
    readable: z.boolean(),
  }),
);
export type BrowserResult = z.infer<typeof BrowserResultSchema>;

export const BrowsersScanSchema = z.lazy(() =>
  z.object({
    browsers: z.array(BrowserResultSchema),
    totalBytes: z.number(),
  }),
);
export type BrowsersScan = z.infer<typeof BrowsersScanSchema>;

export const BrowserQuitSchema = z.lazy(() => z.object({ browserId: z.string(), isRunning: z.boolean() }));
export type BrowserQuit = z.infer<typeof BrowserQuitSchema>;
