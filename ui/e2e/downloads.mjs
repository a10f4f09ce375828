// Downloads end to end: a Downloads folder that user-dirs.dirs names, entries of every kind
// with dates added from a stand-in metadata tool, an application bundle, and the system
// installers under the system root. The Kind and Age filters, "Select suggested" reaching rows
// the filter hides, removal into the fixture Trash, and "Downloads is empty" after the last row.
// The shared list in a real browser: sorting, keys on a row's check box, and the row menu, which
// acts on its row without ticking it and shows the opener's refusal in Linux words.
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { allocate, check_screens, expect_equal, expect_linux_words, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;
const DAY_MS = 86_400_000;

// name -> [bytes, days since it was added, is a folder]
const ENTRIES = {
  "Xcode_15.xip": [40 * MB, 400],
  "Docker.dmg": [20 * MB, 40],
  "backup.zip": [12 * MB, 10],
  "fresh.zip": [9 * MB, 2],
  "Talk.mov": [15 * MB, 200],
  "song.mp3": [5 * MB, 29],
  "scan.pdf": [3 * MB, 30],
  Photos: [6 * MB, 5, true],
  "Tool.app": [4 * MB, 3, true],
  "notes.bin": [1 * MB, 1],
};

function mdls_date(days) {
  return new Date(Date.now() - days * DAY_MS - 3_600_000).toISOString().replace("T", " ").replace(/\.\d+Z$/, " +0000");
}

await run_e2e("downloads", async ({ fixture, start }) => {
  const { home, system, tools, config, data } = fixture;
  const folder = join(home, "Fetched");
  write(join(config, "user-dirs.dirs"), 'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Fetched"\n');
  const dates = { "Install macOS Sonoma.app": 100 };
  for (const [name, [bytes, days, is_folder]] of Object.entries(ENTRIES)) {
    allocate(is_folder ? join(folder, name, "content.bin") : join(folder, name), bytes);
    dates[name] = days;
  }
  write(join(folder, ".DS_Store"), "x");
  allocate(join(system, "Applications", "Install macOS Sonoma.app", "Contents", "SharedSupport", "s.dmg"), 30 * MB);
  allocate(join(system, "Applications", "Install Xcode.app", "Contents", "x.bin"), 2 * MB);
  // Dates added, as the metadata tool prints them for "-raw -name kMDItemDateAdded".
  const cases = Object.entries(dates)
    .map(([name, days]) => `    "${name}") printf '%s\\0' '${mdls_date(days)}' ;;`)
    .join("\n");
  const mdls = join(tools, "mdls");
  writeFileSync(mdls, `#!/bin/sh\nshift 3\nfor p in "$@"; do\n  case "\${p##*/}" in\n${cases}\n    *) printf '%s\\0' '(null)' ;;\n  esac\ndone\n`);
  chmodSync(mdls, 0o755);
  fixture.env.VANTOREL_TOOL_MDLS = mdls;

  const { host, page } = await start();
  const shot = screenshots("downloads");
  await page.goto(`${host.page}#/downloads`);
  await page.getByRole("heading", { level: 1, name: "Downloads" }).waitFor();
  const list = page.getByRole("group", { name: "Downloads" });
  await list.waitFor();
  const shown = async () => (await list.locator("[data-row-id]").evaluateAll((all) => all.map((r) => r.getAttribute("data-row-id")))).sort();
  await page.getByText(/^~\/Fetched · 11 items · [\d.,]+ MB$/).waitFor();

  const kinds = page.getByRole("group", { name: "Kind" });
  const ages = page.getByRole("group", { name: "Age" });
  expect_equal(
    await kinds.getByRole("button").allTextContents(),
    ["All11", "Installers4", "Archives2", "Media2", "Documents1", "Folders1"],
    "kind segments and counts",
  );
  const installer = join(system, "Applications", "Install macOS Sonoma.app");
  await list.locator(`[data-row-id="${installer}"]`).waitFor();
  await page.waitForTimeout(300);
  await shot(page, "all");
  await check_screens(page, shot, "downloads");

  // Sorting: largest first, by name (letter case aside), and by size again.
  const first_row = async () => list.locator("[data-row-id]").first().getAttribute("data-row-id");
  expect_equal(await first_row(), join(folder, "Xcode_15.xip"), "largest first");
  await list.getByRole("button", { name: "Name" }).click();
  expect_equal(await first_row(), join(folder, "backup.zip"), "name order");
  await list.getByRole("button", { name: "Size" }).click();
  expect_equal(await first_row(), join(folder, "Xcode_15.xip"), "size order");

  // Keys on a row's check box: an arrow moves the focus, Control-A selects every row and back.
  await list.getByRole("checkbox", { name: "Select Xcode_15.xip" }).focus();
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Select Install macOS Sonoma.app");
  await page.keyboard.press("Control+a");
  await page.getByText(/^11 items selected · /).waitFor();
  await page.keyboard.press("Control+a");
  await page.locator("[aria-label=Selection][aria-hidden=true]").waitFor({ state: "attached" });

  // The row menu shows the item's folder through the desktop's opener (a stand-in that
  // refuses): the failure in Linux words, and the row stays unticked.
  await list.locator(`[data-row-id="${join(folder, "scan.pdf")}"]`).hover();
  await list.getByRole("button", { name: "More actions for scan.pdf" }).click();
  await page.getByRole("menuitem", { name: "Show in Folder" }).click();
  await page.getByText("The desktop could not open it").waitFor();
  expect_equal(await list.getByRole("checkbox", { name: "Select scan.pdf" }).getAttribute("aria-checked"), "false", "row ticked by its menu");
  const opened = readFileSync(join(tools, "calls.log"), "utf8").split("\n");
  if (!opened.includes(`open ${folder}`)) throw new Error(`the opener was asked for ${JSON.stringify(opened)}`);
  await expect_linux_words(page, "the downloads");

  // Ages: 30 days is a month, 29 is not; six months needs 182 days.
  await ages.getByRole("button", { name: "1 month+" }).click();
  expect_equal(
    await shown(),
    [installer, ...["Docker.dmg", "Talk.mov", "Xcode_15.xip", "scan.pdf"].map((n) => join(folder, n))].sort(),
    "a month or older",
  );
  await ages.getByRole("button", { name: "6 months+" }).click();
  expect_equal(await shown(), [join(folder, "Talk.mov"), join(folder, "Xcode_15.xip")], "six months or older");
  await ages.getByRole("button", { name: "Any age" }).click();

  // The application bundle has no "Open"; a folder has one.
  await list.getByRole("button", { name: "More actions for Tool.app" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menuitem", { name: "Copy Path" }).waitFor();
  expect_equal(await page.getByRole("menuitem", { name: "Open" }).count(), 0, "Open for an application bundle");
  await page.keyboard.press("Escape");
  await kinds.getByRole("button", { name: /^Folders/ }).click();
  expect_equal(await shown(), [join(folder, "Photos")], "folders");
  await list.getByRole("button", { name: "More actions for Photos" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menuitem", { name: "Open" }).waitFor();
  await page.keyboard.press("Escape");

  // Select suggested reaches the installers and archives of a week or more the filter hides.
  await page.getByRole("button", { name: "Select suggested" }).click();
  await page.getByText(/^4 items selected · /).waitFor();
  await page.waitForTimeout(300);
  await shot(page, "suggested-hidden");
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove 4 downloads").waitFor();
  await page.waitForTimeout(300);
  await shot(page, "review");
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
  for (const name of ["Xcode_15.xip", "Docker.dmg", "backup.zip", "Install macOS Sonoma.app"])
    if (!existsSync(join(data, "Trash", "files", name))) throw new Error(`${name} is not in the Trash`);
  if (existsSync(installer)) throw new Error("the system installer is still there");
  await page.getByText(/^~\/Fetched · 7 items · /).waitFor();

  // The rest, then the empty state without a new scan.
  await kinds.getByRole("button", { name: /^All/ }).click();
  await list.getByRole("checkbox", { name: "Select all" }).click();
  await page.getByText(/^7 items selected · /).waitFor();
  await page.getByRole("button", { name: /^Review/ }).click();
  await dialog.getByText("Remove 7 downloads").waitFor();
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await page.getByText("Downloads is empty").waitFor();
  await page.getByText("Nothing is waiting in your Downloads folder.").waitFor();
  if (!existsSync(join(folder, ".DS_Store"))) throw new Error(".DS_Store went too");
  await page.waitForTimeout(400);
  await shot(page, "empty");
});
