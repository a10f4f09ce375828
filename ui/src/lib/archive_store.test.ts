import { describe, expect, it, vi } from "vitest";
import { create_archive_store, type ArchiveDeps, type ArchiveRequest, type ArchiveResult } from "./archive_store";
import { CommandError } from "./errors";
import type { JobProgress } from "./schemas";

const REQUEST: ArchiveRequest = {
  source: "/u/P",
  destinationDir: "/Volumes/B",
  fileName: "P 2026-12-14.zip",
  excludeRebuildable: true,
  level: "balanced",
  verify: true,
  trashSourceAfter: false,
};
const RESULT: ArchiveResult = {
  archivePath: "/Volumes/B/P 2026-12-14.zip",
  archiveBytes: 40,
  sourceBytes: 100,
  entries: 3,
  ratio: 0.4,
  durationMs: 5,
  verified: true,
  removal: null,
  leftOut: [],
  leftOutCount: 0,
};
const progress = (phase: string): JobProgress => ({ jobId: "job-1", phase, done: 1, total: 2, bytes: 1, current: null });

// A native side the test drives by hand.
function fake_deps() {
  let settle: { resolve: (r: ArchiveResult) => void; reject: (e: unknown) => void } | null = null;
  let on_progress: ((p: JobProgress) => void) | null = null;
  const deps: ArchiveDeps = {
    create: vi.fn((_request, _jobId, onProgress) => {
      on_progress = onProgress;
      return new Promise<ArchiveResult>((resolve, reject) => (settle = { resolve, reject }));
    }),
    cancel: vi.fn(),
    new_job_id: () => "job-1",
  };
  return { deps, settle: () => settle!, progress: (p: JobProgress) => on_progress!(p) };
}

describe("archive store", () => {
  it("choosing folders and the toggle return the run to idle; start over keeps the destination", () => {
    const store = create_archive_store(fake_deps().deps);
    expect(store.get()).toEqual({ source: null, destination: null, excludeRebuildable: true, run: { status: "idle" } });
    store.choose_source("/u/P");
    store.choose_destination("/Volumes/B");
    store.set_exclusion(false);
    expect(store.get()).toEqual({ source: "/u/P", destination: "/Volumes/B", excludeRebuildable: false, run: { status: "idle" } });
    store.start_over();
    expect(store.get()).toEqual({ source: null, destination: "/Volumes/B", excludeRebuildable: true, run: { status: "idle" } });
  });

  it("creates with progress, ignores a second create and the toggle while creating, then is done", async () => {
    const fake = fake_deps();
    const store = create_archive_store(fake.deps);
    store.choose_source("/u/P");
    const done = store.create(REQUEST, 3);
    expect(store.get().run).toEqual({ status: "creating", jobId: "job-1", progress: null });
    void store.create(REQUEST);
    store.set_exclusion(false);
    expect(fake.deps.create).toHaveBeenCalledTimes(1);
    expect(store.get().excludeRebuildable).toBe(true);
    fake.progress(progress("writing"));
    expect(store.get().run).toEqual({ status: "creating", jobId: "job-1", progress: progress("writing") });
    store.stop();
    expect(fake.deps.cancel).toHaveBeenCalledWith("job-1");
    fake.settle().resolve(RESULT);
    await done;
    expect(store.get().run).toEqual({ status: "done", report: RESULT, excludedFolders: 3, isOriginalTrashed: false });
    // Progress of a finished run changes nothing.
    fake.progress(progress("verifying"));
    expect(store.get().run.status).toBe("done");
    store.mark_source_trashed();
    expect(store.get().run).toMatchObject({ status: "done", isOriginalTrashed: true });
  });

  it.each([
    [new CommandError("cancelled", "Cancelled"), { status: "stopped" }],
    [{ kind: "cancelled", message: "Cancelled" }, { status: "stopped" }],
    [new CommandError("io", "archive: No space left on device (os error 28)"), { status: "failed", message: "archive: No space left on device (os error 28)" }],
    [new Error("boom"), { status: "failed", message: "boom" }],
  ])("a rejection %o ends as %o", async (error, run) => {
    const fake = fake_deps();
    const store = create_archive_store(fake.deps);
    const done = store.create(REQUEST);
    fake.settle().reject(error);
    await done;
    expect(store.get().run).toEqual(run);
  });

  it("stop and mark trashed do nothing outside their state", () => {
    const fake = fake_deps();
    const store = create_archive_store(fake.deps);
    store.stop();
    store.mark_source_trashed();
    expect(fake.deps.cancel).not.toHaveBeenCalled();
    expect(store.get().run).toEqual({ status: "idle" });
  });
});
