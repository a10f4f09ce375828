// The web shell end to end: a fixture home through the test host and Chromium. The Overview's
// disk figures and Scan everything, the sidebar and the Overview rows as navigation, a removal
// from the Space Map counted under the gauge, and Settings kept across a reload with a folder
// added through the folder dialog. Linux words throughout: the volume named as the desktop
// names it, no Full Disk Access banner or row, the About row's own words.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check_screens, expect_linux_words, run_e2e, screenshots, set_dialog_answer, until } from "./harness.mjs";

const MB = 1_000_000;

function write(path, bytes) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, Buffer.alloc(bytes, 0x5a));
}

function expect_equal(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const QUICK_AREAS = ["caches", "browsers", "downloads", "junk", "leftovers", "projects", "packages", "photos", "apps", "stale"];

await run_e2e("shell", async ({ fixture, start }) => {
  const home = fixture.home;
  write(join(home, "Videos", "big.mov"), 12 * MB);
  write(join(home, "Documents", "notes.txt"), 4000);
  mkdirSync(join(home, "Dev"), { recursive: true });

  const { host, page } = await start();
  const shot = screenshots("shell");
  // Every command the page sends, with whether it has been answered.
  const calls = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/__vantorel/invoke")) return;
    const call = { cmd: JSON.parse(request.postData() ?? "{}").cmd, settled: false };
    calls.push(call);
    request
      .response()
      .then((response) => response?.finished())
      .finally(() => (call.settled = true))
      .catch(() => undefined);
  });
  const nav = page.getByRole("navigation", { name: "Sections" });
  const heading = (name) => page.getByRole("heading", { level: 1, name, exact: true });

  // The Overview with the disk figures of the host.
  await page.goto(host.page);
  await heading("Overview").waitFor();
  await page.getByText(/^Free on /).waitFor();
  const line = await page.getByTestId("disk-line").textContent();
  if (!/ used of .+ · Scan everything to see how much can go$/.test(line)) throw new Error(`disk line: ${line}`);
  expect_equal(await nav.locator("[aria-current=page]").textContent(), "Overview", "current in the sidebar");
  const volume = (await page.getByText(/^Free on /).textContent()).replace(/^Free on /, "");
  if (volume === "" || volume === "Macintosh HD") throw new Error(`volume named ${JSON.stringify(volume)}`);
  await page.waitForFunction((name) => document.querySelector("header h1 + span")?.textContent === name, volume);
  await expect_linux_words(page, "the Overview");
  await page.waitForTimeout(400);
  await shot(page, "overview");

  // Scan everything settles; each row reads Not scanned or a figure.
  await page.getByRole("button", { name: "Scan everything" }).click();
  const scans = ["caches_scan", "browsers_scan", "downloads_scan", "junk_scan", "apps_list", "leftovers_scan", "stale_scan", "photos_analyze", "projects_scan", "packages_scan"];
  await until(() => scans.every((cmd) => calls.some((call) => call.cmd === cmd && call.settled)), "every scan settled", 120_000);
  for (const cmd of scans) expect_equal(calls.filter((call) => call.cmd === cmd).length, 1, `${cmd} sent`);
  if (calls.some((call) => call.cmd === "space_scan")) throw new Error("Scan everything ran the space map");
  await page.getByRole("button", { name: "Scan everything" }).waitFor();
  await page.waitForFunction(() => !document.querySelector("[data-testid^=found-] .motion-spin"));
  for (const id of QUICK_AREAS) {
    const text = (await page.getByTestId(`found-${id}`).textContent()).trim();
    if (text !== "Not scanned" && text !== "Nothing found" && !/^[\d.,]+ ?[kMGT]?B\d/.test(text))
      throw new Error(`${id} reads ${JSON.stringify(text)}`);
  }
  expect_equal(await page.getByTestId("found-caches").textContent(), "Nothing found", "an area that found nothing");
  expect_equal(await page.getByTestId("found-space").textContent(), "On demand", "the space map");
  await shot(page, "scanned-everything");
  await check_screens(page, shot, "overview");

  // The views of areas that found little or nothing, as scanned: each screen in this system's
  // words, with no group or tab that only macOS fills.
  const views = [
    ["System Caches", page.getByText("Nothing to clear here")],
    ["Browsers", page.getByText("No browser caches to clear")],
    ["Junk", page.getByText(/ of clutter$/)],
    ["Packages", page.getByText(/^No global packages found$|^\d+ items? across /)],
    ["Photos", page.getByText("No Photos library found")],
  ];
  for (const [title, ready] of views) {
    await nav.getByRole("button", { name: new RegExp(`^${title}`) }).click();
    await heading(title).waitFor();
    await ready.first().waitFor();
    await expect_linux_words(page, `${title} as scanned`);
    if (title === "System Caches")
      expect_equal(await page.getByRole("group", { name: "Group" }).getByRole("button", { name: /^macOS/ }).count(), 0, "a macOS group");
    await check_screens(page, shot, `scanned-${title.toLowerCase().replace(" ", "-")}`);
  }
  await nav.getByRole("button", { name: "Overview" }).click();
  await heading("Overview").waitFor();

  // Sidebar buttons and Overview rows navigate.
  await nav.getByRole("button", { name: "Junk" }).click();
  await heading("Junk").waitFor();
  expect_equal(new URL(page.url()).hash, "#/junk", "hash after the sidebar");
  await page.getByText(/ of clutter$/).waitFor();
  await nav.getByRole("button", { name: "Overview" }).click();
  await page.locator("[data-area=projects]").click();
  await heading("Projects").waitFor();
  expect_equal(new URL(page.url()).hash, "#/projects", "hash after an Overview row");
  await page.goto(`${host.page}#/unknown`);
  await heading("Overview").waitFor();

  // A removal from the Space Map lands in the fixture's Trash and under the gauge.
  await nav.getByRole("button", { name: "Space Map" }).click();
  await page.getByRole("button", { name: "Scan Home" }).click();
  await page.getByRole("group", { name: "Map of Home" }).waitFor();
  await page.getByRole("button", { name: "Largest files" }).click();
  const largest = page.getByRole("group", { name: "Largest files" });
  await largest.getByRole("checkbox", { name: "Select big.mov" }).click();
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  const cleared = page.getByTestId("cleared");
  await cleared.waitFor();
  if (!/^Cleared [\d.,]+ MB since launch$/.test(await cleared.textContent())) throw new Error(`cleared: ${await cleared.textContent()}`);
  if (!existsSync(join(fixture.data, "Trash", "files", "big.mov"))) throw new Error("big.mov is not in the Trash");
  await page.waitForTimeout(400);
  await shot(page, "cleared-since-launch");
  // The sidebar at its fullest: the cleared line under the gauge, in the smallest window too.
  await check_screens(page, shot, "cleared-since-launch");

  // Settings: changes apply at once and survive a reload; Add Folder… lists the chosen folder.
  await nav.getByRole("button", { name: "Settings" }).click();
  await heading("Settings").waitFor();
  await page.getByRole("group", { name: "Unused after" }).getByRole("button", { name: "2 yr" }).click();
  await page.getByRole("switch", { name: "Always use the Trash" }).click();
  await set_dialog_answer(host, [`${join(home, "Dev")}/`]);
  await page.getByRole("button", { name: "Add Folder…" }).click();
  await page.getByRole("list", { name: "Project folders" }).getByText("~/Dev", { exact: true }).waitFor();
  await page.reload();
  await heading("Settings").waitFor();
  await page.getByRole("list", { name: "Project folders" }).getByText("~/Dev", { exact: true }).waitFor();
  expect_equal(
    await page.getByRole("group", { name: "Unused after" }).getByRole("button", { name: "2 yr" }).getAttribute("aria-pressed"),
    "true",
    "months after reload",
  );
  expect_equal(await page.getByRole("switch", { name: "Always use the Trash" }).getAttribute("aria-checked"), "true", "switch after reload");
  await page.getByText("Projects looks only in these folders.").waitFor();
  await page.getByText("Runs entirely on this computer. Nothing is uploaded, tracked or sent anywhere.").waitFor();
  expect_equal(await page.getByRole("region", { name: "Access" }).count(), 0, "the Access section");
  await expect_linux_words(page, "Settings");
  await page.waitForTimeout(300);
  await shot(page, "settings");
  await check_screens(page, shot, "settings");

  // A cancelled dialog changes nothing.
  await set_dialog_answer(host, null);
  const dialogs = calls.filter((call) => call.cmd === "dialog|open").length;
  await page.getByRole("button", { name: "Add Folder…" }).click();
  // The dialog's empty answer has come back and the page has drawn twice since.
  await until(() => calls.filter((call) => call.cmd === "dialog|open" && call.settled).length > dialogs, "the dialog's answer");
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  expect_equal(await page.getByRole("list", { name: "Project folders" }).getByRole("listitem").count(), 1, "folders after cancel");
});
