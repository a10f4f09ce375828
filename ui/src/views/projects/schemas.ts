import { z } from "zod";
import { RemovalMethodSchema } from "../../lib/schemas";

/** In the order the kinds are listed. */
export const ARTIFACT_KINDS = [
  "node-modules", "next", "nuxt", "svelte-kit", "turbo", "parcel-cache", "expo", "angular",
  "dist", "build", "out", "target", "venv", "tox", "pytest-cache", "mypy-cache", "pods",
  "gradle", "gradle-build", "dart-tool", "vendor", "zig-cache", "terraform",
] as const;
export const ArtifactKindSchema = z.lazy(() => z.enum(ARTIFACT_KINDS));
export type ArtifactKind = z.infer<typeof ArtifactKindSchema>;

export const ProjectArtifactSchema = z.lazy(() =>
  z.object({
    path: z.string(),
    name: z.string(),
    kind: ArtifactKindSchema,
    bytes: z.number(),
    files: z.number(),
    risk: z.enum(["safe", "review"]),
    restore: z.string().nullable(),
    removal: RemovalMethodSchema,
    projectPath: z.string(),
    projectName: z.string(),
    lastActivity: z.string().nullable(),
    idleDays: z.number(),
  }),
);
export type ProjectArtifact = z.infer<typeof ProjectArtifactSchema>;

export const ProjectsScanResultSchema = z.lazy(() =>
  z.object({
    roots: z.array(z.string()),
    artifacts: z.array(ProjectArtifactSchema),
    projectCount: z.number(),
    totalBytes: z.number(),
  }),
);
export type ProjectsScanResult = z.infer<typeof ProjectsScanResultSchema>;
