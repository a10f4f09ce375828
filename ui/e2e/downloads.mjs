// Downloads end to end: a Downloads folder that user-dirs.dirs names, entries of every kind
// with dates added from a stand-in metadata tool, an application bundle, and the system
// installers under the system root. The Kind and Age filters, "Select suggested" reaching rows
// the filter hides, removal into the fixture Trash, and "Downloads is empty" after the last row.
// The shared list in a real browser: sorting, keys on a row's check box, the row menu, which
// acts on its row without ticking it and shows the opener's refusal in Linux words, and sizes
// whose decimal point can be seen.
import { chmodSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { allocate, check_screens, expect_equal, expect_linux_words, figure_point_faults, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;
const DAY_MS = 86_400_000;

// name -> [bytes, days since it was added, is a folder]. Installers are what installs software
// on Linux (a disc image, packages, an AppImage, Flatpak and Snap bundles); a macOS disk image
// is a file here.
const ENTRIES = {
  "debian-12.iso": [40 * MB, 400],
  "docker-desktop-amd64.deb": [20 * MB, 40],
  "Docker.dmg": [2 * MB, 50],
  "Editor-x86_64.AppImage": [3 * MB, 3],
  "tool-1.0.x86_64.rpm": [2 * MB, 3],
  "org.example.App.flatpakref": [1 * MB, 3],
  "tool_42.snap": [2 * MB, 3],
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
  await page.getByText(/^~\/Fetched · 16 items · [\d.,]+ MB$/).waitFor();

  const kinds = page.getByRole("group", { name: "Kind" });
  const ages = page.getByRole("group", { name: "Age" });
  expect_equal(
    await kinds.getByRole("button").allTextContents(),
    ["All16", "Installers8", "Archives2", "Media2", "Documents1", "Folders1"],
    "kind segments and counts",
  );
  const installer = join(system, "Applications", "Install macOS Sonoma.app");
  await list.locator(`[data-row-id="${installer}"]`).waitFor();
  await page.waitForTimeout(300);
  await shot(page, "all");
  await check_screens(page, shot, "downloads");
  // The sizes in the rows show their decimal point ("2.0 MB" never reads "20 MB").
  const points = await figure_point_faults(page);
  if (points.in_rows < 10 || points.faults.length > 0) {
    throw new Error(`row figures: ${points.in_rows} measured; ${points.faults.join("; ") || "too few"}`);
  }

  // Sorting: largest first, by name (letter case aside), and by size again.
  const first_row = async () => list.locator("[data-row-id]").first().getAttribute("data-row-id");
  expect_equal(await first_row(), join(folder, "debian-12.iso"), "largest first");
  await list.getByRole("button", { name: "Name" }).click();
  expect_equal(await first_row(), join(folder, "backup.zip"), "name order");
  await list.getByRole("button", { name: "Size" }).click();
  expect_equal(await first_row(), join(folder, "debian-12.iso"), "size order");

  // Keys on a row's check box: an arrow moves the focus, Control-A selects every row and back.
  await list.getByRole("checkbox", { name: "Select debian-12.iso" }).focus();
  await page.keyboard.press("ArrowDown");
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Select Install macOS Sonoma.app");
  await page.keyboard.press("Control+a");
  await page.getByText(/^16 items selected · /).waitFor();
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
    [installer, ...["docker-desktop-amd64.deb", "Docker.dmg", "Talk.mov", "debian-12.iso", "scan.pdf"].map((n) => join(folder, n))].sort(),
    "a month or older",
  );
  await ages.getByRole("button", { name: "6 months+" }).click();
  expect_equal(await shown(), [join(folder, "Talk.mov"), join(folder, "debian-12.iso")].sort(), "six months or older");
  await ages.getByRole("button", { name: "Any age" }).click();

  // The application bundle has no "Open"; a folder has one.
  await list.getByRole("button", { name: "More actions for Tool.app" }).focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menuitem", { name: "Copy Path" }).waitFor();
  expect_equal(await page.getByRole("menuitem", { name: "Open" }).count(), 0, "Open for an application bundle");
  await page.keyboard.press("Escape");
  await kinds.getByRole("button", { name: /^Installers/ }).click();
  expect_equal(
    await shown(),
    [
      installer,
      ...[
        "debian-12.iso",
        "docker-desktop-amd64.deb",
        "Editor-x86_64.AppImage",
        "tool-1.0.x86_64.rpm",
        "org.example.App.flatpakref",
        "tool_42.snap",
        "Tool.app",
      ].map((n) => join(folder, n)),
    ].sort(),
    "installers",
  );
  const kind_of = (name) => list.locator(`[data-row-id="${join(folder, name)}"]`).getByText("Installer", { exact: true }).count();
  expect_equal(await kind_of("docker-desktop-amd64.deb"), 1, "the Kind of a Debian package");
  await page.waitForTimeout(300);
  await shot(page, "installers");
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
  for (const name of ["debian-12.iso", "docker-desktop-amd64.deb", "backup.zip", "Install macOS Sonoma.app"])
    if (!existsSync(join(data, "Trash", "files", name))) throw new Error(`${name} is not in the Trash`);
  if (existsSync(installer)) throw new Error("the system installer is still there");
  await page.getByText(/^~\/Fetched · 12 items · /).waitFor();

  // The rest, then the empty state without a new scan.
  await kinds.getByRole("button", { name: /^All/ }).click();
  await list.getByRole("checkbox", { name: "Select all" }).click();
  await page.getByText(/^12 items selected · /).waitFor();
  await page.getByRole("button", { name: /^Review/ }).click();
  await dialog.getByText("Remove 12 downloads").waitFor();
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await page.getByText("Downloads is empty").waitFor();
  await page.getByText("Nothing is waiting in your Downloads folder.").waitFor();
  if (!existsSync(join(folder, ".DS_Store"))) throw new Error(".DS_Store went too");
  await page.waitForTimeout(400);
  await shot(page, "empty");
});
