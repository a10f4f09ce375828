import { z } from "zod";

/** A size the engine reported, or null when it gave none. */
const ByteFigure = z.number().int().nonnegative().nullable();

export const DockerItemKindSchema = z.lazy(() => z.enum(["container", "image", "volume", "build-cache"]));
export type DockerItemKind = z.infer<typeof DockerItemKindSchema>;

export const DockerItemSchema = z.lazy(() =>
  z.object({
    id: z.string(),
    name: z.string(),
    kind: DockerItemKindSchema,
    bytes: ByteFigure,
    sharedBytes: ByteFigure,
    detail: z.string(),
    removalBlocked: z.string().nullable(),
    createdAt: z.string().nullable(),
  }),
);
export type DockerItem = z.infer<typeof DockerItemSchema>;

export const DockerUsageSchema = z.lazy(() =>
  z.object({
    imageBytes: ByteFigure,
    containerBytes: ByteFigure,
    volumeBytes: ByteFigure,
    buildCacheBytes: ByteFigure,
    items: z.array(DockerItemSchema),
  }),
);
export type DockerUsage = z.infer<typeof DockerUsageSchema>;

export const DockerEngineSchema = z.lazy(() =>
  z.object({
    id: z.string().nullable(),
    context: z.string(),
    name: z.string(),
    socket: z.string(),
    usage: DockerUsageSchema.nullable(),
    error: z.string().nullable(),
  }),
);
export type DockerEngine = z.infer<typeof DockerEngineSchema>;

export const DockerScanSchema = z.lazy(() =>
  z.object({
    engines: z.array(DockerEngineSchema),
    warning: z.string().nullable(),
  }),
);
export type DockerScan = z.infer<typeof DockerScanSchema>;

export const DockerRemoveResultSchema = z.lazy(() =>
  z.object({
    removed: z.boolean(),
    message: z.string(),
  }),
);
export type DockerRemoveResult = z.infer<typeof DockerRemoveResultSchema>;
