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
      // A turn of the wheel moves at once, so a test sees where it ends without waiting.
      "--disable-smooth-scrolling",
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

/** Where a test's screenshots go: artifacts/e2e/<test>/, emptied first so that only this
 *  run's steps are there. */
export function screenshots(test) {
  const dir = join(process.env.ARTIFACTS_DIR ?? join(repo_root, "artifacts", "e2e"), test);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  let step = 0;
  return (page, name) => page.screenshot({ path: join(dir, `${String(++step).padStart(2, "0")}-${name}.png`) });
}

/** The page's size in the window at its smallest: 940 x 600, less the menu bar above the page
 *  (measured by the window test, scripts/test-gui.sh, which fails when it differs). */
export const SMALLEST_PAGE = { width: 940, height: 575 };

/** The smallest window's page and a common laptop size: every screen is looked at in both. */
export const SCREEN_SIZES = [SMALLEST_PAGE, { width: 1280, height: 800 }];

/** What is wrong with the layout on screen now, as a list of texts (empty when all is well):
 *  a sidebar item or the free-space gauge below the window's edge, a control or text pushed
 *  past the window's right edge, two pieces of a list row, header or toolbar drawn over each
 *  other, a short text cut with an ellipsis, any text of `whole` cut, and a map tile's size
 *  cut, or left out where it fits. */
export function layout_faults(page, { whole = [] } = {}) {
  return page.evaluate((whole_texts) => {
    const FIGURE = /^\d[\d.,\u00a0\u202f]*\s(?:bytes|KB|MB|GB|TB|PB)$/;
    const faults = [];
    const width = window.innerWidth;
    const height = window.innerHeight;
    const label = (element) => (element.getAttribute("aria-label") || element.textContent || element.tagName).trim().slice(0, 60);
    const visible = (rect) => rect.width > 1 && rect.height > 1;

    // The sidebar: every section and the gauge in view, without scrolling.
    const nav = document.querySelector("nav[aria-label='Sections']");
    if (nav) {
      if (nav.scrollHeight > nav.clientHeight + 1) faults.push(`the sidebar scrolls (${nav.scrollHeight} px in ${nav.clientHeight} px)`);
      for (const button of nav.querySelectorAll("button")) {
        const rect = button.getBoundingClientRect();
        if (rect.top < 0 || rect.bottom > Math.min(height, nav.getBoundingClientRect().bottom) + 1)
          faults.push(`sidebar item ${label(button)} is out of view`);
      }
    }
    const gauge = document.querySelector("[aria-label='Free space']");
    if (gauge && gauge.getBoundingClientRect().bottom > height + 1) faults.push("the free-space gauge is below the window");

    // Leaves: elements without element children (an svg counts as one), where text and
    // icons are drawn.
    const leaves = (root) =>
      [...root.querySelectorAll("*")].filter(
        (element) =>
          !(element instanceof SVGElement && !(element instanceof SVGSVGElement)) &&
          (element instanceof SVGSVGElement || element.children.length === 0) &&
          getComputedStyle(element).visibility !== "hidden" &&
          visible(element.getBoundingClientRect()),
      );
    const main = document.querySelector("main");
    if (!main) return ["no main area"];

    // What is drawn of an element: its box cut by every ancestor inside `unit` that clips.
    const drawn = (element, unit) => {
      const box = element.getBoundingClientRect();
      let left = box.left, right = box.right, top = box.top, bottom = box.bottom;
      for (let up = element.parentElement; up && up !== unit.parentElement; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === "visible" && style.overflowY === "visible") continue;
        const clip = up.getBoundingClientRect();
        left = Math.max(left, clip.left);
        right = Math.min(right, clip.right);
        top = Math.max(top, clip.top);
        bottom = Math.min(bottom, clip.bottom);
      }
      return { left, right, top, bottom };
    };
    for (const leaf of leaves(main)) {
      const rect = drawn(leaf, main);
      if (rect.right > width + 1 && rect.top < height && rect.bottom > rect.top)
        faults.push(`${label(leaf)} reaches past the right edge (${Math.round(rect.right)} px)`);
    }

    // Nothing hides to the side, where only a sideways scroll would reach it.
    for (const element of main.querySelectorAll("*")) {
      const sideways = getComputedStyle(element).overflowX;
      if ((sideways === "auto" || sideways === "scroll") && element.scrollWidth > element.clientWidth + 1)
        faults.push(`${label(element).slice(0, 30)} scrolls sideways (${element.scrollWidth} px in ${element.clientWidth} px)`);
    }

    // Within one row, header or toolbar nothing is drawn over anything else.
    const units = main.querySelectorAll("header, [data-toolbar], [data-row-id], [data-list-row], [data-group-id]");
    for (const unit of units) {
      const boxes = leaves(unit).map((leaf) => ({ leaf, rect: drawn(leaf, unit) }));
      for (let i = 0; i < boxes.length; i++) {
        for (let j = i + 1; j < boxes.length; j++) {
          const a = boxes[i].rect;
          const b = boxes[j].rect;
          const overlap_x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
          const overlap_y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
          if (overlap_x > 1 && overlap_y > 1)
            faults.push(`${label(boxes[i].leaf)} and ${label(boxes[j].leaf)} overlap in ${label(unit).slice(0, 30)}`);
        }
      }
    }

    // A size figure on one line.
    for (const figure of main.querySelectorAll(".figure")) {
      const line = parseFloat(getComputedStyle(figure).lineHeight) || 18;
      if (figure.getBoundingClientRect().height > line * 1.5) faults.push(`size ${label(figure)} wraps`);
    }

    // The map's labels: a tile's first text is its title, cut as the tile needs; a second is
    // its size, drawn whole or not at all: never cut in its own box nor by the tile. A tile
    // tall enough for a second line (38 px), or an open one with its header line, shows its
    // size whenever the whole size fits beside the label's padding.
    for (const tile of main.querySelectorAll("[data-tile-key]")) {
      const texts = leaves(tile).filter((leaf) => (leaf.textContent ?? "").trim() !== "");
      const [title, size] = texts;
      if (!title) continue;
      const name = `tile ${label(tile).slice(0, 40)}`;
      if (size) {
        const text = (size.textContent ?? "").trim();
        const box = size.getBoundingClientRect();
        const seen = drawn(size, tile);
        if (size.scrollWidth > size.clientWidth)
          faults.push(`${name}: size "${text}" is cut (${size.clientWidth} of ${size.scrollWidth} px)`);
        else if (seen.right < box.right - 1 || seen.left > box.left + 1 || seen.bottom < box.bottom - 1)
          faults.push(`${name}: size "${text}" runs out of its tile`);
        continue;
      }
      // No size drawn: the button's name says the size; it must not have fitted.
      const full = (tile.getAttribute("aria-label") ?? "").split(", ").find((part) => FIGURE.test(part));
      const line = title.parentElement;
      if (!full || !line || line === tile) continue;
      const style = getComputedStyle(line);
      const header = style.flexDirection === "row";
      if (!header && tile.getBoundingClientRect().height < 38) continue;
      const probe = document.createElement("span");
      probe.className = "figure";
      probe.textContent = full;
      Object.assign(probe.style, { position: "absolute", visibility: "hidden", left: "0", top: "0" });
      line.append(probe);
      const needed = probe.getBoundingClientRect().width;
      probe.remove();
      const room =
        line.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - (header ? parseFloat(style.columnGap) || 0 : 0);
      if (needed <= room - 1) faults.push(`${name}: size "${full}" is left out though it fits (${needed.toFixed(1)} of ${room} px)`);
    }

    // Texts cut with an ellipsis: a short one always has room. The map's tiles are drawn to
    // scale, so their titles are cut as the tiles need (their sizes are checked above).
    for (const element of main.querySelectorAll("*")) {
      if (element.closest("[data-tile-key]")) continue;
      if (getComputedStyle(element).textOverflow !== "ellipsis") continue;
      if (element.scrollWidth <= element.clientWidth + 1) continue;
      const text = (element.textContent ?? "").trim();
      if (text.length <= 12 || whole_texts.includes(text)) faults.push(`"${text}" is cut (${element.clientWidth} of ${element.scrollWidth} px)`);
    }
    return faults;
  }, whole);
}

/** Resolves once the page has stayed the same for five frames in a row: its layout (what
 *  measures itself after a resize, lists and the map, has drawn again) or, with `what`
 *  "scroll", every scroll position. Gives up waiting after 300 frames (a spinner that keeps
 *  changing the layout), leaving the checks to judge. */
function settled(page, what = "layout") {
  return page.evaluate(
    (what_settles) =>
      new Promise((resolve) => {
        const signature =
          what_settles === "scroll"
            ? () =>
                [...document.querySelectorAll("*")]
                  .filter((element) => element.scrollTop !== 0 || element.scrollLeft !== 0)
                  .map((element) => `${element.scrollTop},${element.scrollLeft}`)
                  .join(";")
            : () =>
                [...document.querySelectorAll("aside *, main *")]
                  .map((element) =>
                    element instanceof HTMLElement
                      ? `${element.offsetLeft},${element.offsetTop},${element.offsetWidth},${element.offsetHeight}`
                      : "",
                  )
                  .join(";");
        let last = "";
        let same = 0;
        let frames = 0;
        const step = () => {
          const now = signature();
          same = now === last ? same + 1 : 0;
          last = now;
          if (same >= 5 || ++frames >= 300) resolve();
          else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
    what,
  );
}

/** What moved when the wheel turned over the view's header and body, as a list of texts: the
 *  document must never scroll, and nothing but a scrolling area of the view may. Every scroll
 *  position is put back afterwards, and the pointer rests on the view's title. */
export async function scroll_faults(page) {
  await page.evaluate(() => {
    window.__scrolls_before = new Map([...document.querySelectorAll("*")].map((element) => [element, [element.scrollTop, element.scrollLeft]]));
  });
  const header = await page.locator("main header").first().boundingBox();
  const main = await page.locator("main").boundingBox();
  if (!header || !main) return ["no view to turn the wheel over"];
  const body_y = header.y + header.height + (main.y + main.height - header.y - header.height) / 2;
  for (const [x, y] of [[header.x + header.width / 2, header.y + header.height / 2], [main.x + main.width / 2, body_y]]) {
    await page.mouse.move(x, y);
    for (let turn = 0; turn < 3; turn++) await page.mouse.wheel(0, 600);
  }
  await settled(page, "scroll");
  const faults = await page.evaluate(() => {
    const found = [];
    const root = document.scrollingElement ?? document.documentElement;
    if (root.scrollTop !== 0 || root.scrollLeft !== 0) found.push(`the document scrolled (to ${root.scrollTop} px)`);
    const main_area = document.querySelector("main");
    for (const [element, [top, left]] of window.__scrolls_before) {
      if (element === root || (element.scrollTop === top && element.scrollLeft === left)) continue;
      const style = getComputedStyle(element);
      const scroller = (value) => value === "auto" || value === "scroll";
      const own = main_area?.contains(element) && (element.scrollTop === top || scroller(style.overflowY)) && (element.scrollLeft === left || scroller(style.overflowX));
      if (!own) {
        const name = (element.getAttribute("aria-label") || element.id || element.tagName).slice(0, 40);
        found.push(`${name} scrolled, outside the view's own scrolling areas (by ${element.scrollTop - top} px)`);
      }
    }
    for (const [element, [top, left]] of window.__scrolls_before) {
      element.scrollTop = top;
      element.scrollLeft = left;
    }
    delete window.__scrolls_before;
    return found;
  });
  const title = await page.locator("main header h1").first().boundingBox();
  if (title) await page.mouse.move(title.x + 2, title.y + title.height / 2);
  await settled(page, "scroll");
  return faults;
}

/** Size figures on screen whose decimal point cannot be seen, as a list of texts, and how many
 *  figures sat in list rows. A figure is an element whose whole text is a size ("4.2 MB",
 *  "980 KB", "12 bytes"); for every style that figures of body size (16 px or less) are drawn
 *  in, "4.2 MB" set in that style, in the same place, must be at least a quarter of the font
 *  size wider than "42 MB", and so must every such figure that has a point be wider than its
 *  own text without it. A large figure (the `figure-large` style: the free space, what a
 *  removal freed) has a narrow point by design; its point must still take as much room as a
 *  body figure's must, a quarter of the body text's size, measured the same two ways. */
export function figure_point_faults(page) {
  return page.evaluate(() => {
    const SIZE = /^\d[\d.,\u00a0\u202f]*\s(?:bytes|KB|MB|GB|TB|PB)$/;
    const figures = [...document.querySelectorAll("body *")].filter(
      (element) =>
        element.children.length === 0 &&
        SIZE.test(element.textContent.trim()) &&
        parseFloat(getComputedStyle(element).fontSize) <= 16 &&
        element.getClientRects().length > 0,
    );
    // The width of `text` set like `element`, beside it: a shallow copy taken out of the flow.
    const width_as = (element, text) => {
      const copy = element.cloneNode(false);
      copy.textContent = text;
      Object.assign(copy.style, { position: "absolute", visibility: "hidden", whiteSpace: "nowrap", width: "auto", maxWidth: "none", left: "0", top: "0" });
      element.after(copy);
      const width = copy.getBoundingClientRect().width;
      copy.remove();
      return width;
    };
    // The large figures: the whole number ("118") or size, its unit often set beside it.
    const body_size = parseFloat(getComputedStyle(document.body).fontSize);
    const large = [...document.querySelectorAll(".figure-large")].filter(
      (element) => /\d/.test(element.textContent) && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden",
    );
    const faults = [];
    const styles = new Map();
    for (const element of new Set([...figures, ...large])) {
      const style = getComputedStyle(element);
      const key = [style.fontFamily, style.fontSize, style.fontWeight, style.fontStretch, style.letterSpacing, style.fontVariantNumeric].join(" | ");
      if (!styles.has(key)) styles.set(key, element);
      const text = element.textContent.trim();
      const size = parseFloat(style.fontSize);
      const needed = large.includes(element) ? body_size / 4 : size / 4;
      if (/[.,]/.test(text)) {
        const gained = width_as(element, text) - width_as(element, text.replace(/[.,]/g, ""));
        if (gained < needed) faults.push(`the point of "${text}" takes ${gained.toFixed(1)} px at ${size} px (${key})`);
      }
    }
    for (const [key, element] of styles) {
      const size = parseFloat(getComputedStyle(element).fontSize);
      const needed = large.includes(element) ? body_size / 4 : size / 4;
      const gained = width_as(element, "4.2 MB") - width_as(element, "42 MB");
      if (gained < needed) faults.push(`"4.2 MB" is ${gained.toFixed(1)} px wider than "42 MB" at ${size} px (${key})`);
    }
    const in_rows = figures.filter((element) => element.closest("[data-row-id], [data-list-row], [data-group-id]")).length;
    return { faults, in_rows, styles: styles.size, large: large.length };
  });
}

/** Shows the page at each of `sizes` (SCREEN_SIZES unless given), takes its screenshot with
 *  `shot` and fails on any layout fault, on a scroll outside the view's own scrolling areas or
 *  on a size figure whose point cannot be seen;
 *  the page ends at the size it had. */
export async function check_screens(page, shot, name, { sizes = SCREEN_SIZES, ...options } = {}) {
  const before = page.viewportSize();
  const faults = [];
  for (const size of sizes) {
    await page.setViewportSize(size);
    await settled(page);
    await shot(page, `${name}-${size.width}x${size.height}`);
    for (const fault of await layout_faults(page, options)) faults.push(`${size.width}x${size.height}: ${fault}`);
    for (const fault of await scroll_faults(page)) faults.push(`${size.width}x${size.height}: ${fault}`);
    for (const fault of (await figure_point_faults(page)).faults) faults.push(`${size.width}x${size.height}: ${fault}`);
  }
  if (before) await page.setViewportSize(before);
  if (faults.length > 0) throw new Error(`layout of ${name}:\n${faults.join("\n")}`);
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

/** Texts that name macOS or a control Linux cannot back; no screen of the Linux build shows
 *  them, in its text or in its controls' labels. Phrases, not bare names: a fixture's own
 *  files and engines ("Install macOS Sonoma.app", an OrbStack engine, Safari's caches) are
 *  data found on this computer. */
const MAC_ONLY_TEXTS = [
  "Macintosh HD",
  "Finder",
  "Open Privacy Settings",
  "Full Disk Access",
  "System Settings",
  "⌘",
  "Docker Desktop or OrbStack",
  // The page's own words of the Photos view, the Overview, caches, junk, packages, the Trash.
  "this Mac",
  "Mac Storage",
  "macOS did not",
  "macOS removes",
  "macOS saves",
  "macOS has no",
  "version of macOS",
  "Photos ›",
  "create a new library",
  "from the Dock",
  "Chrome, Safari",
  "Xcode data",
  "Docker and OrbStack",
  "simulator runtimes",
  "Runtimes",
];

/** Fails with `what` when the page shows one of the macOS-only texts. */
export async function expect_linux_words(page, what) {
  const shown = await page.evaluate(() =>
    [document.body.innerText, ...[...document.querySelectorAll("[aria-label]")].map((node) => node.getAttribute("aria-label"))].join("\n"),
  );
  const found = MAC_ONLY_TEXTS.filter((text) => shown.includes(text));
  if (found.length > 0) throw new Error(`${what}: shows ${JSON.stringify(found)}`);
}
