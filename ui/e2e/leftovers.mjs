// Leftovers end to end: a fixture home and root where Slack, Example Studio (a launch agent
// starting a program that is gone) and the Epic Games Launcher left files, an installed
// Editor whose files never appear, and a Found Tool whose bundle the stand-in metadata search
// finds in /Applications. The list and its counts, "Likely", "Select likely leftovers", the
// review warning for the medium row, the removal (Trash for support files, preferences and the
// agent; caches and logs deleted), rows leaving and the subtitle dropping; then the last row
// goes and a new scan of the now clean home shows the empty text with its counts, in Linux words.
import { chmodSync, existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { age, allocate, check_screens, expect_equal, expect_linux_words, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;

function plist(entries) {
  const body = Object.entries(entries)
    .map(([key, value]) => `<key>${key}</key><string>${value}</string>`)
    .join("");
  return `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>${body}</dict></plist>\n`;
}

function build(fixture) {
  const lib = join(fixture.home, "Library");
  const paths = {
    slack_support: join(lib, "Application Support", "Slack"),
    slack_caches: join(lib, "Caches", "com.tinyspeck.slackmacgap"),
    slack_prefs: join(lib, "Preferences", "com.tinyspeck.slackmacgap.plist"),
    slack_logs: join(lib, "Logs", "com.tinyspeck.slackmacgap"),
    agent: join(lib, "LaunchAgents", "com.example.updater.plist"),
    epic: join(lib, "Application Support", "Epic"),
    editor_support: join(lib, "Application Support", "com.example.editor"),
    editor_caches: join(lib, "Caches", "com.example.editor"),
    found_support: join(lib, "Application Support", "com.found.tool"),
    trash: join(fixture.data, "Trash"),
  };
  allocate(join(paths.slack_support, "IndexedDB", "blob.1"), 9 * MB);
  allocate(join(paths.slack_caches, "Cache.db"), 4 * MB);
  write(paths.slack_prefs, plist({ NSNavLastRootDirectory: "~/Documents" }));
  allocate(join(paths.slack_logs, "slack.log"), 2 * MB);
  write(paths.agent, plist({ Label: "com.example.updater", Program: "/Applications/Example Studio.app/Contents/MacOS/updater" }));
  allocate(join(paths.epic, "Manifests", "data.bin"), 3 * MB);
  // An installed application and its files.
  write(join(fixture.system, "Applications", "Editor.app", "Contents", "Info.plist"), plist({ CFBundleIdentifier: "com.example.editor" }));
  allocate(join(paths.editor_support, "state.db"), 5 * MB);
  allocate(join(paths.editor_caches, "c.bin"), 1 * MB);
  // An app the metadata search finds elsewhere on the Mac.
  allocate(join(paths.found_support, "data.bin"), 6 * MB);
  // Nothing changed for a month: a recent change would show the app still in use.
  for (const path of [paths.slack_support, paths.slack_caches, paths.slack_prefs, paths.slack_logs, paths.agent, paths.epic, paths.editor_support, paths.editor_caches, paths.found_support])
    age(path, 30);
  // The stand-in metadata search: logs its query, answers with the Found Tool's bundle.
  const mdfind = join(fixture.tools, "mdfind");
  writeFileSync(
    mdfind,
    `#!/bin/sh\necho "mdfind $*" >> '${join(fixture.tools, "calls.log")}'\necho '/Applications/Found Tool.app   kMDItemCFBundleIdentifier = com.found.tool'\n`,
  );
  chmodSync(mdfind, 0o755);
  fixture.env.VANTOREL_TOOL_MDFIND = mdfind;
  return paths;
}

function expect_gone(path) {
  if (existsSync(path)) throw new Error(`${path} is still there`);
}

await run_e2e("leftovers", async ({ fixture, start }) => {
  const paths = build(fixture);
  const { host, page } = await start();
  const shot = screenshots("leftovers");
  const calls = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/__vantorel/invoke")) return;
    const { cmd } = JSON.parse(request.postData() ?? "{}");
    calls.push(cmd);
  });

  await page.goto(`${host.page}#/leftovers`);
  await page.getByRole("heading", { level: 1, name: "Leftovers" }).waitFor();
  const list = page.getByRole("group", { name: "Leftovers" });
  await list.waitFor();
  await page.getByText(/^6 items from 3 removed apps · [\d.,]+ MB$/).waitFor();
  const row_ids = () => list.locator("[data-row-id]").evaluateAll((rows) => rows.map((row) => row.getAttribute("data-row-id")).sort());
  expect_equal(
    await row_ids(),
    [paths.slack_support, paths.epic, paths.slack_caches, paths.agent, paths.slack_logs, paths.slack_prefs].sort(),
    "rows",
  );
  // The installed Editor's files and the app the search found never appear.
  for (const text of ["com.example.editor", "com.found.tool", "Found Tool"])
    expect_equal(await page.getByText(text).count(), 0, `${text} on the page`);
  await page.getByText("Launch agent · ~/Library/LaunchAgents/com.example.updater.plist").waitFor();
  // The search was asked about every group's identifier, the Found Tool's among them.
  const searched = readFileSync(join(fixture.tools, "calls.log"), "utf8");
  if (!searched.includes("kMDItemCFBundleIdentifier == 'com.found.tool'c")) throw new Error(`mdfind calls: ${searched}`);
  await page.waitForTimeout(400);
  await shot(page, "scanned");
  await check_screens(page, shot, "leftovers");

  // The reason in the row menu.
  await list.getByRole("button", { name: "More actions for Epic Games Launcher, support files: Epic" }).hover();
  await list.getByRole("button", { name: "More actions for Epic Games Launcher, support files: Epic" }).click();
  await page
    .getByText("Named after Epic Games Launcher. No app with the identifier com.epicgames.EpicGamesLauncher is installed")
    .waitFor();
  await page.getByRole("menuitem", { name: "Show in Folder" }).waitFor();
  await expect_linux_words(page, "the leftovers row menu");
  expect_equal(await page.getByRole("menuitem", { name: "Open" }).count(), 0, "no Open in the row menu");
  await page.waitForTimeout(200);
  await shot(page, "row-menu");
  await page.keyboard.press("Escape");

  // "Likely" keeps the high rows only.
  const confidence = page.getByRole("group", { name: "Confidence" });
  await confidence.getByRole("button", { name: /^Likely/ }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 4);
  expect_equal(
    await row_ids(),
    [paths.slack_caches, paths.agent, paths.slack_logs, paths.slack_prefs].sort(),
    "likely rows",
  );
  await page.waitForTimeout(300);
  await shot(page, "likely");
  await confidence.getByRole("button", { name: /^All/ }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 6);

  // Select the likely leftovers, and the Epic folder besides.
  await page.getByRole("button", { name: "Select likely leftovers" }).click();
  await page.getByText(/^4 items selected · /).waitFor();
  await list.getByRole("checkbox", { name: "Select Epic Games Launcher, support files: Epic" }).click();
  await page.getByText(/^5 items selected · /).waitFor();
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove 5 leftovers").waitFor();
  await dialog.getByText("1 item is only possibly a leftover. Check it before you remove it.").waitFor();
  await page.waitForTimeout(300);
  await shot(page, "review");
  await dialog.getByRole("button", { name: /^Remove / }).click();
  await dialog.getByText("Removal complete").waitFor();
  await page.waitForTimeout(800);
  await shot(page, "removal-done");
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });

  // Support files, preferences and the agent went to the fixture's Trash; caches and logs went.
  for (const path of [paths.slack_caches, paths.slack_logs, paths.slack_prefs, paths.agent, paths.epic]) expect_gone(path);
  expect_equal(
    readdirSync(join(paths.trash, "files")).sort(),
    ["Epic", "com.example.updater.plist", "com.tinyspeck.slackmacgap.plist"],
    "Trash entries",
  );
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 1);
  expect_equal(await row_ids(), [paths.slack_support], "rows after the removal");
  await page.getByText(/^1 item from 1 removed app · [\d.,]+ MB$/).waitFor();
  await page.getByRole("button", { name: "Select likely leftovers" }).waitFor({ state: "detached" });
  await page.waitForTimeout(400);
  await shot(page, "after-removal");

  // The last row: a medium one, with its warning.
  await list.getByRole("checkbox", { name: "Select Slack, support files: Slack" }).click();
  await page.getByRole("button", { name: /^Review/ }).click();
  await dialog.getByText("Remove 1 leftover").waitFor();
  await dialog.getByText("1 item is only possibly a leftover. Check it before you remove it.").waitFor();
  await dialog.getByRole("button", { name: /^Move to Trash / }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
  expect_gone(paths.slack_support);

  // A new scan of the clean home: the empty text with its counts.
  await page.getByRole("button", { name: "Scan again" }).click();
  await page.getByText("No leftovers found").waitFor();
  await page
    .getByText(
      "Vantorel looks only for what removed macOS apps left in the 19 Library folders of ~/Library and /Library (checked against 1 installed macOS app), not for the files of programs installed by the system's package manager.",
    )
    .waitFor();
  await page.getByText("Support files of apps that are no longer installed").waitFor();
  expect_equal(calls.filter((cmd) => cmd === "leftovers_scan").length, 2, "scans");
  for (const path of [paths.editor_support, paths.editor_caches, paths.found_support])
    if (!existsSync(path)) throw new Error(`${path} went`);
  await page.waitForTimeout(400);
  await shot(page, "clean");
});
