import { beforeEach, describe, expect, test } from "vitest";
import { CommandError } from "../lib/errors";
import type { JobProgress, RemovalReport } from "../lib/schemas";
import {
  merge_reports,
  prepare_request,
  RemovalSession,
  removing_position,
  shown_failures,
  visible_rows,
  type RemovalDeps,
} from "./removal_flow";
import {
  get_run_totals,
  on_paths_removed,
  publish_removal,
  record_trash_emptied,
  reset_removal_store,
  type RemovalCandidate,
  type RemovalDialogRequest,
} from "./removal_store";

const GB = 1_000_000_000;
const candidate = (path: string, method: "trash" | "delete", bytes = GB): RemovalCandidate => ({
  id: `id:${path}`,
  path,
  name: path.split("/").pop()!,
  bytes,
  method,
});
const report = (over: Partial<RemovalReport> = {}): RemovalReport => ({
  removed: [],
  failed: [],
  freedBytes: 0,
  trashedBytes: 0,
  ...over,
});

type Answer = RemovalReport | { reject: unknown };
/** A fake client: answers each command from a queue and records what was sent. */
function fake_deps(answers: Answer[], trash_only = false) {
  const sent: { name: string; args: Record<string, unknown>; jobId?: string }[] = [];
  const published: RemovalReport[] = [];
  let invalidations = 0;
  let ids = 0;
  const deps: RemovalDeps = {
    call: async (name, args, options) => {
      sent.push({ name, args, jobId: options.jobId });
      const answer = answers.shift();
      if (!answer) throw new Error("no answer queued");
      if ("reject" in answer) throw answer.reject;
      return options.schema.parse(answer);
    },
    new_job_id: () => `job-${++ids}`,
    trash_only: () => trash_only,
    read_disk: () => null,
    publish: (r) => published.push(r),
    invalidate_system: () => void invalidations++,
  };
  return { deps, sent, published, invalidations: () => invalidations };
}

function session(candidates: RemovalCandidate[], answers: Answer[], trash_only = false) {
  const completions: { removedIds: string[]; report: RemovalReport }[] = [];
  const request: RemovalDialogRequest = {
    title: "Remove caches",
    candidates,
    scope: "user-chosen",
    onComplete: (result) => completions.push(result),
  };
  const fake = fake_deps(answers, trash_only);
  return { s: new RemovalSession(request, fake.deps), completions, ...fake };
}

describe("prepare_request", () => {
  const mixed = [candidate("/a", "trash"), candidate("/b", "delete"), candidate("/c", "trash", 5)];
  test.each([
    ["only trash", [mixed[0]], false, "Move to Trash", 1, 0],
    ["only delete", [mixed[1]], false, "Delete", 0, 1],
    ["mixed", mixed, false, "Remove", 2, 1],
    ["delete with Always use the Trash", [mixed[1]], true, "Move to Trash", 1, 0],
  ] as const)("%s", (_name, candidates, trash_only, label, trash, remove) => {
    const prepared = prepare_request({ title: "t", candidates: [...candidates], scope: "user-chosen" }, trash_only);
    expect([prepared.primary_label, prepared.trash.length, prepared.remove.length]).toEqual([label, trash, remove]);
  });

  test("the total is the sum of the candidates", () => {
    expect(prepare_request({ title: "t", candidates: mixed, scope: "automated" }, false).total).toBe(2 * GB + 5);
  });
});

describe("row limits and positions", () => {
  test.each([
    [200, 200, null],
    [201, 200, "and 1 more item"],
    [250, 200, "and 50 more items"],
  ])("%d rows show %d and %s", (count, shown, more) => {
    const rows = visible_rows(Array.from({ length: count }, (_, i) => i));
    expect([rows.shown.length, rows.more]).toEqual([shown, more]);
  });

  const p = (done: number, total: number | null): JobProgress => ({ jobId: "j", phase: "removing", done, total, bytes: 0, current: null });
  test.each([
    [p(2, 5), "3 of 5"],
    [p(5, 5), "5 of 5"],
    [p(0, null), null],
    [null, null],
  ])("removing_position %#", (progress, text) => {
    expect(removing_position(progress)).toBe(text);
  });
});

describe("RemovalSession", () => {
  beforeEach(() => reset_removal_store());

  test("a clean pass sends every item with the dialog's job id and finishes", async () => {
    const items = [candidate("/t", "trash"), candidate("/d", "delete", 3)];
    const answer = report({
      removed: [{ path: "/t", bytes: GB, method: "trash" }, { path: "/d", bytes: 3, method: "delete" }],
      freedBytes: 3,
      trashedBytes: GB,
    });
    const { s, sent, published, completions, invalidations } = session(items, [answer]);
    await s.remove();
    expect(sent).toEqual([
      {
        name: "files_remove",
        jobId: s.job_id,
        args: { items: [{ path: "/t", method: "trash" }, { path: "/d", method: "delete" }], scope: "user-chosen" },
      },
    ]);
    expect(s.get_state()).toEqual({ kind: "done", report: answer, before: null });
    expect(published).toEqual([answer]);
    expect(completions).toEqual([{ removedIds: ["id:/t", "id:/d"], report: answer }]);
    expect(invalidations()).toBe(1);
  });

  test("Always use the Trash sends method trash for every item", async () => {
    const { s, sent } = session([candidate("/d1", "delete"), candidate("/d2", "delete")], [report()], true);
    await s.remove();
    expect(sent[0].args.items).toEqual([{ path: "/d1", method: "trash" }, { path: "/d2", method: "trash" }]);
  });

  test("progress of the first pass replaces the removing state's progress", async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { s, deps } = session([candidate("/a", "trash"), candidate("/b", "trash")], []);
    let on_progress: ((p: JobProgress) => void) | undefined;
    deps.call = async (_name, _args, options) => {
      on_progress = options.onProgress;
      await gate;
      return options.schema.parse(report());
    };
    const running = s.remove();
    expect(s.get_state()).toEqual({ kind: "removing", progress: null });
    const update = { jobId: s.job_id, phase: "removing", done: 1, total: 2, bytes: 0, current: "/b" };
    on_progress?.(update);
    expect(s.get_state()).toEqual({ kind: "removing", progress: update });
    release();
    await running;
    expect(s.get_state().kind).toBe("done");
  });

  test("a cancelled first pass returns to review; any other failure to error, and Try again reuses the job id", async () => {
    const { s, sent } = session([candidate("/a", "trash")], [
      { reject: new CommandError("cancelled", "Cancelled") },
      { reject: { kind: "io", message: "Disk went away" } },
      report({ removed: [{ path: "/a", bytes: GB, method: "trash" }], trashedBytes: GB }),
    ]);
    await s.remove();
    expect(s.get_state()).toEqual({ kind: "review" });
    await s.remove();
    expect(s.get_state()).toEqual({ kind: "error", message: "Disk went away" });
    await s.remove();
    expect(s.get_state().kind).toBe("done");
    expect(new Set(sent.map((x) => x.jobId))).toEqual(new Set([s.job_id]));
  });

  const admin_first = report({
    removed: [{ path: "/u/ok", bytes: 10, method: "delete" }],
    failed: [
      { path: "/L/one", kind: "needs-admin", message: "one needs admin" },
      { path: "/L/two", kind: "needs-admin", message: "two needs admin" },
      { path: "/System/x", kind: "protected-path", message: "protected" },
    ],
    freedBytes: 10,
  });
  const admin_items = [
    candidate("/u/ok", "delete"),
    candidate("/L/two", "trash"),
    candidate("/System/x", "delete"),
    candidate("/L/one", "delete"),
  ];

  test("needs-admin failures lead to the admin state listing them in request order", async () => {
    const { s, published } = session(admin_items, [admin_first]);
    await s.remove();
    const state = s.get_state();
    expect(state.kind).toBe("admin");
    if (state.kind !== "admin") return;
    expect(state.pending.map((c) => c.path)).toEqual(["/L/two", "/L/one"]);
    expect(published).toEqual([]);
  });

  test("Skip these finishes with all three failures", async () => {
    const { s, published, completions } = session(admin_items, [admin_first]);
    await s.remove();
    s.skip();
    expect(s.get_state()).toEqual({ kind: "done", report: admin_first, before: null });
    expect(shown_failures(admin_first)).toHaveLength(3);
    expect(published).toEqual([admin_first]);
    expect(completions[0].removedIds).toEqual(["id:/u/ok"]);
  });

  test("the administrator pass is merged into the first report", async () => {
    const second = report({
      removed: [{ path: "/L/two", bytes: GB, method: "trash" }],
      failed: [{ path: "/L/one", kind: "io", message: "still busy" }],
      trashedBytes: GB,
    });
    const { s, sent, published } = session(admin_items, [admin_first, second]);
    await s.remove();
    await s.enter_password();
    expect(sent[1]).toEqual({
      name: "files_remove_as_admin",
      jobId: "job-2",
      args: { items: [{ path: "/L/two", method: "trash" }, { path: "/L/one", method: "delete" }], scope: "user-chosen" },
    });
    const expected = report({
      removed: [...admin_first.removed, ...second.removed],
      failed: [{ path: "/System/x", kind: "protected-path", message: "protected" }, { path: "/L/one", kind: "io", message: "still busy" }],
      freedBytes: 10,
      trashedBytes: GB,
    });
    expect(s.get_state()).toEqual({ kind: "done", report: expected, before: null });
    expect(published).toEqual([expected]);
  });

  // What the native side answers when the user dismisses the password prompt: a report in
  // which every pending item failed "cancelled", not a rejected call.
  test("a dismissed prompt answered as cancelled rows keeps the needs-admin failures shown", async () => {
    const dismissed = report({
      failed: [
        { path: "/L/two", kind: "cancelled", message: "Cancelled" },
        { path: "/L/one", kind: "cancelled", message: "Cancelled" },
      ],
    });
    const { s, published } = session(admin_items, [admin_first, dismissed]);
    await s.remove();
    await s.enter_password();
    const state = s.get_state();
    if (state.kind !== "done") throw new Error(state.kind);
    expect(state.report).toEqual(admin_first);
    expect(shown_failures(state.report).map((f) => f.kind)).toEqual(["needs-admin", "needs-admin", "protected-path"]);
    expect(published).toEqual([admin_first]);
  });

  test("a prompt dismissed for the delete group keeps the trash group's outcome", async () => {
    const second = report({
      removed: [{ path: "/L/two", bytes: GB, method: "trash" }],
      failed: [{ path: "/L/one", kind: "cancelled", message: "Cancelled" }],
      trashedBytes: GB,
    });
    const { s } = session(admin_items, [admin_first, second]);
    await s.remove();
    await s.enter_password();
    const state = s.get_state();
    if (state.kind !== "done") throw new Error(state.kind);
    expect(state.report.removed.map((r) => r.path)).toEqual(["/u/ok", "/L/two"]);
    expect(shown_failures(state.report)).toEqual([admin_first.failed[0], admin_first.failed[2]]);
    expect(state.report.trashedBytes).toBe(GB);
  });

  test.each([
    ["a dismissed password prompt keeps the first report", new CommandError("cancelled", "Cancelled"), null],
    ["any other failure fails every pending path with kind io", { kind: "io", message: "osascript failed" }, "osascript failed"],
  ])("%s", async (_name, rejection, message) => {
    const { s } = session(admin_items, [admin_first, { reject: rejection }]);
    await s.remove();
    await s.enter_password();
    const state = s.get_state();
    if (state.kind !== "done") throw new Error(state.kind);
    if (message === null) {
      expect(state.report).toEqual(admin_first);
    } else {
      expect(state.report.failed).toEqual([
        admin_first.failed[2],
        { path: "/L/two", kind: "io", message },
        { path: "/L/one", kind: "io", message },
      ]);
    }
  });

  test("closing is ignored while removing, and leaving the admin offer publishes the first pass", async () => {
    let release!: (r: RemovalReport) => void;
    const { s, deps, published, completions } = session(admin_items, []);
    deps.call = (_n, _a, options) => new Promise((resolve) => (release = (r) => resolve(options.schema.parse(r))));
    const running = s.remove();
    expect(s.request_close()).toBe(false);
    release(admin_first);
    await running;
    expect(s.get_state().kind).toBe("admin");
    expect(s.request_close()).toBe(true);
    expect(s.get_state().kind).toBe("done");
    expect(published).toEqual([admin_first]);
    expect(completions).toHaveLength(1);
    expect(get_run_totals()).toEqual({ freedBytes: 0, trashedBytes: 0 }); // the fake publishes nowhere
  });
});

describe("merge_reports and the removal store", () => {
  test("a path the second pass mentions drops its first failure; totals add up", () => {
    const merged = merge_reports(
      report({ failed: [{ path: "/a", kind: "needs-admin", message: "x" }, { path: "/b", kind: "needs-admin", message: "y" }], freedBytes: 1, trashedBytes: 2 }),
      report({ removed: [{ path: "/a", bytes: 5, method: "delete" }], freedBytes: 5, trashedBytes: 7 }),
    );
    expect(merged.failed.map((f) => f.path)).toEqual(["/b"]);
    expect([merged.freedBytes, merged.trashedBytes]).toEqual([6, 9]);
  });

  test("a report whose only failures are cancelled shows none", () => {
    expect(shown_failures(report({ failed: [{ path: "/a", kind: "cancelled", message: "Cancelled" }] }))).toEqual([]);
  });

  test("publish tells path listeners before the totals change, and only when paths were removed", () => {
    reset_removal_store();
    const seen: { paths: string[]; totals: unknown }[] = [];
    on_paths_removed((paths) => seen.push({ paths, totals: { ...get_run_totals() } }));
    publish_removal(report({ freedBytes: 4 }));
    publish_removal(report({ removed: [{ path: "/x", bytes: 2 * GB, method: "trash" }], trashedBytes: 2 * GB }));
    expect(seen).toEqual([{ paths: ["/x"], totals: { freedBytes: 4, trashedBytes: 0 } }]);
    expect(get_run_totals()).toEqual({ freedBytes: 4, trashedBytes: 2 * GB });
  });

  test("emptying a 10 GB Trash after 2 GB were moved there moves 2 GB to freed", () => {
    reset_removal_store();
    publish_removal(report({ trashedBytes: 2 * GB }));
    record_trash_emptied(10 * GB);
    expect(get_run_totals()).toEqual({ freedBytes: 2 * GB, trashedBytes: 0 });
  });
});
