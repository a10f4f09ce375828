import { z } from "zod";
import { RemovalMethodSchema } from "../../lib/schemas";

export const SampleFileSchema = z.object({
  path: z.string(),
  name: z.string(),
  bytes: z.number(),
  kind: z.string(),
  removal: RemovalMethodSchema,
  modifiedAt: z.string().nullable(),
});
export type SampleFile = z.infer<typeof SampleFileSchema>;

export const SampleFilesSchema = z.object({
  files: z.array(SampleFileSchema),
  totalBytes: z.number(),
});
export type SampleFiles = z.infer<typeof SampleFilesSchema>;
