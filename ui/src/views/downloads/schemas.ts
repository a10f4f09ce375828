import { z } from "zod";
import { RemovalMethodSchema } from "../../lib/schemas";

export const DownloadKindSchema = z.lazy(() => z.enum(["installer", "archive", "video", "audio", "image", "document", "folder", "other"]));
export type DownloadKind = z.infer<typeof DownloadKindSchema>;

export const DownloadItemSchema = z.lazy(() =>
  z.object({
    path: z.string(),
    name: z.string(),
    kind: DownloadKindSchema,
    bytes: z.number(),
    isDirectory: z.boolean(),
    addedAt: z.string().nullable(),
    modifiedAt: z.string().nullable(),
    ageDays: z.number(),
    removal: RemovalMethodSchema,
  }),
);
export type DownloadItem = z.infer<typeof DownloadItemSchema>;

export const DownloadsScanSchema = z.lazy(() =>
  z.object({
    folder: z.string(),
    /** Only when the Downloads folder could not be listed: why, or "" when it was refused. */
    folderUnread: z.string().optional(),
    items: z.array(DownloadItemSchema),
    systemInstallers: z.array(DownloadItemSchema),
    totalBytes: z.number(),
  }),
);
export type DownloadsScan = z.infer<typeof DownloadsScanSchema>;
