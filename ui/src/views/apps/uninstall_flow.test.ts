import { expect, test } from "vitest";
import { CommandError } from "../../lib/errors";
import type { RemovalReport } from "../../lib/schemas";
import type { UninstallRequest } from "./queries";
import type { App, RelatedItem, UninstallReport } from "./schemas";
import { still_installed, UninstallSession, type UninstallDeps, type UninstallPlan } from "./uninstall_flow";

const HOME = "/Users/robin";

function app(name: string, over: Partial<App> = {}): App {
  const path = `/Applications/${name}.app`;
  return {
    id: path,
    path,
    name,
    bundleId: `com.example.${name.toLowerCase()}`,
    version: null,
    category: null,
    bytes: 100,
    lastUsedAt: null,
    source: "other",
    homebrewToken: null,
    isRunning: false,
    isAppleApp: false,
    canUninstall: true,
    ...over,
  };
}

function file(name: string, over: Partial<RelatedItem> = {}): RelatedItem {
  return {
    path: `${HOME}/Library/Application Support/${name}`,
    name,
    kind: "support-files",
    bytes: 10,
    modifiedAt: null,
    removal: "trash",
    needsAdmin: false,
    ...over,
  };
}

/** The engine's answer for a request: everything it names removed, `status` as given. */
function answer(request: UninstallRequest, over: Partial<UninstallReport> = {}): UninstallReport {
  const removed = [
    { path: request.appPath, bytes: 100, method: "trash" as const },
    ...request.related.map((item) => ({ path: item.path, bytes: 10, method: item.method })),
  ];
  return {
    appPath: request.appPath,
    status: "uninstalled",
    message: null,
    removedWith: request.homebrewToken ? "homebrew" : "trash",
    removed,
    failed: [],
    freedBytes: 0,
    trashedBytes: removed.reduce((sum, item) => sum + item.bytes, 0),
    ...over,
  };
}

type Script = (request: UninstallRequest, jobId: string) => Promise<UninstallReport>;

/** A fake client: each apps_uninstall runs the next script step; everything sent is kept. */
function fake(steps: Script[], admin?: (items: { path: string }[]) => Promise<RemovalReport>, trash_only = false) {
  const sent: { command: string; args: unknown; jobId: string }[] = [];
  const cancelled: string[] = [];
  const published: RemovalReport[] = [];
  const uninstalled: string[][] = [];
  let ids = 0;
  let step = 0;
  const deps: UninstallDeps = {
    uninstall: (request, jobId) => {
      sent.push({ command: "apps_uninstall", args: request, jobId });
      const next = steps[step++];
      return next ? next(request, jobId) : Promise.resolve(answer(request));
    },
    remove_as_admin: (items, jobId) => {
      sent.push({ command: "files_remove_as_admin", args: items, jobId });
      return admin ? admin(items) : Promise.reject(new CommandError("io", "no admin"));
    },
    new_job_id: () => `job-${++ids}`,
    trash_only: () => trash_only,
    cancel_job: (jobId) => cancelled.push(jobId),
    read_disk: () => null,
    publish: (report) => published.push(report),
    invalidate_system: () => undefined,
    on_uninstalled: (list) => uninstalled.push(list),
  };
  return { deps, sent, cancelled, published, uninstalled };
}

const plan = (a: App, files: RelatedItem[] = []): UninstallPlan => ({ app: a, files });

test("Stop during the second of three: the first goes, the second as its job ends, the third never starts", async () => {
  for (const ending of ["cancelled", "finished"] as const) {
    let release: (() => void) | null = null;
    const { deps, sent, cancelled, published, uninstalled } = fake([
      (request) => Promise.resolve(answer(request)),
      (request) =>
        new Promise((resolve, reject) => {
          release = () => (ending === "cancelled" ? reject(new CommandError("cancelled", "Cancelled")) : resolve(answer(request)));
        }),
    ]);
    const session = new UninstallSession(deps);
    const plans = [plan(app("One")), plan(app("Two")), plan(app("Three"))];
    const run = session.uninstall(plans);
    await Promise.resolve();
    await Promise.resolve();
    expect(session.get_state()).toMatchObject({ kind: "running", index: 1, name: "Two" });
    expect(session.request_close()).toBe(false);
    session.stop();
    expect(cancelled).toEqual(["job-2"]);
    release!();
    await run;
    expect(sent.map((each) => (each.args as UninstallRequest).appPath)).toEqual(["/Applications/One.app", "/Applications/Two.app"]);
    const state = session.get_state();
    expect(state.kind).toBe("done");
    const expected = ending === "cancelled" ? ["/Applications/One.app"] : ["/Applications/One.app", "/Applications/Two.app"];
    expect(uninstalled).toEqual([expected]);
    // Published once, at done.
    expect(published).toHaveLength(1);
  }
});

test("a bundle that needs the administrator: Enter password, then the second pass removes its other files", async () => {
  const locked = file("Locked", { path: "/Library/LaunchDaemons/com.example.two.plist", kind: "launch-daemon", needsAdmin: true });
  const plain = file("Two");
  const { deps, sent, published, uninstalled } = fake(
    [
      (request) => Promise.resolve(answer(request)),
      (request) =>
        Promise.resolve(
          answer(request, { status: "needs-admin", message: "needs an administrator", removed: [], trashedBytes: 0, removedWith: null }),
        ),
    ],
    (items) =>
      Promise.resolve({
        removed: items.map((item) => ({ path: item.path, bytes: 100, method: "trash" as const })),
        failed: [],
        freedBytes: 0,
        trashedBytes: 100 * items.length,
      }),
  );
  const session = new UninstallSession(deps);
  await session.uninstall([plan(app("One")), plan(app("Two", { homebrewToken: "two" }), [plain, locked])]);
  const admin = session.get_state();
  expect(admin.kind).toBe("admin");
  if (admin.kind !== "admin") return;
  expect(admin.pending.map((item) => item.name)).toEqual(["Two", "Two · Locked"]);
  await session.enter_password();
  const last = sent[sent.length - 1];
  expect(last.command).toBe("apps_uninstall");
  expect(last.args).toEqual({
    appPath: "/Applications/Two.app",
    bundleId: "com.example.two",
    homebrewToken: null,
    related: [{ path: plain.path, method: "trash" }],
  });
  expect(uninstalled).toEqual([["/Applications/One.app", "/Applications/Two.app"]]);
  const done = session.get_state();
  expect(done.kind).toBe("done");
  if (done.kind !== "done") return;
  expect(done.outcomes.map((outcome) => [outcome.status, outcome.removedWith])).toEqual([
    ["uninstalled", "trash"],
    ["uninstalled", "trash"],
  ]);
  expect(published).toHaveLength(1);
  expect(published[0].removed.map((item) => item.path)).toContain(plain.path);
});

test("Skip these, and dismissing in admin, finish with what went and list the skipped app", async () => {
  for (const leave of ["skip", "dismiss"] as const) {
    const { deps, published, uninstalled } = fake([
      (request) => Promise.resolve(answer(request)),
      (request) => Promise.resolve(answer(request, { status: "needs-admin", removed: [], trashedBytes: 0, removedWith: null })),
    ]);
    const session = new UninstallSession(deps);
    await session.uninstall([plan(app("One")), plan(app("Two"))]);
    expect(session.get_state().kind).toBe("admin");
    if (leave === "skip") session.skip();
    else expect(session.request_close()).toBe(true);
    const state = session.get_state();
    expect(state.kind).toBe("done");
    if (state.kind !== "done") return;
    expect(uninstalled).toEqual([["/Applications/One.app"]]);
    expect(published).toHaveLength(1);
    expect(published[0].removed.map((item) => item.path)).toEqual(["/Applications/One.app"]);
    expect(still_installed(state.outcomes)).toEqual({ heading: "1 app still installed", lines: ["Two: skipped the administrator password"] });
  }
});

test("an uninstalled app whose file needed the administrator: offered, and Skip these keeps the app uninstalled", async () => {
  const locked = file("Helper", { path: "/Library/PrivilegedHelperTools/com.example.one.helper", kind: "helper-tool" });
  const { deps, uninstalled } = fake([
    (request) =>
      Promise.resolve(
        answer(
          { ...request, related: [] },
          { failed: [{ path: locked.path, kind: "needs-admin", message: `${locked.path} needs an administrator password` }] },
        ),
      ),
  ]);
  const session = new UninstallSession(deps);
  await session.uninstall([plan(app("One"), [locked])]);
  const admin = session.get_state();
  expect(admin.kind === "admin" && admin.pending.map((item) => item.name)).toEqual(["One · Helper"]);
  session.skip();
  expect(uninstalled).toEqual([["/Applications/One.app"]]);
  const done = session.get_state();
  expect(done.kind === "done" && still_installed(done.outcomes)).toBe(null);
});

test("with every file unticked only the bundle goes; a failed app does not stop the next", async () => {
  const { deps, sent, uninstalled } = fake([
    () => Promise.reject(new CommandError("io", "The disk went away")),
    (request) => Promise.resolve(answer(request)),
  ]);
  const session = new UninstallSession(deps);
  await session.uninstall([plan(app("One")), plan(app("Two"), [])]);
  expect((sent[1].args as UninstallRequest).related).toEqual([]);
  expect(uninstalled).toEqual([["/Applications/Two.app"]]);
  const done = session.get_state();
  expect(done.kind === "done" && still_installed(done.outcomes)?.lines).toEqual(["One: The disk went away"]);
});

test("a failed administrator removal fails every pending item; a dismissed prompt changes nothing", async () => {
  for (const rejection of [new CommandError("io", "polkit said no"), new CommandError("cancelled", "Cancelled")]) {
    const { deps, published } = fake(
      [(request) => Promise.resolve(answer(request, { status: "needs-admin", removed: [], trashedBytes: 0, removedWith: null }))],
      () => Promise.reject(rejection),
    );
    const session = new UninstallSession(deps);
    await session.uninstall([plan(app("One"))]);
    await session.enter_password();
    expect(session.get_state().kind).toBe("done");
    const failed = published[0].failed;
    expect(failed).toEqual(
      rejection.kind === "cancelled" ? [] : [{ path: "/Applications/One.app", kind: "io", message: "polkit said no" }],
    );
  }
});

test("\"Always use the Trash\" sends every support file to the Trash, in the first pass and under the password", async () => {
  const cache = file("Caches", { path: `${HOME}/Library/Caches/com.example.one`, kind: "caches", removal: "delete" });
  const logs = file("Logs", { path: `${HOME}/Library/Logs/One`, kind: "logs", removal: "delete" });
  const locked = file("Daemon", { path: "/Library/LaunchDaemons/com.example.one.plist", kind: "launch-daemon", removal: "delete", needsAdmin: true });
  for (const trash_only of [false, true]) {
    const { deps, sent } = fake(
      [(request) => Promise.resolve(answer(request, { status: "needs-admin", removed: [], trashedBytes: 0, removedWith: null }))],
      (items) => Promise.resolve({ removed: items.map((item) => ({ path: item.path, bytes: 10, method: "trash" as const })), failed: [], freedBytes: 0, trashedBytes: 0 }),
      trash_only,
    );
    const session = new UninstallSession(deps);
    await session.uninstall([plan(app("One"), [cache, logs, locked])]);
    await session.enter_password();
    const methods = (command: string) =>
      sent
        .filter((each) => each.command === command)
        .flatMap((each) => (command === "apps_uninstall" ? (each.args as UninstallRequest).related : (each.args as { method: string }[])))
        .map((item) => item.method);
    const expected = trash_only ? "trash" : "delete";
    expect(methods("apps_uninstall")).toEqual([expected, expected, expected, expected, expected]);
    expect(methods("files_remove_as_admin")).toEqual(["trash", expected]);
  }
});
