import { z } from "zod";
import { LEFTOVER_KINDS } from "../../lib/leftover_kinds";
import { RemovalMethodSchema } from "../../lib/schemas";

export const LeftoverConfidenceSchema = z.lazy(() => z.enum(["high", "medium"]));
export type LeftoverConfidence = z.infer<typeof LeftoverConfidenceSchema>;

export const LeftoverItemSchema = z.lazy(() =>
  z.object({
    path: z.string(),
    name: z.string(),
    kind: z.enum(LEFTOVER_KINDS),
    bytes: z.number(),
    modifiedAt: z.string().nullable(),
    confidence: LeftoverConfidenceSchema,
    reason: z.string(),
    removal: RemovalMethodSchema,
    needsAdmin: z.boolean(),
  }),
);
export type LeftoverItem = z.infer<typeof LeftoverItemSchema>;

export const LeftoverGroupSchema = z.lazy(() =>
  z.object({
    id: z.string(),
    appName: z.string(),
    identifier: z.string().nullable(),
    confidence: LeftoverConfidenceSchema,
    bytes: z.number(),
    items: z.array(LeftoverItemSchema),
  }),
);
export type LeftoverGroup = z.infer<typeof LeftoverGroupSchema>;

export const LeftoversScanSchema = z.lazy(() =>
  z.object({
    groups: z.array(LeftoverGroupSchema),
    totalBytes: z.number(),
    itemCount: z.number(),
    checkedFolders: z.array(z.string()),
    installedApps: z.number(),
  }),
);
export type LeftoversScan = z.infer<typeof LeftoversScanSchema>;
