// Unused Folders end to end: a home with large folders aged two years, one aged eight months
// and a recent one. The list shows the old ones; moving between month groups answers from the
// one scan; a folder removed through the dialog lands in the fixture Trash with its trashinfo.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { age, allocate, check_screens, expect_equal, expect_linux_words, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;

function build_home(home) {
  // Two years untouched, taken whole.
  allocate(join(home, "Photos 2019", "raw", "shoot-01.raw"), 90 * MB);
  allocate(join(home, "Photos 2019", "raw", "shoot-02.raw"), 60 * MB);
  write(join(home, "Photos 2019", "notes.txt"), "picked: 12, 18, 40\n");
  age(join(home, "Photos 2019"), 800);
  // An old folder inside one that holds a recent file: only the old folder is offered.
  allocate(join(home, "Backups", "old-laptop", "disk.img"), 120 * MB);
  age(join(home, "Backups"), 760);
  write(join(home, "Backups", "today.txt"), "fresh\n");
  // Eight months untouched: in the 3 and 6 month groups, not in the 1 and 2 year ones.
  allocate(join(home, "Courses", "lectures.mp4"), 110 * MB);
  age(join(home, "Courses"), 240);
  // Large but recent, and old but small: never listed.
  allocate(join(home, "Current", "render.mov"), 130 * MB);
  write(join(home, "Letters", "2019.txt"), "Dear ...\n");
  age(join(home, "Letters"), 900);
}

await run_e2e("stale", async ({ fixture, start }) => {
  const home = fixture.home;
  build_home(home);

  const { host, page } = await start();
  const shot = screenshots("stale");
  const scans = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/__vantorel/invoke")) return;
    const { cmd, args } = JSON.parse(request.postData() ?? "{}");
    if (cmd === "stale_scan") scans.push(args);
  });
  await page.goto(`${host.page}#/stale`);

  const list = page.getByRole("group", { name: "Unused folders" });
  const rows = list.locator("[data-row-id]");
  const shown_paths = async () => (await rows.evaluateAll((all) => all.map((row) => row.getAttribute("data-row-id")))).sort();
  const months = page.getByRole("group", { name: "Untouched for" });

  // The default group: 6 months.
  await list.waitFor();
  await page.getByText(/^3 folders untouched for 6 months · /).waitFor();
  expect_equal(
    await shown_paths(),
    [join(home, "Backups", "old-laptop"), join(home, "Courses"), join(home, "Photos 2019")],
    "folders untouched for 6 months",
  );
  expect_equal(scans.length, 1, "scans on opening");
  expect_equal(scans[0].options, { months: 6, minBytes: 100_000_000 }, "scan options");
  await expect_linux_words(page, "the unused folders");
  await page.waitForTimeout(300);
  await shot(page, "six-months");
  await check_screens(page, shot, "stale");

  // Two years: the eight-month folder leaves, from the same answer.
  await months.getByRole("button", { name: /^2 years/ }).click();
  await page.getByText(/^2 folders untouched for 2 years · /).waitFor();
  expect_equal(await shown_paths(), [join(home, "Backups", "old-laptop"), join(home, "Photos 2019")], "folders untouched for 2 years");
  expect_equal(scans.length, 1, "scans after choosing 2 years");
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("vantorel.settings") ?? "{}"));
  expect_equal(stored.staleMonths, 24, "months kept in the settings");
  await page.waitForTimeout(300);
  await shot(page, "two-years");

  // Filter by part of a path.
  await page.getByPlaceholder("Filter folders").fill("backups");
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 1);
  expect_equal(await shown_paths(), [join(home, "Backups", "old-laptop")], "filtered");
  await page.getByPlaceholder("Filter folders").fill("");

  // Remove one folder through the dialog.
  const target = join(home, "Backups", "old-laptop");
  await list.getByRole("checkbox", { name: "Select old-laptop" }).click();
  await page.getByText("1 item selected").waitFor();
  await page.waitForTimeout(250);
  await shot(page, "ticked");
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove 1 unused folder").waitFor();
  await page.waitForTimeout(250);
  await shot(page, "dialog");
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  // The freed figure counts up first.
  await page.waitForTimeout(1200);
  await shot(page, "removal-done");
  await dialog.getByRole("button", { name: "Done" }).click();
  await list.locator(`[data-row-id="${target}"]`).waitFor({ state: "detached" });
  await page.getByText(/^1 folder untouched for 2 years · /).waitFor();
  expect_equal(await shown_paths(), [join(home, "Photos 2019")], "folders after removal");
  await page.waitForTimeout(300);
  await shot(page, "after-removal");

  if (existsSync(target)) throw new Error(`${target} is still there`);
  const trash = join(fixture.data, "Trash");
  if (!existsSync(join(trash, "files", "old-laptop", "disk.img"))) throw new Error("old-laptop is not in the Trash");
  const info = readFileSync(join(trash, "info", "old-laptop.trashinfo"), "utf8");
  if (!info.startsWith("[Trash Info]\n") || !info.includes(`\nPath=${encodeURI(target)}\n`) || !/\nDeletionDate=\d{4}-\d\d-\d\dT/.test(info))
    throw new Error(`trashinfo of old-laptop: ${info}`);
  // The recent file beside it stays.
  if (!existsSync(join(home, "Backups", "today.txt"))) throw new Error("Backups/today.txt went too");

  // Back to 6 months: the removed folder stays gone, still without a new scan.
  await months.getByRole("button", { name: /^6 months/ }).click();
  await page.getByText(/^2 folders untouched for 6 months · /).waitFor();
  expect_equal(await shown_paths(), [join(home, "Courses"), join(home, "Photos 2019")], "6 months after removal");
  expect_equal(scans.length, 1, "scans at the end");
  await page.waitForTimeout(300);
  await shot(page, "six-months-after-removal");
});
