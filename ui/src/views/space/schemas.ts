import { z } from "zod";

// Answers of the space map's commands. Zod objects drop keys they do not list.

export const SpaceNodeSchema = z.object({
  id: z.number(),
  name: z.string(),
  path: z.string(),
  kind: z.enum(["directory", "file", "smaller-files", "inaccessible"]),
  bytes: z.number(),
  share: z.number(),
  files: z.number(),
  modified: z.string().nullable(),
  hasChildren: z.boolean(),
  removal: z.enum(["trash", "delete"]).nullable(),
});
export type SpaceNode = z.infer<typeof SpaceNodeSchema>;
export type NodeKind = SpaceNode["kind"];

export const TallySchema = z.object({ count: z.number(), bytes: z.number() });
export type Tally = z.infer<typeof TallySchema>;

export const SpaceChildSchema = SpaceNodeSchema.extend({
  preview: z.array(SpaceNodeSchema),
  previewRest: TallySchema,
});
export type SpaceChild = z.infer<typeof SpaceChildSchema>;

export const TrailStepSchema = z.object({ id: z.number(), name: z.string(), path: z.string() });
export type TrailStep = z.infer<typeof TrailStepSchema>;

export const SpaceChildrenSchema = z.object({
  node: SpaceNodeSchema,
  trail: z.array(TrailStepSchema),
  children: z.array(SpaceChildSchema),
  remainder: TallySchema,
  /** Only when a deep folder's trail left steps out between its first and last ones. */
  trailGap: z.object({ after: z.number(), count: z.number() }).optional(),
});
export type SpaceChildren = z.infer<typeof SpaceChildrenSchema>;

export const ScanStatsSchema = z.object({
  durationMs: z.number(),
  files: z.number(),
  directories: z.number(),
  inaccessible: z.number(),
  inaccessiblePaths: z.array(z.string()),
  /** Why each of `inaccessiblePaths` was not read ("{path}: …"); empty for a refusal. */
  inaccessibleReasons: z.array(z.string()).optional(),
  nodes: z.number(),
  cancelled: z.boolean(),
});
export type ScanStats = z.infer<typeof ScanStatsSchema>;

export const SpaceScanResultSchema = z.object({
  scanId: z.string(),
  root: SpaceNodeSchema,
  stats: ScanStatsSchema,
  largestFiles: TallySchema,
});
export type SpaceScanResult = z.infer<typeof SpaceScanResultSchema>;

export const LargestFilesSchema = z.array(SpaceNodeSchema);

export const SpaceRemovalResultSchema = z.object({
  root: SpaceNodeSchema,
  bytes: z.number(),
  missing: z.array(z.string()),
});
export type SpaceRemovalResult = z.infer<typeof SpaceRemovalResultSchema>;
