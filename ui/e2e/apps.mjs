// Applications end to end, in two runs on fixture roots. The first: bundles with ICNS icons
// and one without, a Homebrew one (stand-in brew), this app, one under /System through a link
// and one running as a copy of sleep (the real process table), support files in both
// Libraries, last-opened dates from a stand-in mdls. The list, badges, icons and tiles, filters
// and counts, "Show Support Files"; then the running app and the Homebrew one are uninstalled
// with one file unticked. The second: the host as an unprivileged user and a bundle in a
// folder it cannot change reaches "Administrator password", and "Skip these" lists that app.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { allocate, check_screens, expect_equal, expect_linux_words, invoke_log, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;
const NOBODY = { uid: 65534, gid: 65534 };

/** A PNG of side x side pixels in one colour. */
function png(side, [r, g, b]) {
  const row = Buffer.alloc(side * 4 + 1);
  for (let x = 0; x < side; x++) row.set([r, g, b, 255], 1 + x * 4);
  const raw = Buffer.concat(Array.from({ length: side }, () => row));
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from("\x89PNG\r\n\x1a\n", "latin1"),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** An ICNS file of the given [type, data] members. */
function icns(members) {
  const parts = members.map(([type, data]) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, "latin1");
    head.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([head, data]);
  });
  const head = Buffer.alloc(8);
  head.write("icns", 0, "latin1");
  head.writeUInt32BE(8 + parts.reduce((sum, part) => sum + part.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

function bundle(path, { id, icon = null, bytes = MB, receipt = false }) {
  const keys = [`<key>CFBundleIdentifier</key><string>${id}</string>`, "<key>CFBundleShortVersionString</key><string>2.1</string>"];
  if (icon) keys.push("<key>CFBundleIconFile</key><string>AppIcon</string>");
  write(
    join(path, "Contents", "Info.plist"),
    `<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>${keys.join("")}</dict></plist>\n`,
  );
  if (icon) write(join(path, "Contents", "Resources", "AppIcon.icns"), icon);
  if (receipt) write(join(path, "Contents", "_MASReceipt", "receipt"), "r");
  allocate(join(path, "Contents", "Resources", "data.bin"), bytes);
}

/** The stand-ins: mdls (last-opened dates: Plain long ago, the rest two days ago) and brew
 *  (one cask, which its uninstall removes). */
function write_tools(fixture, brewed) {
  const mdls = join(fixture.tools, "mdls");
  writeFileSync(
    mdls,
    `#!/bin/sh
shift 4
old=$(/bin/date -u -d '200 days ago' +%Y-%m-%dT%H:%M:%SZ)
new=$(/bin/date -u -d '2 days ago' +%Y-%m-%dT%H:%M:%SZ)
echo '<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array>'
for p in "$@"; do
  case "$p" in *Plain.app) d=$old ;; *) d=$new ;; esac
  echo "<dict><key>kMDItemLastUsedDate</key><date>$d</date></dict>"
done
echo '</array></plist>'
`,
  );
  const brew = join(fixture.tools, "brew");
  writeFileSync(
    brew,
    `#!/bin/sh
echo "brew $*" >> '${join(fixture.tools, "calls.log")}'
case "$1" in
info) echo '{"casks":[{"token":"brewed","artifacts":[{"app":["Brewed.app"]}]}]}' ;;
uninstall) /bin/rm -rf '${brewed}' ;;
*) exit 2 ;;
esac
`,
  );
  for (const tool of [mdls, brew]) chmodSync(tool, 0o755);
  fixture.env.VANTOREL_TOOL_MDLS = mdls;
}

function trash_holds(fixture, name, original) {
  const trash = join(fixture.data, "Trash");
  if (!existsSync(join(trash, "files", name))) throw new Error(`${name} is not in the Trash (${readdirSync(join(trash, "files"))})`);
  const info = readFileSync(join(trash, "info", `${name}.trashinfo`), "utf8");
  if (!info.startsWith("[Trash Info]\n") || !info.includes(`\nPath=${encodeURI(original)}\n`))
    throw new Error(`trashinfo of ${name}: ${info}`);
}

await run_e2e("apps", async ({ fixture, start }) => {
  const apps = join(fixture.system, "Applications");
  const blue = icns([["ic10", png(1024, [40, 90, 220])], ["ic07", png(128, [40, 90, 220])], ["ic12", png(64, [40, 90, 220])]]);
  const orange = icns([["ic07", png(128, [240, 140, 30])]]);
  bundle(join(apps, "Editor.app"), { id: "com.example.editor", icon: blue, bytes: 30 * MB, receipt: true });
  bundle(join(apps, "Brewed.app"), { id: "com.example.brewed", icon: orange, bytes: 20 * MB });
  bundle(join(apps, "Plain.app"), { id: "com.example.plain", bytes: 5 * MB });
  bundle(join(apps, "Vantorel.app"), { id: "com.vantorel.mac", bytes: 2 * MB });
  bundle(join(fixture.system, "System", "Applications", "Calculator.app"), { id: "com.apple.calculator", bytes: MB });
  symlinkSync(join(fixture.system, "System", "Applications", "Calculator.app"), join(apps, "Calculator.app"));
  const runner = join(apps, "Runner.app");
  bundle(runner, { id: "com.example.runner", bytes: 10 * MB });
  const program = join(runner, "Contents", "MacOS", "Runner");
  mkdirSync(join(program, ".."), { recursive: true });
  copyFileSync("/bin/sleep", program);
  chmodSync(program, 0o755);

  // Support files in both Libraries.
  const library = join(fixture.home, "Library");
  const runner_support = join(library, "Application Support", "com.example.runner");
  const brewed_support = join(library, "Application Support", "com.example.brewed");
  const brewed_caches = join(library, "Caches", "com.example.brewed");
  const brewed_system = join(fixture.system, "Library", "Preferences", "com.example.brewed.plist");
  write(join(runner_support, "state.json"), "{}\n");
  allocate(join(brewed_support, "data.db"), 3 * MB);
  allocate(join(brewed_caches, "blob"), 2 * MB);
  write(brewed_system, "<plist/>\n");
  write_tools(fixture, join(apps, "Brewed.app"));

  const running = spawn(program, ["300"], { stdio: "ignore" });
  const ended = new Promise((resolve) => running.once("exit", (code, signal) => resolve(signal ?? code)));
  try {
    const { host, page } = await start();
    const shot = screenshots("apps");
    const calls = invoke_log(page);
    await page.goto(`${host.page}#/apps`);

    const list = page.getByRole("group", { name: "Applications" });
    const rows = list.locator("[data-row-id]");
    const names = async () => rows.evaluateAll((all) => all.map((row) => row.querySelector(".font-medium")?.firstChild?.textContent));
    await list.waitFor();
    await page.getByText(/^6 apps · /).waitFor();
    expect_equal(await names(), ["Editor", "Brewed", "Runner", "Plain", "Vantorel", "Calculator"], "apps largest first");
    // Badges and the cells.
    const row = (name) => list.locator(`[data-row-id="${join(apps, `${name}.app`)}"]`);
    await row("Runner").getByText("Running", { exact: true }).first().waitFor();
    await row("Vantorel").getByText("This app").waitFor();
    await row("Calculator").getByText("Protected").waitFor();
    await row("Brewed").getByText("Homebrew").waitFor();
    await row("Editor").getByText("App Store").waitFor();
    await row("Plain").getByText("6 months ago").waitFor();
    // Drawn icons for the bundles with ICNS files, letter tiles for the others.
    await page.waitForFunction(() => document.querySelectorAll("img[data-app-icon]").length === 2);
    const icons = await list.locator("img[data-app-icon]").evaluateAll((all) =>
      all.map((img) => [img.closest("[data-row-id]").getAttribute("data-row-id"), img.naturalWidth, img.naturalHeight]),
    );
    expect_equal(icons, [[join(apps, "Editor.app"), 64, 64], [join(apps, "Brewed.app"), 64, 64]], "icons");
    expect_equal(await row("Plain").locator("[data-app-tile]").textContent(), "P", "tile of Plain");
    expect_equal(calls.filter((call) => call.cmd === "app_icon").length, 6, "one icon call per app");
    const cache = readdirSync(join(fixture.cache, "com.vantorel.mac", "icons"));
    expect_equal(cache.length, 2, "icons cached");
    await page.waitForTimeout(300);
    await shot(page, "list");
    await check_screens(page, shot, "apps");

    // Filters with their counts, and the search by bundle id.
    const show = page.getByRole("group", { name: "Show" });
    expect_equal(
      await show.getByRole("button").allTextContents(),
      ["All6", "Unused1", "App Store1", "Homebrew1"],
      "filter counts",
    );
    await show.getByRole("button", { name: /^Unused/ }).click();
    await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 1);
    expect_equal(await names(), ["Plain"], "unused apps");
    await show.getByRole("button", { name: /^Homebrew/ }).click();
    await page.waitForFunction(() => document.querySelector("[data-row-id]")?.textContent?.includes("Brewed"));
    await show.getByRole("button", { name: /^All/ }).click();
    await page.getByPlaceholder("Filter apps").fill("example.edit");
    await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 1);
    expect_equal(await names(), ["Editor"], "search by bundle id");
    await page.getByPlaceholder("Filter apps").fill("");
    await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 6);

    // This app's own row cannot show its files for uninstalling.
    await row("Vantorel").hover();
    await page.getByRole("button", { name: "More actions for Vantorel" }).click();
    const own = page.getByRole("menuitem", { name: "Show Support Files" });
    expect_equal(await own.getAttribute("aria-disabled"), "true", "Show Support Files of this app");
    await page.keyboard.press("Escape");
    await own.waitFor({ state: "detached" });

    // Show Support Files of the Homebrew app: both Libraries.
    await row("Brewed").hover();
    await page.getByRole("button", { name: "More actions for Brewed" }).click();
    await page.getByRole("menuitem", { name: "Show Support Files" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Brewed and its files").waitFor();
    await dialog.getByText("Uninstalled with Homebrew: brew uninstall --cask brewed").waitFor();
    await dialog.getByText("3 of 3 support files").waitFor();
    await dialog.getByRole("button", { name: /^Show .+ in its folder$/ }).first().waitFor({ state: "attached" });
    await expect_linux_words(page, "the support files");
    await page.waitForTimeout(300);
    await shot(page, "support-files");
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });

    // Uninstall the running app and the Homebrew one, with Brewed's caches unticked.
    await list.getByRole("checkbox", { name: "Select Runner" }).click();
    await list.getByRole("checkbox", { name: "Select Brewed" }).click();
    await page.getByText("2 items selected").waitFor();
    await page.getByRole("region", { name: "Selection" }).getByRole("button", { name: /^Uninstall/ }).click();
    await dialog.getByText("Uninstall 2 apps").waitFor();
    await dialog.getByText(/^The apps and 4 support files · /).waitFor();
    await dialog.getByText("Runner is open. Vantorel asks it to quit first, so save your work.").waitFor();
    await dialog.getByRole("checkbox", { name: "Caches: com.example.brewed" }).click();
    await dialog.getByText(/^The apps and 3 support files · /).waitFor();
    await page.waitForTimeout(300);
    await shot(page, "uninstall-review");
    await dialog.getByRole("button", { name: /^Uninstall \d/ }).click();
    await dialog.getByText("Removal complete").waitFor({ timeout: 30_000 });
    // Homebrew's removal is a deletion: the bundle's 20 MB are free at once.
    await dialog.locator("dl > div", { hasText: "Deleted, free right away" }).getByText("20 MB").waitFor();
    await page.waitForTimeout(1200);
    await shot(page, "uninstall-done");
    // The finished dialog has the focus on Done: Enter closes it.
    await page.waitForFunction(() => document.activeElement?.textContent === "Done");
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });

    await row("Runner").waitFor({ state: "detached" });
    await row("Brewed").waitFor({ state: "detached" });
    await page.getByText(/^4 apps · /).waitFor();
    await page.waitForTimeout(300);
    await shot(page, "after-uninstall");

    expect_equal(await ended, "SIGTERM", "the running app was asked to quit");
    const requests = calls.filter((call) => call.cmd === "apps_uninstall").map((call) => call.args.request);
    expect_equal(
      requests.map((request) => [request.appPath, request.homebrewToken, request.related.map((item) => item.path).sort()]),
      [
        [join(apps, "Brewed.app"), "brewed", [brewed_system, brewed_support].sort()],
        [runner, null, [runner_support]],
      ],
      "uninstall requests",
    );
    trash_holds(fixture, "Runner.app", runner);
    trash_holds(fixture, "com.example.runner", runner_support);
    trash_holds(fixture, "com.example.brewed", brewed_support);
    trash_holds(fixture, "com.example.brewed.plist", brewed_system);
    if (existsSync(join(apps, "Brewed.app"))) throw new Error("Brewed.app is still there");
    if (existsSync(join(fixture.data, "Trash", "files", "Brewed.app"))) throw new Error("Brewed.app went to the Trash, not through brew");
    if (!readFileSync(join(fixture.tools, "calls.log"), "utf8").includes("brew uninstall --cask brewed"))
      throw new Error("brew uninstall did not run");
    if (!existsSync(join(brewed_caches, "blob"))) throw new Error("the unticked caches went too");
  } finally {
    running.kill("SIGKILL");
  }
});

await run_e2e("apps-admin", async ({ fixture, start }) => {
  const apps = join(fixture.system, "Applications");
  const vendor = join(apps, "Vendor");
  const locked = join(vendor, "Locked.app");
  bundle(locked, { id: "com.example.locked", bytes: 4 * MB });
  write(join(fixture.home, "Library", "Preferences", "com.example.locked.plist"), "<plist/>\n");
  write_tools(fixture, join(apps, "none"));
  // Root changes any folder: the host then runs as an unprivileged user owning the fixture,
  // all but the folder holding the bundle.
  const as_root = process.getuid?.() === 0;
  if (as_root) execFileSync("chown", ["-R", `${NOBODY.uid}:${NOBODY.gid}`, fixture.root]);
  if (as_root) execFileSync("chown", ["0:0", vendor]);
  chmodSync(vendor, 0o555);

  const { host, page } = await start(as_root ? { user: NOBODY } : {});
  const shot = screenshots("apps-admin");
  await page.goto(`${host.page}#/apps`);
  const list = page.getByRole("group", { name: "Applications" });
  await page.getByText(/^1 app · /).waitFor();
  await list.getByRole("checkbox", { name: "Select Locked" }).click();
  await page.getByRole("region", { name: "Selection" }).getByRole("button", { name: /^Uninstall/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Uninstall Locked").waitFor();
  await dialog.getByText(/^The app and 1 support file · /).waitFor();
  await dialog.getByRole("button", { name: /^Uninstall \d/ }).click();
  await dialog.getByRole("heading", { name: "Administrator password" }).waitFor({ timeout: 30_000 });
  await dialog
    .getByText("1 item belongs to the system or another user. Removing it asks for an administrator password. Vantorel never sees the password.")
    .waitFor();
  await expect_linux_words(page, "the administrator step");
  await page.waitForTimeout(300);
  await shot(page, "admin");
  await dialog.getByRole("button", { name: "Skip these" }).click();
  await dialog.getByText("Nothing was uninstalled").waitFor();
  await dialog.getByText("1 app still installed").waitFor();
  await dialog.getByText("Locked: skipped the administrator password").waitFor();
  await page.waitForTimeout(300);
  await shot(page, "skipped");
  if (!existsSync(join(locked, "Contents", "Info.plist"))) throw new Error("Locked.app went");
  await dialog.getByRole("button", { name: "Done" }).click();
  // The app stays listed.
  await list.getByRole("checkbox", { name: "Select Locked" }).waitFor();
  chmodSync(vendor, 0o755);
});
