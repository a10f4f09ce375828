import { z } from "zod";
import { RemovalMethodSchema } from "../../lib/schemas";

export const StaleFolderSchema = z.lazy(() =>
  z.object({
    path: z.string(),
    name: z.string(),
    bytes: z.number(),
    files: z.number(),
    lastModified: z.string().nullable(),
    lastUsed: z.string().nullable(),
    lastTouched: z.string().nullable(),
    idleDays: z.number(),
    isBundle: z.boolean(),
    removal: RemovalMethodSchema,
  }),
);
export type StaleFolder = z.infer<typeof StaleFolderSchema>;

export const StaleGroupSchema = z.lazy(() =>
  z.object({
    months: z.number(),
    folders: z.array(StaleFolderSchema),
    totalBytes: z.number(),
  }),
);
export type StaleGroup = z.infer<typeof StaleGroupSchema>;

export const StaleScanResultSchema = z.lazy(() =>
  z.object({
    root: z.string(),
    months: z.number(),
    minBytes: z.number(),
    groups: z.array(StaleGroupSchema),
  }),
);
export type StaleScanResult = z.infer<typeof StaleScanResultSchema>;
