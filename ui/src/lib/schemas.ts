import { z } from "zod";
import { CommandErrorKindSchema } from "./errors";

// Result schemas of the frame's own commands. Zod objects drop keys they do not list.

export const JobProgressSchema = z.object({
  jobId: z.string(),
  phase: z.string(),
  done: z.number(),
  total: z.number().nullable(),
  bytes: z.number(),
  current: z.string().nullable(),
});
export type JobProgress = z.infer<typeof JobProgressSchema>;
/** A progress record as a sample producer emits it, before the job id is added. */
export type ProgressRecord = Omit<JobProgress, "jobId">;

export const DiskSpaceSchema = z.object({
  volumeName: z.string(),
  totalBytes: z.number(),
  freeBytes: z.number(),
  availableBytes: z.number(),
  purgeableBytes: z.number(),
});
export type DiskSpace = z.infer<typeof DiskSpaceSchema>;

export const FullDiskAccessSchema = z.enum(["granted", "denied", "unknown"]);
export type FullDiskAccess = z.infer<typeof FullDiskAccessSchema>;

export const SystemOverviewSchema = z.object({
  disk: DiskSpaceSchema,
  home: z.string(),
  userName: z.string(),
  fullDiskAccess: FullDiskAccessSchema,
  macosVersion: z.string(),
  appVersion: z.string(),
  /** Whether the folder where the page keeps its data can be written: "read-only" (the
   *  folder), "read-only-file" (a file in it) or "full" mean the stored settings could not be
   *  read and changes are not kept. */
  pageStorage: z.enum(["ok", "read-only", "read-only-file", "full"]).optional(),
});
export type SystemOverview = z.infer<typeof SystemOverviewSchema>;

export const RemovalMethodSchema = z.enum(["trash", "delete"]);
export type RemovalMethod = z.infer<typeof RemovalMethodSchema>;

export const RemovedItemSchema = z.object({
  path: z.string(),
  bytes: z.number(),
  method: RemovalMethodSchema,
});

export const FailedItemSchema = z.object({
  path: z.string(),
  kind: CommandErrorKindSchema,
  message: z.string(),
});

export const RemovalReportSchema = z.object({
  removed: z.array(RemovedItemSchema),
  failed: z.array(FailedItemSchema),
  freedBytes: z.number(),
  trashedBytes: z.number(),
});
export type RemovalReport = z.infer<typeof RemovalReportSchema>;
export type FailedItem = z.infer<typeof FailedItemSchema>;

export const TrashSummarySchema = z.object({
  path: z.string(),
  bytes: z.number(),
  items: z.number(),
  readable: z.boolean(),
  /** Why an unreadable Trash is not read, when it is not the system's refusal (a link in place
   *  of one of its folders). */
  reason: z.string().optional(),
  /** Folders and entries inside the Trash that could not be read: `bytes` leaves them out. */
  unreadable: z.number().optional(),
});
export type TrashSummary = z.infer<typeof TrashSummarySchema>;

export const NullSchema = z.null();
