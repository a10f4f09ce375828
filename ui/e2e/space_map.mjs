// The Space Map end to end: a generated home through the test host and Chromium. Scans Home,
// browses folders without scanning again (the focus staying in the map as the keys open and
// leave them), lists the largest files, removes a ticked tile and a ticked row to the fixture
// Trash, maps a chosen folder and scans it again. Offers only the roots this system has, and
// the whole volume named as the disk is.
import { linkSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { allocate, check_screens, expect_linux_words, run_e2e, screenshots, set_dialog_answer, until } from "./harness.mjs";

const MB = 1_000_000;
const LONG_NAME = "debian-12.4.0-amd64-netinst.iso";

function write(path, bytes) {
  mkdirSync(join(path, ".."), { recursive: true });
  // Real bytes, so that the allocated size follows.
  writeFileSync(path, Buffer.alloc(bytes, 0x5a));
}

// A cache folder of many folders of much the same size: the map draws them as a field of
// narrow tiles whose sizes ("13.8 MB") barely fit, or do not.
const CACHES = [
  "pip", "google-chrome", "mozilla", "thumbnails", "fontconfig", "mesa_shader_cache", "yarn", "npm",
  "go-build", "JetBrains", "pnpm", "electron", "typescript", "ms-playwright", "huggingface", "torch",
  "gstreamer-1.0", "babel", "deno", "bazel", "ccache", "composer", "gradle", "kotlin", "cargo",
  "node-gyp", "pre-commit", "vscode-cpptools", "chromium", "evolution", "tracker3", "gnome-software",
  "flatpak", "shotwell", "spotify", "keepassxc",
];

function build_home(home) {
  CACHES.forEach((name, i) => {
    // 9.0 to 15.9 MB a folder, in three files: the larger folders show them as a preview.
    const bytes = 9 * MB + ((i * 37) % 70) * 100_000;
    allocate(join(home, ".cache", name, "data.bin"), Math.round(bytes * 0.6));
    allocate(join(home, ".cache", name, "index.db"), Math.round(bytes * 0.3));
    allocate(join(home, ".cache", name, "journal"), Math.round(bytes * 0.1));
  });
  write(join(home, "Videos", "big.mov"), 24 * MB);
  write(join(home, "Videos", "clip.mp4"), 6 * MB);
  write(join(home, "Projects", "app", "build", "out.bin"), 12 * MB);
  for (let i = 0; i < 5; i++) write(join(home, "Projects", "app", "src", `part${i}.c`), 3000 + i);
  // A folder of 420 entries: the map lists 400 of them and sums up the rest.
  for (let i = 0; i < 420; i++) write(join(home, "Projects", "many", `d${String(i).padStart(3, "0")}`, "note.txt"), 2000);
  // A folder whose largest row is its smaller files, which cannot be ticked.
  for (let i = 0; i < 10; i++) write(join(home, "Projects", "notes", `n${i}.txt`), 900_000);
  write(join(home, "Projects", "notes", "plan.bin"), 2 * MB);
  write(join(home, "Archive", "photos-2019.zip"), 9 * MB);
  write(join(home, "Archive", "list.txt"), 1200);
  write(join(home, "Documents", "report.pdf"), 3 * MB);
  // A hard link: the same file counts once.
  linkSync(join(home, "Documents", "report.pdf"), join(home, "Documents", "report-copy.pdf"));
  write(join(home, "old-backup.tar"), 8 * MB);
  write(join(home, LONG_NAME), 2 * MB);
}

/** Allocated bytes under a path, as `stat` reports blocks, each inode once. */
function allocated(path, seen = new Set()) {
  const info = lstatSync(path);
  const id = `${info.dev}:${info.ino}`;
  let bytes = 0;
  if (!seen.has(id)) {
    seen.add(id);
    bytes += info.blocks * 512;
  }
  if (info.isDirectory()) for (const name of readdirSync(path)) bytes += allocated(join(path, name), seen);
  return bytes;
}

function expect_equal(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

/** Waits until the focus is inside the group labelled `label`. */
function focus_in(page, label) {
  return page.waitForFunction((name) => document.activeElement?.closest(`[aria-label="${name}"]`) != null, label);
}

await run_e2e("space-map", async ({ fixture, start }) => {
  const home = fixture.home;
  build_home(home);
  const children = readdirSync(home).map((name) => ({ name, bytes: allocated(join(home, name)) }));
  children.sort((a, b) => b.bytes - a.bytes);

  const { host, page } = await start();
  const shot = screenshots("space-map");
  // Every command the page sends, with its answer once it arrives.
  const calls = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/__vantorel/invoke")) return;
    const { cmd, args } = JSON.parse(request.postData() ?? "{}");
    const call = { cmd, args, answer: null };
    calls.push(call);
    request
      .response()
      .then((response) => response?.json())
      .then((settled) => (call.answer = settled ?? null))
      .catch(() => undefined);
  });
  const sent = (cmd) => calls.filter((call) => call.cmd === cmd);
  const answered = async (call) => {
    await page.waitForFunction(() => true);
    await until(() => call.answer !== null, `the answer to ${call.cmd}`);
    if (!call.answer?.ok) throw new Error(`${call.cmd} failed: ${JSON.stringify(call.answer)}`);
    return call.answer.value;
  };

  await page.goto(`${host.page}#/space`);

  // Home's empty state. The roots: Home and the whole volume, named as the system names the
  // disk; Linux has no /Applications to offer.
  await page.getByRole("heading", { name: "Map Home" }).waitFor();
  await page.getByRole("button", { name: "Scan Home" }).waitFor();
  for (let i = 0; i < 100 && sent("disk_usage").length === 0; i++) await page.waitForTimeout(50);
  const { volumeName: volume } = await answered(sent("disk_usage")[0]);
  if (volume === "" || volume === "Macintosh HD") throw new Error(`volume named ${JSON.stringify(volume)}`);
  const roots = page.getByRole("group", { name: "Folder to map" });
  await roots.getByRole("button", { name: volume, exact: true }).waitFor();
  expect_equal(JSON.stringify(await roots.getByRole("button").allTextContents()), JSON.stringify(["Home", volume]), "roots offered");
  await expect_linux_words(page, "the empty map");
  await shot(page, "home-empty");

  // Scan Home: the largest tile is the largest child.
  await page.getByRole("button", { name: "Scan Home" }).click();
  const map = page.getByRole("group", { name: "Map of Home" });
  await map.waitFor();
  await page.waitForTimeout(300);
  await shot(page, "home-map");
  // A long name has the room the window gives it.
  await check_screens(page, shot, "space", { whole: [LONG_NAME] });
  expect_equal(sent("space_scan").length, 1, "scans after Scan Home");
  const scan = await answered(sent("space_scan")[0]);
  expect_equal(scan.root.bytes, allocated(home), "home's total");
  const first_tile = await map.locator("[data-depth='1']").first().getAttribute("aria-label");
  expect_equal(first_tile.split(",")[0], children[0].name, "largest tile");

  // The cache folder's many tiles: every size drawn whole, or not at all where it cannot be.
  await map.locator("[data-depth='1'][aria-label^='.cache,']").click({ position: { x: 5, y: 5 } });
  const caches = page.getByRole("group", { name: "Map of .cache" });
  await caches.waitFor();
  await check_screens(page, shot, "cache");
  await page.getByRole("navigation", { name: "Folder path" }).getByRole("button", { name: "Home" }).click();
  await map.waitFor();

  // Open Projects from its row's menu (reached with the keyboard), then "many" from the list:
  // 400 listed, 20 summed up.
  await page.getByRole("group", { name: "Contents of Home" }).getByRole("button", { name: "More actions for Projects" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menuitem", { name: "Open in Map" }).click();
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  // The row that held the menu has gone with its folder: the focus is on the new folder's list.
  await focus_in(page, "Contents of Projects");
  await page.getByRole("navigation", { name: "Folder path" }).getByRole("button", { name: "Home" }).click();
  await map.waitFor();
  // The hover card names the key that ticks a folder here.
  await map.locator("[data-depth='1'][aria-label^='Projects,']").hover({ position: { x: 5, y: 5 } });
  await page.getByText("Click to open · Ctrl-click to tick").waitFor();
  await map.locator("[data-depth='1'][aria-label^='Projects,']").click({ position: { x: 5, y: 5 } });
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  // Enter on "Open many" in the list: the focus stays in the list, where Backspace goes up.
  const open_many = page.getByRole("group", { name: "Contents of Projects" }).getByRole("button", { name: "Open many" });
  await open_many.focus();
  await page.keyboard.press("Enter");
  await page.getByRole("group", { name: "Map of many" }).waitFor();
  await focus_in(page, "Contents of many");
  await page.keyboard.press("Backspace");
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  await focus_in(page, "Contents of Projects");
  await open_many.click();
  await page.getByRole("group", { name: "Map of many" }).waitFor();
  await page.getByText(/^And 20 smaller items · /).waitFor();
  await page.waitForTimeout(300);
  await shot(page, "folder-of-420");

  // Keys in the long list: End, Home and the Page keys move the focus from row to row, however
  // far the list scrolls, and Backspace still goes up from where they left it.
  const many_list = page.getByRole("group", { name: "Contents of many" });
  const focused_row = () => page.evaluate(() => document.activeElement?.closest("[data-row-id]")?.getAttribute("data-row-id") ?? null);
  const first_id = await many_list.locator("[data-row-id]").first().getAttribute("data-row-id");
  await many_list.locator("[data-row-id]").first().getByRole("checkbox").focus();
  await page.keyboard.press("End");
  // The last of the 400 rows drawn.
  await page.waitForFunction(() => document.activeElement?.closest("[data-line-index]")?.getAttribute("data-line-index") === "399");
  await shot(page, "many-end");
  await page.keyboard.press("PageUp");
  await focus_in(page, "Contents of many");
  const paged = await focused_row();
  if (paged === null || paged === first_id) throw new Error(`PageUp left the focus on ${paged}`);
  await page.keyboard.press("Home");
  await page.waitForFunction((id) => document.activeElement?.closest("[data-row-id]")?.getAttribute("data-row-id") === id, first_id);
  await page.keyboard.press("PageDown");
  await page.keyboard.press("PageDown");
  await focus_in(page, "Contents of many");
  await page.keyboard.press("ArrowDown");
  await focus_in(page, "Contents of many");
  // Scrolled away with the wheel: the focused row stays, and so do the keys.
  await many_list.locator("[data-row-id]").first().hover();
  await page.mouse.wheel(0, 12_000);
  await page.waitForTimeout(200);
  await focus_in(page, "Contents of many");
  await page.keyboard.press("Backspace");
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  await focus_in(page, "Contents of Projects");

  // A folder opened on its smaller files, a row that cannot be ticked: the focus goes to the
  // first row that can, where the keys move on.
  await page.getByRole("group", { name: "Contents of Projects" }).getByRole("button", { name: "Open notes" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("group", { name: "Map of notes" }).waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Select plan.bin");
  for (const key of ["ArrowUp", "Home", "End", "ArrowDown"]) {
    await page.keyboard.press(key);
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Select plan.bin");
  }
  await page.keyboard.press("Backspace");
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  await open_many.click();
  await page.getByRole("group", { name: "Map of many" }).waitFor();

  // Up with Backspace on the map, then with the path bar; no second scan.
  await page.getByRole("group", { name: "Map of many" }).locator("[data-depth='1'][tabindex='0']").focus();
  await page.keyboard.press("Backspace");
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  await page.getByRole("navigation", { name: "Folder path" }).getByRole("button", { name: "Home" }).click();
  await map.waitFor();
  expect_equal(sent("space_scan").length, 1, "scans after browsing");
  if (sent("space_children").length < 3) throw new Error("folders were not asked for");

  // Largest files.
  await page.getByRole("button", { name: "Largest files" }).click();
  const largest = page.getByRole("group", { name: "Largest files" });
  await largest.getByRole("checkbox", { name: "Select big.mov" }).waitFor();
  expect_equal(await largest.locator("[data-row-id]").first().getByText("big.mov").count(), 1, "largest file first");
  await page.waitForTimeout(200);
  await shot(page, "largest-files");
  await page.getByRole("button", { name: "Map", exact: true }).click();
  await map.waitFor();

  // Tick a tile and a row, remove them through the dialog.
  const backup_bytes = allocated(join(home, "old-backup.tar"));
  const archive_bytes = allocated(join(home, "Archive"));
  await map.locator("[data-depth='1'][aria-label^='old-backup.tar,']").click({ position: { x: 4, y: 4 } });
  await page.getByRole("group", { name: "Contents of Home" }).getByRole("checkbox", { name: "Select Archive" }).click();
  await page.getByText("2 items selected").waitFor();
  await page.waitForTimeout(250);
  await shot(page, "ticked");
  const subtitle_before = await page.locator("header h1 + span").textContent();
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove 2 items").waitFor();
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  await shot(page, "removal-done");
  await dialog.getByRole("button", { name: "Done" }).click();
  await page.waitForFunction(
    (before) => document.querySelector("header h1 + span")?.textContent !== before,
    subtitle_before,
  );
  const applied = await answered(sent("space_apply_removal")[0]);
  expect_equal(applied.bytes, backup_bytes + archive_bytes, "bytes taken off the map");
  expect_equal(applied.root.bytes, scan.root.bytes - backup_bytes - archive_bytes, "home's total after removal");
  // The header shows the new total, written as the page writes megabytes.
  const language = await page.evaluate(() => navigator.language);
  const megabytes = applied.root.bytes / MB;
  const total_text = `${new Intl.NumberFormat(language, { maximumFractionDigits: megabytes < 100 ? 1 : 0 }).format(megabytes)} MB`;
  await page.waitForFunction(
    (text) => document.querySelector("header h1 + span")?.textContent?.startsWith(`Home · ${text} · `),
    total_text,
  );
  await map.locator("[data-depth='1'][aria-label^='old-backup.tar,']").waitFor({ state: "detached" });
  await page.waitForTimeout(300);
  await shot(page, "after-removal");
  const trash = join(fixture.data, "Trash");
  for (const name of ["old-backup.tar", "Archive"]) {
    if (!existsSync(join(trash, "files", name))) throw new Error(`${name} is not in the Trash`);
    const info = readFileSync(join(trash, "info", `${name}.trashinfo`), "utf8");
    if (!info.includes(`Path=${encodeURI(join(home, name))}`)) throw new Error(`trashinfo of ${name}: ${info}`);
  }
  expect_equal(sent("space_scan").length, 1, "scans after removal");

  // Choose Folder… maps a fourth root named by its last component.
  await set_dialog_answer(host, [join(home, "Projects")]);
  await page.getByRole("button", { name: "Choose Folder…" }).click();
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  await page.getByRole("group", { name: "Folder to map" }).getByRole("button", { name: "Projects", pressed: true }).waitFor();
  const chosen_scan = sent("space_scan")[1];
  expect_equal(chosen_scan?.args.root, join(home, "Projects"), "chosen root sent");
  await page.waitForTimeout(300);
  await shot(page, "chosen-folder");

  // Scan again: the old tree is forgotten, then a scan runs under a new job id.
  const old_id = (await answered(chosen_scan)).scanId;
  await page.getByRole("button", { name: "Scan again" }).click();
  await page.getByRole("group", { name: "Map of Projects" }).waitFor();
  const forget = sent("space_forget");
  expect_equal(forget.length, 1, "forget requests");
  expect_equal(forget[0].args.scanId, old_id, "forgotten scan");
  const rescan = sent("space_scan")[2];
  if (!rescan || rescan.args.jobId === old_id) throw new Error("no new scan after Scan again");
  if (calls.indexOf(forget[0]) > calls.indexOf(rescan)) throw new Error("forgotten after the new scan started");
  await shot(page, "scanned-again");
});
