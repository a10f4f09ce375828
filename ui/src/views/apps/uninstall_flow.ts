// The uninstall dialog's flow, apart from its drawing: review, running, admin and done.
import { WORDS } from "@platform-words";
import { is_cancelled_error, to_command_error } from "../../lib/errors";
import { count_noun } from "../../lib/format";
import type { DiskSpace, JobProgress, RemovalMethod, RemovalReport } from "../../lib/schemas";
import { merge_reports, methods_in_force } from "../../frame/removal_flow";
import type { UninstallRequest } from "./queries";
import type { App, RelatedItem, UninstallReport, UninstallStatus } from "./schemas";

/** One app and those of its files still ticked. */
export interface UninstallPlan {
  app: App;
  files: RelatedItem[];
}

export interface UninstallOutcome {
  plan: UninstallPlan;
  status: UninstallStatus;
  message: string | null;
  removedWith: "homebrew" | "trash" | null;
}

/** An item offered for removal with the administrator password. */
export interface AdminItem {
  id: string;
  name: string;
  path: string;
  bytes: number;
  method: RemovalMethod;
}

export type UninstallState =
  | { kind: "review" }
  | { kind: "running"; index: number; count: number; name: string; progress: JobProgress | null }
  | { kind: "admin"; outcomes: UninstallOutcome[]; report: RemovalReport; pending: AdminItem[]; waiting: boolean }
  | { kind: "done"; outcomes: UninstallOutcome[]; report: RemovalReport; before: DiskSpace | null };

/** What the flow needs from the page; tests hand in fakes. */
export interface UninstallDeps {
  uninstall: (
    request: UninstallRequest,
    jobId: string,
    onProgress?: (progress: JobProgress) => void,
  ) => Promise<UninstallReport>;
  remove_as_admin: (items: { path: string; method: RemovalMethod }[], jobId: string) => Promise<RemovalReport>;
  new_job_id: () => string;
  /** "Always use the Trash", read when each pass starts. */
  trash_only: () => boolean;
  cancel_job: (jobId: string) => void;
  read_disk: () => DiskSpace | null;
  publish: (report: RemovalReport) => void;
  invalidate_system: () => void;
  /** The ids of the apps that were uninstalled, once, at done. */
  on_uninstalled: (ids: string[]) => void;
}

export const EMPTY_REPORT: RemovalReport = { removed: [], failed: [], freedBytes: 0, trashedBytes: 0 };

/** The files of `items` whose paths are not unticked. */
export function ticked_files(items: readonly RelatedItem[], unticked: ReadonlySet<string>): RelatedItem[] {
  return items.filter((item) => !unticked.has(item.path));
}

/** The request of one plan; with "Always use the Trash" on every file goes to the Trash. */
export function plan_request(plan: UninstallPlan, trash_only: boolean): UninstallRequest {
  return {
    appPath: plan.app.path,
    bundleId: plan.app.bundleId,
    homebrewToken: plan.app.homebrewToken,
    related: methods_in_force(
      plan.files.map((file) => ({ path: file.path, method: file.removal })),
      trash_only,
    ),
  };
}

function report_part(answer: UninstallReport): RemovalReport {
  const { removed, failed, freedBytes, trashedBytes } = answer;
  return { removed, failed, freedBytes, trashedBytes };
}

/** What needs the administrator, in outcome order: a bundle refused for lack of rights with
 *  its files marked as needing it, and an uninstalled app's files that came back so. */
export function admin_items(outcomes: readonly UninstallOutcome[], report: RemovalReport): AdminItem[] {
  const needs_admin = new Set(report.failed.filter((item) => item.kind === "needs-admin").map((item) => item.path));
  const items: AdminItem[] = [];
  const file_item = (app: App, file: RelatedItem): AdminItem => ({
    id: file.path,
    name: `${app.name} · ${file.name}`,
    path: file.path,
    bytes: file.bytes,
    method: file.removal,
  });
  for (const { plan, status } of outcomes) {
    if (status === "needs-admin") {
      items.push({ id: plan.app.path, name: plan.app.name, path: plan.app.path, bytes: plan.app.bytes, method: "trash" });
      for (const file of plan.files) if (file.needsAdmin) items.push(file_item(plan.app, file));
    } else if (status === "uninstalled") {
      for (const file of plan.files) if (needs_admin.has(file.path)) items.push(file_item(plan.app, file));
    }
  }
  return items;
}

/** "Uninstalling Foo, 2 of 3" / "Uninstalling Foo", or "Asking Foo to quit". */
export function running_text(state: Extract<UninstallState, { kind: "running" }>): string {
  if (state.progress?.phase === "quitting") return `Asking ${state.name} to quit`;
  return state.count > 1 ? `Uninstalling ${state.name}, ${state.index + 1} of ${state.count}` : `Uninstalling ${state.name}`;
}

export function admin_lead(count: number): string {
  return `${WORDS.admin_lead(count)}. Vantorel never sees the password.`;
}

/** The apps that stayed, each with its reason. */
export function still_installed(outcomes: readonly UninstallOutcome[]): { heading: string; lines: string[] } | null {
  const stayed = outcomes.filter((outcome) => outcome.status !== "uninstalled");
  if (stayed.length === 0) return null;
  return {
    heading: `${count_noun(stayed.length, "app")} still installed`,
    lines: stayed.map((outcome) => {
      const reason =
        outcome.status === "needs-admin"
          ? "skipped the administrator password"
          : (outcome.message ?? "could not be uninstalled");
      return `${outcome.plan.app.name}: ${reason}`;
    }),
  };
}

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : to_command_error(error).message;
}

export class UninstallSession {
  private state: UninstallState = { kind: "review" };
  private readonly listeners = new Set<() => void>();
  private readonly deps: UninstallDeps;
  private stopped = false;
  private running_job: string | null = null;

  constructor(deps: UninstallDeps) {
    this.deps = deps;
  }

  get_state = (): UninstallState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(state: UninstallState): void {
    this.state = state;
    for (const listener of this.listeners) listener();
  }

  /** Uninstall: each plan in order until Stop. */
  async uninstall(plans: readonly UninstallPlan[]): Promise<void> {
    if (this.state.kind !== "review") return;
    const before = this.deps.read_disk();
    let report = EMPTY_REPORT;
    const outcomes: UninstallOutcome[] = [];
    for (const [index, plan] of plans.entries()) {
      if (this.stopped) break;
      const job = this.deps.new_job_id();
      this.running_job = job;
      const running = { kind: "running" as const, index, count: plans.length, name: plan.app.name };
      this.set({ ...running, progress: null });
      try {
        const answer = await this.deps.uninstall(plan_request(plan, this.deps.trash_only()), job, (progress) => {
          if (this.state.kind === "running" && this.running_job === job) this.set({ ...running, progress });
        });
        report = merge_reports(report, report_part(answer));
        outcomes.push({ plan, status: answer.status, message: answer.message, removedWith: answer.removedWith });
      } catch (error) {
        if (is_cancelled_error(error)) break;
        outcomes.push({ plan, status: "failed", message: error_text(error), removedWith: null });
      } finally {
        this.running_job = null;
      }
    }
    const pending = admin_items(outcomes, report);
    if (pending.length > 0) {
      this.set({ kind: "admin", outcomes, report, pending, waiting: false });
      return;
    }
    this.finish(outcomes, report, before);
  }

  /** Stop: no further plan starts, and the running job is cancelled. */
  stop(): void {
    this.stopped = true;
    if (this.running_job !== null) this.deps.cancel_job(this.running_job);
  }

  /** Enter password: the pending items under the administrator prompt, then the second pass
   *  for apps whose bundle went that way. */
  async enter_password(): Promise<void> {
    if (this.state.kind !== "admin" || this.state.waiting) return;
    const { outcomes, pending } = this.state;
    let report = this.state.report;
    const before = this.deps.read_disk();
    this.set({ ...this.state, waiting: true });
    try {
      const answer = await this.deps.remove_as_admin(
        methods_in_force(
          pending.map(({ path, method }) => ({ path, method })),
          this.deps.trash_only(),
        ),
        this.deps.new_job_id(),
      );
      report = merge_reports(report, answer);
    } catch (error) {
      if (is_cancelled_error(error)) {
        this.finish(outcomes, report, before);
        return;
      }
      report = merge_reports(report, {
        ...EMPTY_REPORT,
        failed: pending.map((item) => ({ path: item.path, kind: "io" as const, message: error_text(error) })),
      });
    }
    const removed = new Set(report.removed.map((item) => item.path));
    const settled: UninstallOutcome[] = [];
    for (const outcome of outcomes) {
      if (outcome.status !== "needs-admin" || !removed.has(outcome.plan.app.path)) {
        settled.push(outcome);
        continue;
      }
      const rest = outcome.plan.files.filter((file) => !file.needsAdmin);
      if (rest.length > 0) {
        try {
          const answer = await this.deps.uninstall(
            plan_request({ app: { ...outcome.plan.app, homebrewToken: null }, files: rest }, this.deps.trash_only()),
            this.deps.new_job_id(),
          );
          report = merge_reports(report, report_part(answer));
        } catch {
          // The bundle went: the app counts as uninstalled whatever its files did.
        }
      }
      settled.push({ ...outcome, status: "uninstalled", message: null, removedWith: "trash" });
    }
    this.finish(settled, report, before);
  }

  /** Skip these: done with what the first pass removed. */
  skip(): void {
    if (this.state.kind !== "admin" || this.state.waiting) return;
    this.finish(this.state.outcomes, this.state.report, null);
  }

  /** Whether a request to close may close the dialog. Nothing closes it while work runs.
   *  Leaving the administrator offer counts as "Skip these", so that what was removed is still
   *  published and the uninstalled apps leave the list. */
  request_close(): boolean {
    if (this.state.kind === "running") return false;
    if (this.state.kind === "admin") {
      if (this.state.waiting) return false;
      this.skip();
    }
    return true;
  }

  private finish(outcomes: UninstallOutcome[], report: RemovalReport, before: DiskSpace | null): void {
    this.deps.publish(report);
    this.deps.on_uninstalled(
      outcomes.filter((outcome) => outcome.status === "uninstalled").map((outcome) => outcome.plan.app.id),
    );
    this.deps.invalidate_system();
    this.set({ kind: "done", outcomes, report, before });
  }
}
