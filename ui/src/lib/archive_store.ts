// The Archive view's state, kept outside the view so that it survives switching views; the
// Photos view sets the source through it before it navigates there.
import { useSyncExternalStore } from "react";
import { z } from "zod";
import { call_command, cancel_job, new_job_id } from "./client";
import { to_command_error } from "./errors";
import { RemovalReportSchema, type JobProgress } from "./schemas";
import type { SampleProducer } from "./client";

export const ArchiveLevelSchema = z.enum(["store", "fast", "balanced", "small"]);
export type ArchiveLevel = z.infer<typeof ArchiveLevelSchema>;

export const ArchiveResultSchema = z.object({
  archivePath: z.string(),
  archiveBytes: z.number(),
  sourceBytes: z.number(),
  entries: z.number(),
  ratio: z.number(),
  durationMs: z.number(),
  verified: z.boolean(),
  removal: RemovalReportSchema.nullable(),
  /** The first folders of the source the archive does not hold, with the words saying why. */
  leftOut: z.array(z.object({ path: z.string(), words: z.string() })),
  leftOutCount: z.number(),
});
export type ArchiveResult = z.infer<typeof ArchiveResultSchema>;

/** The `request` of archive_create. */
export interface ArchiveRequest {
  source: string;
  destinationDir: string;
  fileName: string;
  excludeRebuildable: boolean;
  level: ArchiveLevel;
  verify: boolean;
  trashSourceAfter: boolean;
}

export type ArchiveRun =
  | { status: "idle" }
  | { status: "creating"; jobId: string; progress: JobProgress | null }
  | { status: "done"; report: ArchiveResult; excludedFolders: number; isOriginalTrashed: boolean }
  | { status: "stopped" }
  | { status: "failed"; message: string };

export interface ArchiveViewState {
  source: string | null;
  destination: string | null;
  excludeRebuildable: boolean;
  run: ArchiveRun;
}

export const INITIAL_ARCHIVE_STATE: ArchiveViewState = {
  source: null,
  destination: null,
  excludeRebuildable: true,
  run: { status: "idle" },
};

/** How the store reaches the native side; tests give their own. */
export interface ArchiveDeps {
  create: (request: ArchiveRequest, jobId: string, onProgress: (progress: JobProgress) => void) => Promise<ArchiveResult>;
  cancel: (jobId: string) => void;
  new_job_id: () => string;
}

let sample_create: SampleProducer | undefined;

/** Preview only: what answers archive_create outside the application. */
export function set_archive_sample(producer: SampleProducer | undefined): void {
  sample_create = producer;
}

const page_deps: ArchiveDeps = {
  create: (request, jobId, onProgress) =>
    call_command("archive_create", { request }, { schema: ArchiveResultSchema, jobId, onProgress, sample: sample_create }),
  cancel: cancel_job,
  new_job_id,
};

export function create_archive_store(deps: ArchiveDeps = page_deps) {
  let state: ArchiveViewState = INITIAL_ARCHIVE_STATE;
  const listeners = new Set<() => void>();
  const set = (next: ArchiveViewState) => {
    state = next;
    for (const listener of listeners) listener();
  };
  const creating = () => state.run.status === "creating";

  return {
    get: (): ArchiveViewState => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    choose_source(path: string): void {
      set({ ...state, source: path, run: { status: "idle" } });
    },
    choose_destination(path: string): void {
      set({ ...state, destination: path, run: { status: "idle" } });
    },
    set_exclusion(flag: boolean): void {
      if (creating()) return;
      set({ ...state, excludeRebuildable: flag, run: { status: "idle" } });
    },
    start_over(): void {
      set({ ...INITIAL_ARCHIVE_STATE, destination: state.destination });
    },
    mark_source_trashed(): void {
      if (state.run.status !== "done") return;
      set({ ...state, run: { ...state.run, isOriginalTrashed: true } });
    },
    stop(): void {
      if (state.run.status === "creating") deps.cancel(state.run.jobId);
    },
    /** `excludedFolders`: the rebuildable folders the estimate found to leave out. */
    async create(request: ArchiveRequest, excludedFolders = 0): Promise<void> {
      if (creating()) return;
      const jobId = deps.new_job_id();
      set({ ...state, run: { status: "creating", jobId, progress: null } });
      const still_mine = () => state.run.status === "creating" && state.run.jobId === jobId;
      try {
        const report = await deps.create(request, jobId, (progress) => {
          if (still_mine()) set({ ...state, run: { status: "creating", jobId, progress } });
        });
        set({
          ...state,
          run: { status: "done", report, excludedFolders: request.excludeRebuildable ? excludedFolders : 0, isOriginalTrashed: false },
        });
      } catch (error) {
        const failure = to_command_error(error);
        if (failure.kind === "cancelled") set({ ...state, run: { status: "stopped" } });
        else set({ ...state, run: { status: "failed", message: failure.message } });
      }
    },
  };
}

export type ArchiveStore = ReturnType<typeof create_archive_store>;

/** The page's one store. */
export const archive_store: ArchiveStore = create_archive_store();

export function use_archive_state(store: ArchiveStore = archive_store): ArchiveViewState {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
