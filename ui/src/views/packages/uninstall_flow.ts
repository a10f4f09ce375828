// The uninstall dialog's flow apart from its drawing: review, running one package after
// another, done.
import { count_noun } from "../../lib/format";
import type { ListedPackage } from "./rules";
import type { UninstallResult } from "./schemas";

export type RowStatus = "waiting" | "running" | "removed" | "failed" | "skipped";

export interface UninstallRow {
  item: ListedPackage;
  status: RowStatus;
  result: UninstallResult | null;
  /** The message of a rejected command. */
  rejection: string | null;
}

export type UninstallPhase = "review" | "running" | "done";

export interface UninstallState {
  phase: UninstallPhase;
  rows: readonly UninstallRow[];
  stopping: boolean;
}

/** What the flow needs from the page; tests hand in fakes. */
export interface UninstallDeps {
  uninstall: (item: ListedPackage) => Promise<UninstallResult>;
  /** A package its manager removed: recorded in the removal store, its row leaves the list. */
  on_removed: (item: ListedPackage, result: UninstallResult) => void;
  /** Once every package has had its turn. */
  on_finished: () => void;
}

export class UninstallSession {
  private state: UninstallState;
  private readonly listeners = new Set<() => void>();
  private readonly deps: UninstallDeps;

  constructor(items: readonly ListedPackage[], deps: UninstallDeps) {
    this.deps = deps;
    this.state = {
      phase: "review",
      rows: items.map((item) => ({ item, status: "waiting", result: null, rejection: null })),
      stopping: false,
    };
  }

  get_state = (): UninstallState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(next: Partial<UninstallState>): void {
    this.state = { ...this.state, ...next };
    for (const listener of this.listeners) listener();
  }

  private set_row(index: number, row: Partial<UninstallRow>): void {
    const rows = [...this.state.rows];
    rows[index] = { ...rows[index], ...row };
    this.set({ rows });
  }

  /** Uninstalls strictly one after another; "Stop after this one" lets the package in progress
   *  finish and skips every later one. */
  async start(): Promise<void> {
    if (this.state.phase !== "review") return;
    this.set({ phase: "running" });
    for (let index = 0; index < this.state.rows.length; index++) {
      if (this.state.stopping) {
        this.set_row(index, { status: "skipped" });
        continue;
      }
      const { item } = this.state.rows[index];
      this.set_row(index, { status: "running" });
      try {
        const result = await this.deps.uninstall(item);
        this.set_row(index, { status: result.removed ? "removed" : "failed", result });
        if (result.removed) this.deps.on_removed(item, result);
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        this.set_row(index, { status: "failed", rejection: message });
      }
    }
    this.set({ phase: "done" });
    this.deps.on_finished();
  }

  stop(): void {
    if (this.state.phase === "running") this.set({ stopping: true });
  }

  /** Nothing closes the dialog while it runs. */
  can_close(): boolean {
    return this.state.phase !== "running";
  }
}

export function counts(state: UninstallState) {
  const removed = state.rows.filter((row) => row.status === "removed");
  return {
    removed: removed.length,
    failed: state.rows.filter((row) => row.status === "failed").length,
    freed: removed.reduce((sum, row) => sum + (row.result?.freedBytes ?? 0), 0),
  };
}

/** The screen-reader line: the package in progress, or how many went. */
export function live_line(state: UninstallState): string {
  if (state.phase === "done") return `${count_noun(counts(state).removed, "package")} uninstalled`;
  if (state.phase !== "running") return "";
  const index = state.rows.findIndex((row) => row.status === "running");
  if (index < 0) return "";
  return `Uninstalling ${state.rows[index].item.entry.name}, ${index + 1} of ${state.rows.length}`;
}

export function done_title(state: UninstallState): string {
  const { removed } = counts(state);
  if (removed === 0) return "Nothing was uninstalled";
  return removed === state.rows.length ? "Uninstall complete" : "Uninstall finished";
}
