// The Photos view end to end: a home with the default Photos library, its database written
// with the sqlite3 tool, and stand-in pgrep and osascript that play a Photos application which
// runs until it is asked to quit. The figures are read from the database; "Open Archive" hands
// the library to the Archive view; the guided steps quit Photos and move the library to the
// fixture's Trash, and stay done after leaving the view. Linux has no Photos application: no
// "Open Photos" and no way done in Photos is offered, and the steps say where the photos stay.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check_screens, expect_equal, expect_linux_words, invoke_log, run_e2e, screenshots, write } from "./harness.mjs";

const LIBRARY_NAME = "Photos Library";

function tool(fixture, name, body) {
  const path = join(fixture.tools, name);
  writeFileSync(path, `#!/bin/sh\necho "${name} $*" >> "${join(fixture.tools, "calls.log")}"\n${body}\n`);
  chmodSync(path, 0o755);
  return path;
}

/** The library's database: three photos iCloud holds (8,000,000 bytes of originals here), one
 *  in Recently Deleted (1,200,000 bytes), one preview. Rows as the engine reads them: an
 *  original is recipe 0, subtype 1, data store class 0. */
function write_database(file) {
  mkdirSync(join(file, ".."), { recursive: true });
  const assets = [
    [1, 0, 1, "'g1'"],
    [2, 0, 1, "'g2'"],
    [3, 0, 1, "'g3'"],
    [4, 1, 1, "'g4'"],
  ];
  // asset, bytes, on this Mac, in iCloud, recipe, subtype, data store class
  const resources = [
    [1, 1_500_000, 1, 1, 0, 1, 0],
    [2, 2_500_000, 1, 1, 0, 1, 0],
    [3, 4_000_000, 1, 1, 0, 1, 0],
    [4, 1_200_000, 1, 1, 0, 1, 0],
    [1, 300_000, 1, 1, 65737, 0, 0],
  ];
  const sql = [
    "CREATE TABLE Z_METADATA (Z_VERSION INTEGER);",
    "CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZTRASHEDSTATE, ZCLOUDBATCHPUBLISHDATE, ZCLOUDLOCALSTATE, ZCLOUDASSETGUID);",
    "CREATE TABLE ZINTERNALRESOURCE (Z_PK INTEGER PRIMARY KEY, ZASSET, ZDATALENGTH, ZLOCALAVAILABILITY, ZREMOTEAVAILABILITY, ZRECIPEID, ZDATASTORESUBTYPE, ZDATASTORECLASSID);",
    ...assets.map(([pk, trashed, state, guid]) => `INSERT INTO ZASSET VALUES (${pk}, ${trashed}, NULL, ${state}, ${guid});`),
    ...resources.map((row, k) => `INSERT INTO ZINTERNALRESOURCE VALUES (${k + 1}, ${row.join(", ")});`),
  ].join("\n");
  execFileSync("sqlite3", [file], { input: sql });
}

/** The library folder: the database, originals and previews with real bytes. */
function build_library(library) {
  write_database(join(library, "database", "Photos.sqlite"));
  const sizes = [1_500_000, 2_500_000, 4_000_000, 1_200_000];
  sizes.forEach((bytes, k) => write(join(library, "originals", String(k), `IMG_000${k + 1}.HEIC`), Buffer.alloc(bytes, k + 1)));
  write(join(library, "resources", "derivatives", "IMG_0001_preview.jpeg"), Buffer.alloc(300_000, 9));
  mkdirSync(join(library, "resources", "cpl"), { recursive: true });
}

await run_e2e("photos", async ({ fixture, start }) => {
  const home = fixture.home;
  const library = join(home, "Pictures", `${LIBRARY_NAME}.photoslibrary`);
  build_library(library);

  // Photos runs while this file exists; asking it to quit removes the file. Tools run on the
  // fixture's tool path alone, so the stand-ins name the programs they call in full.
  const running = join(fixture.root, "photos-running");
  writeFileSync(running, "");
  fixture.env.VANTOREL_TOOL_PGREP = tool(fixture, "pgrep", `[ -e "${running}" ] && exit 0\nexit 1`);
  fixture.env.VANTOREL_TOOL_OSASCRIPT = tool(fixture, "osascript", `/bin/rm -f "${running}"\nexit 0`);
  const calls_log = join(fixture.tools, "calls.log");
  const calls_of = (name) =>
    existsSync(calls_log)
      ? readFileSync(calls_log, "utf8")
          .split("\n")
          .filter((line) => line.startsWith(`${name} `))
      : [];

  const { host, page } = await start();
  const shot = screenshots("photos");
  const commands = invoke_log(page);

  await page.goto(`${host.page}#/photos`);
  const main = page.locator("main");
  await main.getByText("Nothing here deletes photos from iCloud.").waitFor();

  // The library card and the figures read from the database.
  await main.getByRole("heading", { name: LIBRARY_NAME, exact: true }).waitFor();
  await main.getByText("System Photo Library").waitFor();
  await main.getByText(`~/Pictures/${LIBRARY_NAME}.photoslibrary`).first().waitFor();
  await main.getByText(new RegExp(`^${LIBRARY_NAME} · `)).waitFor();
  const figure = (label) => main.locator("div.grid > div").filter({ has: page.getByText(label, { exact: true }) });
  await figure("In iCloud and on this computer").getByText("8 MB", { exact: true }).waitFor();
  await figure("In iCloud and on this computer").getByText("3 photos and videos. Safe to offload.").waitFor();
  await figure("Only on this computer").getByText("Every original is also in iCloud.").waitFor();
  await figure("Recently Deleted").getByText("1.2 MB", { exact: true }).waitFor();
  await figure("Recently Deleted").getByText("1 item still on disk.").waitFor();
  await main.getByText("Frees about 8 MB now").waitFor();
  // One way: the move to the Trash. Optimize Mac Storage and Recently Deleted are done in
  // Photos, which does not run here.
  expect_equal(await main.locator("ol.gap-3 > li h3").allTextContents(), ["Remove the library from this computer"], "the ways");
  expect_equal(
    await main.locator("[data-step] > div > div:first-child").allTextContents(),
    ["Back up first, if you want a copy outside iCloud", "Quit Photos", `Move \u201c${LIBRARY_NAME}\u201d to the Trash`, "Your photos stay in iCloud", "Empty the Trash"],
    "the steps",
  );
  await main.getByText("Photos on a Mac signed in to the same iCloud account shows them. Nothing on this computer fills a new library.").waitFor();
  for (const part of ["Originals", "Previews", "Database"]) await main.getByText(part, { exact: true }).waitFor();
  // The sidebar reads what the rebuild would free.
  const nav = page.getByRole("navigation", { name: "Sections" });
  await nav.getByRole("button", { name: "Photos 8 MB" }).waitFor();

  // Photos runs: the move waits for the quit.
  const step = (letter) => main.locator(`[data-step="${letter}"]`);
  const move_button = main.getByRole("button", { name: "Move library to Trash" });
  await step("b").getByRole("button", { name: "Quit Photos" }).waitFor();
  await step("c").getByText("Quit Photos first.").waitFor();
  if (!(await move_button.isDisabled())) throw new Error("Move library to Trash is enabled while Photos runs");
  // Photos cannot be opened on Linux: no "Open Photos" anywhere, in the header or the steps.
  expect_equal(await page.getByRole("button", { name: "Open Photos" }).count(), 0, "Open Photos buttons");
  await expect_linux_words(page, "the Photos view");
  await page.waitForTimeout(300);
  await shot(page, "photos-running");
  await check_screens(page, shot, "photos");
  await step("c").scrollIntoViewIfNeeded();
  await shot(page, "steps-before-quit");

  // "Open Archive": the library becomes the Archive view's source.
  await step("a").getByRole("button", { name: "Open Archive" }).click();
  await page.waitForURL(/#\/archive$/);
  await page.getByText(`~/Pictures/${LIBRARY_NAME}.photoslibrary`).first().waitFor();
  await page.waitForTimeout(300);
  await shot(page, "archive-source");
  await nav.getByRole("button", { name: /^Photos/ }).click();
  await step("b").getByRole("button", { name: "Quit Photos" }).waitFor();

  // Quit Photos: the stand-in quits it, and step b is done.
  await step("b").getByRole("button", { name: "Quit Photos" }).click();
  await step("b").getByText("Photos is closed.").waitFor();
  await step("b").locator('[data-done="true"], [aria-label="Done"]').first().waitFor();
  expect_equal(calls_of("osascript"), ['osascript -e tell application "Photos" to quit'], "the quit asked for");
  if (await move_button.isDisabled()) throw new Error("Move library to Trash stays disabled after the quit");
  await step("c").scrollIntoViewIfNeeded();
  await page.waitForTimeout(200);
  await shot(page, "photos-quit");

  // Move library to Trash: into the fixture's Trash with its trashinfo.
  await move_button.click();
  await step("c").getByText(/^Freed .+\.$/).waitFor();
  await step("c").getByText("The library stays in the Trash, recoverable, until you empty it.").waitFor();
  const move = commands.find((call) => call.cmd === "photos_trash_library");
  expect_equal(move?.args.path, library, "the library asked to move");
  if (existsSync(library)) throw new Error(`${library} is still there`);
  const trash = join(fixture.data, "Trash");
  const trashed = join(trash, "files", `${LIBRARY_NAME}.photoslibrary`);
  if (!existsSync(join(trashed, "database", "Photos.sqlite"))) throw new Error("the library is not in the Trash");
  if (!existsSync(join(trashed, "originals", "2", "IMG_0003.HEIC"))) throw new Error("the originals are not in the Trash");
  const info = readFileSync(join(trash, "info", `${LIBRARY_NAME}.photoslibrary.trashinfo`), "utf8");
  if (!info.startsWith("[Trash Info]\n") || !info.includes(`\nPath=${encodeURI(library)}\n`) || !/\nDeletionDate=\d{4}-\d\d-\d\dT/.test(info))
    throw new Error(`trashinfo of the library: ${info}`);

  // The steps after the move: b and c done, the Trash card under e.
  const check_moved = async () => {
    for (const letter of ["b", "c"]) await step(letter).locator('[aria-label="Done"]').waitFor();
    await step("c").getByText(/^Freed .+\.$/).waitFor();
    await step("e").getByText("Trash", { exact: false }).first().waitFor();
  };
  await check_moved();
  const freed = await step("c").getByText(/^Freed .+\.$/).textContent();
  await step("c").scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await shot(page, "library-moved");

  expect_equal(await step("d").getByRole("button", { name: "Open Photos" }).count(), 0, "Open Photos after the move");
  await step("e").scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await shot(page, "trash-card");
  await expect_linux_words(page, "the Photos view after the move");
  await check_screens(page, shot, "photos-moved");

  // Leaving the view and coming back keeps the finished steps.
  await nav.getByRole("button", { name: /^Overview/ }).click();
  // The Overview's row reads the same cached analysis.
  await page.locator("[data-area=photos]").getByText("8 MB", { exact: false }).waitFor();
  await page.locator("[data-area=photos]").scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await shot(page, "overview-after-move");
  await page.locator("[data-area=photos]").click();
  await check_moved();
  expect_equal(await step("c").getByText(/^Freed .+\.$/).textContent(), freed, "the freed line after coming back");
  expect_equal(commands.filter((call) => call.cmd === "photos_analyze").length, 1, "analyses run");
  await step("c").scrollIntoViewIfNeeded();
  await page.waitForTimeout(300);
  await shot(page, "steps-kept");
});
