// Every view on an empty home: each one's empty screen at the smallest window's page size and at
// 1280 x 800, with the layout checks and the document never scrolling under the wheel.
// Applications and Leftovers say what they look for on Linux, with no filter that cannot fill.
// Then one download: "Show in Folder" with an opener that gives up only after a few seconds
// reports it, and the finished removal dialog has the focus on "Done", so Enter closes it;
// emptying the Trash from it turns what went there into freed space.
import { chmodSync, existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { check_screens, expect_equal, expect_linux_words, run_e2e, screenshots, write } from "./harness.mjs";

/** Every view, by route and header title, in the sidebar's order. */
const VIEWS = [
  ["overview", "Overview"],
  ["caches", "System Caches"],
  ["browsers", "Browsers"],
  ["downloads", "Downloads"],
  ["junk", "Junk"],
  ["apps", "Applications"],
  ["leftovers", "Leftovers"],
  ["space", "Space Map"],
  ["stale", "Unused Folders"],
  ["photos", "Photos"],
  ["projects", "Projects"],
  ["packages", "Packages"],
  ["docker", "Docker"],
  ["archive", "Archive"],
  ["settings", "Settings"],
];

await run_e2e("empty-home", async ({ fixture, start }) => {
  // An opener that looks for a program for a few seconds, then gives up, as xdg-open does
  // without a file manager.
  const opener = join(fixture.tools, "open");
  writeFileSync(opener, `#!/bin/sh\necho "open $*" >> '${join(fixture.tools, "calls.log")}'\nsleep 3\necho "xdg-open: no method available for opening '$1'" >&2\nexit 3\n`);
  chmodSync(opener, 0o755);

  const { host, page } = await start();
  const shot = screenshots("empty-home");
  const nav = page.getByRole("navigation", { name: "Sections" });
  await page.goto(`${host.page}#/overview`);
  for (const [id, title] of VIEWS) {
    await nav.getByRole("button", { name: title, exact: true }).click();
    await page.getByRole("heading", { level: 1, name: title }).waitFor();
    // A scan of the empty home ends quickly; its progress panel's Stop goes with it.
    await page.locator("main").getByRole("button", { name: "Stop", exact: true }).waitFor({ state: "detached" });
    await check_screens(page, shot, id);
    await expect_linux_words(page, `the empty ${title}`);
  }

  // Applications and Leftovers: what they look for, and no filters by a source.
  await nav.getByRole("button", { name: "Applications", exact: true }).click();
  await page.getByText("No apps found").waitFor();
  await page
    .getByText(
      "Vantorel lists only macOS app bundles (.app) in /Applications and ~/Applications, not the programs installed by the system's package manager.",
    )
    .waitFor();
  expect_equal(await page.getByRole("group", { name: "Show" }).count(), 0, "filters of the empty Applications");
  expect_equal(await page.locator("[data-toolbar]").count(), 0, "toolbar of the empty Applications");
  await nav.getByRole("button", { name: "Leftovers", exact: true }).click();
  await page.getByText("No leftovers found").waitFor();
  await page
    .getByText(
      "Vantorel looks only for what removed macOS apps left in the 19 Library folders of ~/Library and /Library (checked against 0 installed macOS apps), not for the files of programs installed by the system's package manager.",
    )
    .waitFor();
  expect_equal(await page.locator("[data-toolbar]").count(), 0, "toolbar of the empty Leftovers");

  // One download.
  const file = join(fixture.home, "Downloads", "report.pdf");
  write(file, "%PDF-1.4\n");
  await nav.getByRole("button", { name: "Downloads", exact: true }).click();
  await page.getByRole("button", { name: "Scan again" }).click();
  const list = page.getByRole("group", { name: "Downloads" });
  await list.locator(`[data-row-id="${file}"]`).waitFor();

  // The opener gives up after a few seconds: the page says so.
  await list.locator(`[data-row-id="${file}"]`).hover();
  await list.getByRole("button", { name: "More actions for report.pdf" }).click();
  await page.getByRole("menuitem", { name: "Show in Folder" }).click();
  await page.getByText("The desktop could not open it").waitFor();
  await page.waitForTimeout(300);
  await shot(page, "opener-gave-up");

  // The finished removal dialog: "Done" has the focus, and Enter closes it.
  await list.getByRole("checkbox", { name: "Select report.pdf" }).click();
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByRole("group", { name: "Trash" }).waitFor();
  await page.waitForFunction(() => document.activeElement?.textContent === "Done");
  await page.waitForTimeout(300);
  await shot(page, "removal-done");
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });
  await page.getByText("Downloads is empty").waitFor();
  if (!existsSync(join(fixture.data, "Trash", "files", "report.pdf"))) throw new Error("report.pdf is not in the Trash");

  // Another download, and the Trash emptied from the finished dialog: what went there is free
  // now, and the dialog says so.
  const second = join(fixture.home, "Downloads", "notes.pdf");
  write(second, "%PDF-1.4\n");
  await page.getByRole("button", { name: "Scan again" }).click();
  await list.locator(`[data-row-id="${second}"]`).waitFor();
  await list.getByRole("checkbox", { name: "Select notes.pdf" }).click();
  await page.getByRole("button", { name: /^Review/ }).click();
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  const trash_row = dialog.getByText("In the Trash, free once you empty it");
  await trash_row.waitFor();
  const trash = dialog.getByRole("group", { name: "Trash" });
  await trash.getByRole("button").click();
  await trash.getByRole("button", { name: "Empty", exact: true }).click();
  await trash_row.waitFor({ state: "detached" });
  await dialog.getByText("Deleted, free right away").waitFor();
  if (existsSync(join(fixture.data, "Trash", "files", "notes.pdf"))) throw new Error("notes.pdf is still in the Trash");
  await page.waitForTimeout(300);
  await shot(page, "removal-done-emptied");
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
});
