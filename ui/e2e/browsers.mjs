// Browsers end to end: a home with a profile that Debian's Chromium itself filled from a
// loopback server, a Chrome layout with two profiles named in its Local State, a Firefox
// layout, Safari's macOS layout, an Edge profile kept closed, and a running fixture "chrome"
// (a copy of sleep at Chrome's Linux location). Scans; shows the cards, groups, badges and the
// privacy notice; reviews with the warning naming Chrome; "Quit" ends the fixture process and
// clears the badge; removes the picked caches: files gone, rows leave, the cleared total grows.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { allocate, check_screens, expect_equal, expect_linux_words, invoke_log, run_e2e, screenshots, until, write } from "./harness.mjs";

const MB = 1_000_000;
// The unprivileged user the host runs as when this test runs as root, so that a folder with
// no permissions is refused to it.
const NOBODY = { uid: 65534, gid: 65534 };

function expect_gone(path) {
  if (existsSync(path)) throw new Error(`${path} is still there`);
}

/** Serves pages that may be cached for an hour, on a loopback port. */
async function cacheable_pages() {
  const server = createServer((request, response) => {
    const page = request.url === "/" || request.url?.startsWith("/index");
    const body = page ? '<html><body><script src="/a.js"></script><img src="/b.png"><p>cached</p></body></html>' : "x".repeat(150_000);
    response.writeHead(200, {
      "Content-Type": page ? "text/html" : "application/octet-stream",
      "Cache-Control": "public, max-age=3600",
      "Content-Length": Buffer.byteLength(body),
    });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

/** Debian's Chromium, headless, with the fixture's home and XDG folders: its profile lands at
 *  the Linux location, its disk cache in the XDG cache folder. */
async function fill_chromium_profile(fixture) {
  const pages = await cacheable_pages();
  // Chromium's singleton socket lives in TMPDIR and its path must stay short; the test
  // sandbox's own temporary folder nests too deep for it.
  const short_tmp = mkdtempSync("/tmp/vantorel-chromium-");
  const env = { ...fixture.env, TMPDIR: short_tmp };
  try {
    for (const page of ["/index.html", "/index2.html"]) {
      await new Promise((resolve, reject) => {
        const child = spawn(
          "/usr/bin/chromium",
          ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", `--user-data-dir=${join(fixture.config, "chromium")}`, "--dump-dom", `${pages.url}${page}`],
          { env, stdio: "ignore" },
        );
        child.once("error", reject);
        child.once("exit", (code) => (code === 0 ? resolve() : reject(new Error(`chromium ended with ${code}`))));
      });
    }
  } finally {
    await pages.close();
    rmSync(short_tmp, { recursive: true, force: true });
  }
}

function build_home(fixture) {
  const { home, cache, config } = fixture;
  const chrome = join(config, "google-chrome");
  const chrome_cache = join(cache, "google-chrome");
  write(
    join(chrome, "Local State"),
    JSON.stringify({ profile: { info_cache: { Default: { name: "Robin" }, "Profile 1": { name: "  Work  " } } } }),
  );
  const firefox = join(cache, "mozilla", "firefox", "k3v9x2qa.default-release");
  write(join(home, ".mozilla", "firefox", "profiles.ini"), "[Profile0]\nName=default-release\nPath=k3v9x2qa.default-release\n");
  const paths = {
    chrome_default_cache: join(chrome_cache, "Default", "Cache"),
    chrome_default_code: [join(chrome_cache, "Default", "Code Cache"), join(chrome, "Default", "Code Cache")],
    chrome_work_cache: join(chrome_cache, "Profile 1", "Cache"),
    chrome_shaders: join(chrome, "GrShaderCache"),
    firefox_cache: join(firefox, "cache2"),
    firefox_startup: join(firefox, "startupCache"),
    safari: join(home, "Library", "Caches", "com.apple.Safari", "WebKitCache"),
    safari_safe: join(home, "Library", "Caches", "com.apple.Safari", "SafeBrowsing"),
    edge_profile: join(config, "microsoft-edge", "Default"),
    chrome_history: join(chrome, "Default", "History"),
  };
  allocate(join(paths.chrome_default_cache, "Cache_Data", "data_1"), 24 * MB);
  allocate(join(paths.chrome_default_code[0], "js", "index"), 3 * MB);
  allocate(join(paths.chrome_default_code[1], "wasm", "index"), 1 * MB);
  allocate(join(paths.chrome_work_cache, "Cache_Data", "data_1"), 9 * MB);
  allocate(join(paths.chrome_shaders, "data_0"), 2 * MB);
  allocate(join(paths.firefox_cache, "entries", "A1B2"), 14 * MB);
  allocate(join(paths.firefox_startup, "scriptCache.bin"), 1 * MB);
  allocate(join(paths.safari, "Records", "r1"), 6 * MB);
  allocate(join(paths.safari_safe, "list.db"), 1 * MB);
  write(paths.chrome_history, "not a cache");
  mkdirSync(join(paths.edge_profile, "Cache"), { recursive: true });
  return paths;
}

await run_e2e("browsers", async ({ fixture, start }) => {
  await fill_chromium_profile(fixture);
  const paths = build_home(fixture);
  const chromium_cache = join(fixture.cache, "chromium", "Default", "Cache");
  if (!existsSync(chromium_cache)) throw new Error("Chromium wrote no page cache");
  chmodSync(paths.edge_profile, 0o000);
  // The fixture "chrome": a copy of sleep where Chrome's Linux package puts its program.
  const program = join(fixture.system, "opt", "google", "chrome", "chrome");
  mkdirSync(join(program, ".."), { recursive: true });
  copyFileSync("/bin/sleep", program);
  chmodSync(program, 0o755);
  // Root reads every folder: the host then runs as an unprivileged user owning the fixture,
  // and the fixture browser runs as that user too, so the quit may signal it.
  const as_root = process.getuid?.() === 0;
  if (as_root) execFileSync("chown", ["-R", `${NOBODY.uid}:${NOBODY.gid}`, fixture.root]);
  const running = spawn(program, ["600"], { stdio: "ignore", ...(as_root ? NOBODY : {}) });
  let exited = false;
  running.once("exit", () => (exited = true));

  try {
    const { host, page } = await start(as_root ? { user: NOBODY } : {});
    const shot = screenshots("browsers");
    const calls = invoke_log(page);
    const sent = (cmd) => calls.filter((call) => call.cmd === cmd);

    await page.goto(`${host.page}#/browsers`);
    await page.getByRole("heading", { level: 1, name: "Browsers" }).waitFor();
    const chrome = page.getByRole("region", { name: "Google Chrome" });
    await chrome.waitFor();
    expect_equal(
      await page.locator("section[aria-label] h2").allTextContents(),
      ["Google Chrome", "Chromium", "Microsoft Edge", "Firefox", "Safari"],
      "cards in table order",
    );
    await page.getByText("Passwords, history, cookies and bookmarks stay as they are.").waitFor();
    await page.getByText(/^[\d.,]+ MB of caches in 5 browsers$/).waitFor();

    // Chrome: two profiles named from Local State, running, with its quit button.
    await chrome.getByText("Running").waitFor();
    await chrome.getByText("2 profiles · 4 caches").waitFor();
    expect_equal(await chrome.locator("h3").allTextContents(), ["Robin", "Work", "All profiles"], "Chrome's groups");
    // Chromium's own profile: the Default profile's page cache that it wrote.
    const chromium = page.getByRole("region", { name: "Chromium" });
    await chromium.getByRole("checkbox", { name: /^Select Page cache, Chromium / }).waitFor();
    expect_equal(await chromium.getByText("Running").count(), 0, "Chromium is not running");
    // Edge: kept closed, no caches, the notice.
    const edge = page.getByRole("region", { name: "Microsoft Edge" });
    await edge.getByText("0 caches").waitFor();
    await edge.getByText("Vantorel has no permission to read some of Edge's caches, so this total may read low.").waitFor();
    await expect_linux_words(page, "the browsers scan");
    if (!(await edge.getByRole("checkbox", { name: "Select every Microsoft Edge cache" }).isDisabled())) throw new Error("Edge's box is enabled");
    // Firefox's profile named from profiles.ini; Safari without groups.
    const firefox = page.getByRole("region", { name: "Firefox" });
    expect_equal(await firefox.locator("h3").allTextContents(), ["default-release"], "Firefox's one profile, named from profiles.ini");
    const safari = page.getByRole("region", { name: "Safari" });
    expect_equal(await safari.locator("h3").allTextContents(), [], "Safari has no groups");
    await safari.getByRole("checkbox", { name: "Select Page cache, Safari" }).waitFor();
    expect_equal(sent("browsers_scan").length, 1, "scans on opening");
    await page.waitForTimeout(400);
    await shot(page, "scanned");
    await check_screens(page, shot, "browsers");

    // Pick Chrome's whole card, Chromium's page cache and Safari's; the review warns about Chrome.
    await chrome.getByRole("checkbox", { name: "Select every Google Chrome cache" }).click();
    await chromium.getByRole("checkbox", { name: /^Select Page cache, Chromium / }).click();
    await safari.getByRole("checkbox", { name: "Select Page cache, Safari" }).click();
    await page.getByText(/^6 items selected · /).waitFor();
    await page.getByRole("button", { name: /^Review/ }).click();
    let dialog = page.getByRole("dialog");
    await dialog.getByText("Clear 6 browser caches").waitFor();
    // Counted as the bar counts them, whatever number of folders the caches hold.
    await dialog.getByText(/^6 items · /).waitFor();
    await dialog.getByText("Quit Chrome first for a complete clean. Open apps keep some cache files in use.").waitFor();
    await page.waitForTimeout(300);
    await shot(page, "review-warning");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // Quit Chrome: the fixture process ends and the badge goes.
    await chrome.getByRole("button", { name: "Quit Chrome" }).click();
    await chrome.getByText("Running").waitFor({ state: "detached", timeout: 12_000 });
    await chrome.getByRole("button", { name: "Quit Chrome" }).waitFor({ state: "detached" });
    expect_equal(sent("browsers_quit").map((call) => call.args.browserId), ["chrome"], "quits sent");
    await until(() => exited, "the fixture chrome ending");
    await page.waitForTimeout(300);
    await shot(page, "quit");

    // Review again: no warning now; remove.
    await page.getByRole("button", { name: /^Review/ }).click();
    dialog = page.getByRole("dialog");
    await dialog.getByText("Clear 6 browser caches").waitFor();
    expect_equal(await dialog.getByText(/first for a complete clean/).count(), 0, "no warning after the quit");
    await dialog.getByRole("region", { name: "Deleted now" }).waitFor();
    await dialog.getByRole("button", { name: /^Delete / }).click();
    await dialog.getByText("Removal complete").waitFor();
    await page.waitForTimeout(1200);
    await shot(page, "removal-done");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });

    // Chrome and Safari emptied leave; Chromium keeps what was not picked.
    await chrome.waitFor({ state: "detached" });
    await safari.waitFor({ state: "detached" });
    expect_equal(
      await page.locator("section[aria-label] h2").allTextContents(),
      ["Chromium", "Microsoft Edge", "Firefox"],
      "cards after the removal",
    );
    for (const path of [paths.chrome_default_cache, ...paths.chrome_default_code, paths.chrome_work_cache, paths.chrome_shaders, paths.safari, chromium_cache])
      expect_gone(path);
    for (const kept of [paths.chrome_history, paths.safari_safe, paths.firefox_cache, join(fixture.config, "google-chrome", "Local State")])
      if (!existsSync(kept)) throw new Error(`${kept} went too`);
    await chromium.getByRole("checkbox", { name: /^Select Page cache, Chromium / }).waitFor({ state: "detached" });
    const cleared = page.getByTestId("cleared");
    await cleared.waitFor();
    const figure = Number(/^Cleared ([\d.,]+) MB since launch$/.exec((await cleared.textContent()) ?? "")?.[1].replace(/,/g, "") ?? NaN);
    if (!(figure >= 39)) throw new Error(`cleared reads "${await cleared.textContent()}"`);
    await page.waitForTimeout(400);
    await shot(page, "after-removal");
  } finally {
    if (!exited) running.kill("SIGKILL");
  }
});
