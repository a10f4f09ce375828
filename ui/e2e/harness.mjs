// The end-to-end harness: a fixture home in one temporary folder, the built loopback test host
// started on it, and Debian's Chromium driving the page. Every test in ui/e2e uses it.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { request as http_request } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const repo_root = resolve(here, "..", "..");

/** A fixture home: HOME, the XDG folders, TMPDIR, a system root and a folder of stand-in
 *  tools, all inside one temporary folder. `env` is what the host runs with. */
export function make_fixture(name) {
  const root = mkdtempSync(join(process.env.E2E_TMP ?? tmpdir(), `vantorel-e2e-${name}-`));
  const dirs = {
    root,
    home: join(root, "home"),
    data: join(root, "xdg", "data"),
    cache: join(root, "xdg", "cache"),
    config: join(root, "xdg", "config"),
    state: join(root, "xdg", "state"),
    runtime: join(root, "xdg", "runtime"),
    tmp: join(root, "tmp"),
    system: join(root, "system"),
    tools: join(root, "tools"),
    browser: join(root, "browser-profile"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  // Stand-ins for what cannot run here: each logs its arguments and refuses.
  const log = join(dirs.tools, "calls.log");
  for (const tool of ["pkexec", "open"]) {
    const path = join(dirs.tools, tool);
    writeFileSync(path, `#!/bin/sh\necho "${tool} $*" >> "${log}"\nexit 126\n`);
    chmodSync(path, 0o755);
  }
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    LANG: "C.UTF-8",
    HOME: dirs.home,
    USER: process.env.USER ?? "root",
    TMPDIR: dirs.tmp,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.runtime,
    VANTOREL_SYSTEM_ROOT: dirs.system,
    VANTOREL_TOOL_PATH: dirs.tools,
    VANTOREL_TOOL_PKEXEC: join(dirs.tools, "pkexec"),
    VANTOREL_TOOL_OPEN: join(dirs.tools, "open"),
  };
  return { ...dirs, env, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/** Starts the built test host with the fixture's environment; resolves once it listens.
 *  `user` ({uid, gid}) runs it as another user, for tests that need refused access. */
export async function start_host(fixture, user = undefined) {
  const build = process.env.VANTOREL_BUILD_DIR ?? join(repo_root, "build");
  const binary = join(build, "app", "vantorel_testhost");
  const child = spawn(binary, [], { env: fixture.env, stdio: ["ignore", "pipe", "inherit"], ...(user ?? {}) });
  const first_line = await new Promise((resolve_line, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve_line(line));
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`test host ended with ${code}`)));
  });
  const info = JSON.parse(first_line);
  return {
    ...info,
    pid: child.pid,
    stop() {
      // Ended by its own process id, nothing broader.
      try {
        process.kill(child.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
    },
  };
}

/** Posts to one of the host's test endpoints with its key and its own Origin. */
export function post_to_host(host, path, body) {
  const url = new URL(path, host.url);
  const data = JSON.stringify(body);
  return new Promise((resolve_post, reject) => {
    const req = http_request(
      url,
      {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(data),
          Origin: host.url,
          "X-Vantorel-Key": host.key,
        },
      },
      (response) => {
        response.resume();
        response.on("end", () =>
          response.statusCode === 200 ? resolve_post() : reject(new Error(`${path}: ${response.statusCode}`)),
        );
      },
    );
    req.on("error", reject);
    req.end(data);
  });
}

/** The next answer of the folder dialog: a list of paths, or null for cancelled. */
export function set_dialog_answer(host, paths) {
  return post_to_host(host, "/__vantorel/dialog", { paths });
}

/** Opens Chromium on a fresh profile. Console errors and page errors are collected, and
 *  `check_console()` throws when there were any. */
export async function open_browser(fixture, { width = 1180, height = 760 } = {}) {
  const context = await chromium.launchPersistentContext(fixture.browser, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width, height },
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  // A watchdog only: far above the slowest step seen on a machine kept busy.
  page.setDefaultTimeout(60_000);
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  return {
    context,
    page,
    check_console() {
      if (errors.length > 0) throw new Error(`console errors:\n${errors.join("\n")}`);
    },
  };
}

/** Every command the page sends from now on, as { cmd, args }, in the order sent. */
export function invoke_log(page) {
  const calls = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/__vantorel/invoke")) return;
    const { cmd, args } = JSON.parse(request.postData() ?? "{}");
    calls.push({ cmd, args });
  });
  return calls;
}

/** Where a test's screenshots go: artifacts/e2e/<test>/. */
export function screenshots(test) {
  const dir = join(process.env.ARTIFACTS_DIR ?? join(repo_root, "artifacts", "e2e"), test);
  mkdirSync(dir, { recursive: true });
  let step = 0;
  return (page, name) => page.screenshot({ path: join(dir, `${String(++step).padStart(2, "0")}-${name}.png`) });
}

/**
 * Runs one test: fixture, host and browser, torn down in every case. The time limit only stops
 * a hung run: it is far above the slowest run seen with other tests beside it on a busy machine.
 */
export async function run_e2e(name, body, { timeout_ms = 600_000 } = {}) {
  const fixture = make_fixture(name);
  let host = null;
  let browser = null;
  const timer = setTimeout(() => {
    console.error(`${name}: timed out`);
    host?.stop();
    fixture.remove();
    process.exit(1);
  }, timeout_ms);
  timer.unref();
  try {
    await body({
      fixture,
      start: async ({ user } = {}) => {
        host = await start_host(fixture, user);
        browser = await open_browser(fixture);
        return { host, ...browser };
      },
    });
    browser?.check_console();
    console.log(`${name}: passed`);
  } finally {
    await browser?.context.close().catch(() => undefined);
    host?.stop();
    fixture.remove();
  }
}

// ---- Fixture files and checks shared by the tests

/** Writes `data` at `path`, making its folders first. */
export function write(path, data) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, data);
}

/** A file of `bytes` allocated with fallocate: it takes blocks without being written. */
export function allocate(path, bytes) {
  mkdirSync(join(path, ".."), { recursive: true });
  execFileSync("fallocate", ["-l", String(bytes), path]);
}

/** Sets the modification time of everything under `path`, deepest first, then `path` itself. */
export function age(path, days) {
  const when = new Date(Date.now() - days * 86_400_000).toISOString();
  if (statSync(path).isDirectory()) for (const name of readdirSync(path)) age(join(path, name), days);
  execFileSync("touch", ["-h", "-d", when, path]);
}

/**
 * Waits until `ready()` holds (checked every 50 ms); fails with `what` after `watchdog_ms`,
 * which only stops a hung run.
 */
export async function until(ready, what, watchdog_ms = 60_000) {
  const deadline = Date.now() + watchdog_ms;
  while (!(await ready())) {
    if (Date.now() > deadline) throw new Error(`${what}: not seen within ${watchdog_ms / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Fails with `what` unless both values have the same JSON text. */
export function expect_equal(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}
