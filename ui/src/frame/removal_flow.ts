// The removal dialog's flow, apart from its drawing: review, removing, admin, done, error.
import type { z } from "zod";
import type { CallOptions } from "../lib/client";
import { is_cancelled_error, to_command_error } from "../lib/errors";
import { count_noun } from "../lib/format";
import {
  RemovalReportSchema,
  type DiskSpace,
  type JobProgress,
  type RemovalMethod,
  type RemovalReport,
} from "../lib/schemas";
import {
  removed_ids,
  type RemovalCandidate,
  type RemovalDialogRequest,
} from "./removal_store";

export type DialogState =
  | { kind: "review" }
  | { kind: "removing"; progress: JobProgress | null }
  | { kind: "admin"; report: RemovalReport; pending: RemovalCandidate[] }
  | { kind: "done"; report: RemovalReport; before: DiskSpace | null }
  | { kind: "error"; message: string };

/** What the flow needs from the page; tests hand in fakes. */
export interface RemovalDeps {
  call: <S extends z.ZodType>(
    name: string,
    args: Record<string, unknown>,
    options: CallOptions<S>,
  ) => Promise<z.output<S>>;
  new_job_id: () => string;
  trash_only: () => boolean;
  read_disk: () => DiskSpace | null;
  publish: (report: RemovalReport) => void;
  invalidate_system: () => void;
}

export interface PreparedRequest {
  candidates: RemovalCandidate[];
  total: number;
  trash: RemovalCandidate[];
  remove: RemovalCandidate[];
  primary_label: "Move to Trash" | "Delete" | "Remove";
}

/** The items as every removal the page starts sends them: "Always use the Trash" turns every
 *  method into "trash", whichever view or dialog started the removal. */
export function methods_in_force<T extends { method: RemovalMethod }>(items: readonly T[], trash_only: boolean): T[] {
  return trash_only ? items.map((item) => ({ ...item, method: "trash" as const })) : [...items];
}

/** The request as the dialog shows and sends it. */
export function prepare_request(request: RemovalDialogRequest, trash_only: boolean): PreparedRequest {
  const candidates = methods_in_force(request.candidates, trash_only);
  const trash = candidates.filter((candidate) => candidate.method === "trash");
  const remove = candidates.filter((candidate) => candidate.method === "delete");
  const total = candidates.reduce((sum, candidate) => sum + candidate.bytes, 0);
  const primary_label = remove.length === 0 ? "Move to Trash" : trash.length === 0 ? "Delete" : "Remove";
  return { candidates, total, trash, remove, primary_label };
}

export const ROW_LIMIT = 200;

/** At most 200 rows, and the text of the row that stands for the rest. */
export function visible_rows<T>(rows: readonly T[]): { shown: readonly T[]; more: string | null } {
  if (rows.length <= ROW_LIMIT) return { shown: rows, more: null };
  return {
    shown: rows.slice(0, ROW_LIMIT),
    more: `and ${count_noun(rows.length - ROW_LIMIT, "more item")}`,
  };
}

/** "3 of 5" while removing; the final update (done = total) reads as the last item. */
export function removing_position(progress: JobProgress | null): string | null {
  if (!progress || progress.total === null) return null;
  return `${Math.min(progress.done + 1, progress.total)} of ${progress.total}`;
}

/** Candidates whose path failed with "needs-admin", in request order. */
export function pending_candidates(
  candidates: readonly RemovalCandidate[],
  report: RemovalReport,
): RemovalCandidate[] {
  const needs_admin = new Set(
    report.failed.filter((item) => item.kind === "needs-admin").map((item) => item.path),
  );
  return candidates.filter((candidate) => needs_admin.has(candidate.path));
}

/** Folds a later pass into the first report: a path the later pass settled loses its earlier
 *  failure. A path that had failed and that the later pass failed as "cancelled" (the password
 *  prompt was dismissed, so nothing was tried) keeps its earlier failure, which the summary
 *  shows. */
export function merge_reports(first: RemovalReport, second: RemovalReport): RemovalReport {
  const failed_before = new Set(first.failed.map((item) => item.path));
  const later_failures = second.failed.filter(
    (item) => item.kind !== "cancelled" || !failed_before.has(item.path),
  );
  const settled = new Set([
    ...second.removed.map((item) => item.path),
    ...later_failures.map((item) => item.path),
  ]);
  return {
    removed: [...first.removed, ...second.removed],
    failed: [...first.failed.filter((item) => !settled.has(item.path)), ...later_failures],
    freedBytes: first.freedBytes + second.freedBytes,
    trashedBytes: first.trashedBytes + second.trashedBytes,
  };
}

/** The finished removal's figures once the Trash has been emptied of `emptied` bytes since:
 *  what the removal moved there, up to that much, is free now. */
export function done_figures(report: RemovalReport, emptied: number): { freed: number; trashed: number } {
  const moved = Math.max(0, Math.min(report.trashedBytes, emptied));
  return { freed: report.freedBytes + moved, trashed: report.trashedBytes - moved };
}

/** The failures the summary lists: every kind but "cancelled". */
export function shown_failures(report: RemovalReport) {
  return report.failed.filter((item) => item.kind !== "cancelled");
}

export class RemovalSession {
  readonly request: RemovalDialogRequest;
  /** One job id for every files_remove this dialog sends, retries included. */
  readonly job_id: string;
  private state: DialogState = { kind: "review" };
  private readonly listeners = new Set<() => void>();
  private readonly deps: RemovalDeps;

  constructor(request: RemovalDialogRequest, deps: RemovalDeps) {
    this.request = request;
    this.deps = deps;
    this.job_id = deps.new_job_id();
  }

  get_state = (): DialogState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(state: DialogState): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }

  prepared(): PreparedRequest {
    return prepare_request(this.request, this.deps.trash_only());
  }

  /** Remove (review) and Try again (error). */
  async remove(): Promise<void> {
    if (this.state.kind !== "review" && this.state.kind !== "error") return;
    const { candidates } = this.prepared();
    const before = this.deps.read_disk();
    this.set({ kind: "removing", progress: null });
    let report: RemovalReport;
    try {
      report = await this.deps.call(
        "files_remove",
        {
          items: candidates.map(({ path, method }) => ({ path, method })),
          scope: this.request.scope,
        },
        {
          schema: RemovalReportSchema,
          jobId: this.job_id,
          onProgress: (progress) => {
            if (this.state.kind === "removing") this.set({ kind: "removing", progress });
          },
        },
      );
    } catch (error) {
      if (is_cancelled_error(error)) this.set({ kind: "review" });
      else this.set({ kind: "error", message: error_text(error) });
      return;
    }
    const pending = pending_candidates(candidates, report);
    if (pending.length > 0) {
      this.set({ kind: "admin", report, pending });
      return;
    }
    this.finish(report, before);
  }

  /** Enter password: retries the pending items under the administrator prompt. */
  async enter_password(): Promise<void> {
    if (this.state.kind !== "admin") return;
    const { report: first, pending } = this.state;
    const before = this.deps.read_disk();
    this.set({ kind: "removing", progress: null });
    let merged: RemovalReport;
    try {
      const second = await this.deps.call(
        "files_remove_as_admin",
        { items: pending.map(({ path, method }) => ({ path, method })), scope: this.request.scope },
        { schema: RemovalReportSchema, jobId: this.deps.new_job_id() },
      );
      merged = merge_reports(first, second);
    } catch (error) {
      // A dismissed password prompt keeps the first report as it is.
      merged = is_cancelled_error(error)
        ? first
        : merge_reports(first, {
            removed: [],
            failed: pending.map((candidate) => ({
              path: candidate.path,
              kind: "io" as const,
              message: error_text(error),
            })),
            freedBytes: 0,
            trashedBytes: 0,
          });
    }
    this.finish(merged, before);
  }

  /** Skip these: finishes with the first pass's report. */
  skip(): void {
    if (this.state.kind !== "admin") return;
    this.finish(this.state.report, null);
  }

  /** Whether a request to close may close the dialog. Nothing closes it while removing.
   *  Leaving the administrator offer counts as "Skip these", so that what the first pass
   *  removed is still published and handed back. */
  request_close(): boolean {
    if (this.state.kind === "removing") return false;
    if (this.state.kind === "admin") this.skip();
    return true;
  }

  private finish(report: RemovalReport, before: DiskSpace | null): void {
    this.deps.publish(report);
    this.request.onComplete?.({ removedIds: removed_ids(this.request.candidates, report), report });
    this.deps.invalidate_system();
    this.set({ kind: "done", report, before });
  }
}

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : to_command_error(error).message;
}
