// Junk end to end: a home with Linux rows (npm, pip, VS Code, Puppeteer), macOS-layout rows
// (Xcode build data and an archive), Mail downloads kept closed, a Trash entry and a stand-in
// brew. Scans; shows the sections and the privacy notice; "Select safe" takes only the safe
// items removed one by one; the removal deletes those and moves the archive to the fixture
// Trash with its trashinfo; brew's own cleanup runs through the action dialog and its freed
// bytes join the sidebar's total; the Trash card empties the Trash.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { allocate, check_screens, expect_equal, expect_linux_words, invoke_log, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;
const MIB = 1_048_576;
// The unprivileged user the host runs as when this test runs as root, so that a folder with
// no permissions is refused to it.
const NOBODY = { uid: 65534, gid: 65534 };

/** The titles of a section's rule rows, top to bottom (item rows and the Trash card left out). */
function rule_titles(section) {
  return section.locator(":scope > div > [data-list-row]:first-child span.truncate.font-medium").allTextContents();
}

function expect_gone(path) {
  if (existsSync(path)) throw new Error(`${path} is still there`);
}

/** The fixture's junk, and the paths the test checks afterwards. */
function build_home(fixture) {
  const { home, cache, config, data } = fixture;
  const paths = {
    npm: join(home, ".npm", "_cacache"),
    pip: join(cache, "pip"),
    vscode: join(config, "Code", "CachedData"),
    puppeteer: join(cache, "puppeteer", "chrome"),
    derived: join(home, "Library", "Developer", "Xcode", "DerivedData", "Atlas-bqtyrkcemxwhnzgaoluvdfjsipxe"),
    archive: join(home, "Library", "Developer", "Xcode", "Archives", "2026-03-02", "Beacon 2026-03-02 10.20.xcarchive"),
    mail: join(home, "Library", "Containers", "com.apple.mail", "Data", "Library", "Mail Downloads"),
    trash: join(data, "Trash"),
    bottles: [
      join(cache, "Homebrew", "wget--1.24.5.x86_64_linux.bottle.tar.gz"),
      join(cache, "Homebrew", "node--22.1.0.x86_64_linux.bottle.tar.gz"),
    ],
  };
  // Linux rows, where those programs keep their caches here.
  allocate(join(paths.npm, "content-v2", "sha512", "ab", "cdef01"), 8 * MB);
  allocate(join(paths.pip, "http-v2", "a", "b", "entry.body"), 6 * MB);
  allocate(join(paths.vscode, "1e2f3a", "chrome", "js", "bundle.code"), 4 * MB);
  allocate(join(paths.puppeteer, "linux-131.0.6778.85", "chrome-linux64", "chrome"), 30 * MB);
  // macOS-layout rows under the home folder.
  allocate(join(paths.derived, "Build", "Intermediates.noindex", "Atlas.build", "objects.o"), 15 * MB);
  write(join(paths.derived, "info.plist"), "<plist><dict><key>WorkspacePath</key><string>/Users/me/Atlas/Atlas.xcodeproj</string></dict></plist>\n");
  allocate(join(paths.archive, "Products", "Applications", "Beacon.app", "Beacon"), 25 * MB);
  // A screenshot two months old on the Desktop, named as macOS names them.
  const shot_file = join(home, "Desktop", "Screenshot 2026-09-01 at 10.00.00.png");
  allocate(shot_file, 3 * MB);
  const aged = new Date(Date.now() - 60 * 86_400_000);
  utimesSync(shot_file, aged, aged);
  // Mail downloads that the scan may not list.
  write(join(paths.mail, "4C1D", "invoice.pdf"), "%PDF-1.4\n");
  // One entry in the Trash already.
  allocate(join(paths.trash, "files", "old-draft.txt"), 2 * MB);
  write(
    join(paths.trash, "info", "old-draft.txt.trashinfo"),
    `[Trash Info]\nPath=${encodeURI(join(home, "old-draft.txt"))}\nDeletionDate=2026-11-02T09:15:00\n`,
  );
  // Bottles the stand-in brew reports and removes.
  allocate(paths.bottles[0], 12 * MIB);
  allocate(paths.bottles[1], 8 * MIB);
  return paths;
}

/** A stand-in brew: its preview lists the bottles still there, its cleanup removes them. */
function write_brew(fixture, bottles) {
  const log = join(fixture.tools, "calls.log");
  const sizes = ["12MB", "8MB"];
  const preview = bottles
    .map((path, i) => `[ -e '${path}' ] && echo 'Would remove: ${path} (${sizes[i]})'`)
    .join("\n");
  const cleanup = bottles.map((path) => `[ -e '${path}' ] && echo 'Removing: ${path}' && /bin/rm -f '${path}'`).join("\n");
  const script = `#!/bin/sh
echo "brew $*" >> '${log}'
case "$*" in
"cleanup -n --prune=all")
${preview}
exit 0 ;;
"cleanup --prune=all")
${cleanup}
echo '==> This operation has freed approximately 20MB of disk space.'
exit 0 ;;
esac
exit 2
`;
  const path = join(fixture.tools, "brew");
  writeFileSync(path, script);
  chmodSync(path, 0o755);
  return log;
}

await run_e2e("junk", async ({ fixture, start }) => {
  const paths = build_home(fixture);
  const log = write_brew(fixture, paths.bottles);
  chmodSync(paths.mail, 0o000);
  // Root reads every folder: the host then runs as an unprivileged user owning the fixture.
  const as_root = process.getuid?.() === 0;
  if (as_root) execFileSync("chown", ["-R", `${NOBODY.uid}:${NOBODY.gid}`, fixture.root]);

  const { host, page } = await start(as_root ? { user: NOBODY } : {});
  const shot = screenshots("junk");
  const calls = invoke_log(page);
  const sent = (cmd) => calls.filter((call) => call.cmd === cmd);

  await page.goto(`${host.page}#/junk`);
  const heading = page.getByRole("heading", { level: 1, name: "Junk" });
  await heading.waitFor();

  // The scan: sections in group order, the Trash as a card, the notice for Mail downloads.
  const developer = page.getByRole("region", { name: "Developer" });
  const system = page.getByRole("region", { name: "System" });
  await developer.waitFor();
  expect_equal(await page.locator("section[aria-label] h2").allTextContents(), ["Developer", "System", "Media"], "sections");
  // The screenshot rule says where it looked on this system.
  await page
    .getByRole("region", { name: "Media" })
    .getByText("Screenshots and screen recordings older than 30 days, on the Desktop.")
    .waitFor();
  expect_equal(
    await rule_titles(developer),
    [
      "Puppeteer browsers",
      "Xcode archives",
      "Homebrew downloads",
      "Xcode build data",
      "npm cache",
      "pip cache",
      "VS Code caches",
    ],
    "developer rules, largest first",
  );
  await system.getByRole("group", { name: "Trash" }).waitFor();
  // The place kept closed: said in Linux words, with no settings pane to send the user to.
  await page.getByText("Vantorel had no permission to read 1 location, so what lies there is not counted.").waitFor();
  await expect_linux_words(page, "the junk scan");
  await page.getByText(/^[\d.,]+ MB in 9 kinds of clutter$/).waitFor();
  expect_equal(sent("junk_scan").length, 1, "scans on opening");
  await page.waitForTimeout(400);
  await shot(page, "scanned");
  await check_screens(page, shot, "junk");

  // A rule opened shows its items; the brew rule's items cannot be ticked.
  await developer.getByRole("button", { name: "Show Homebrew downloads items" }).click();
  await developer.getByText("wget 1.24.5.x86_64_linux.bottle.tar.gz").waitFor();
  await developer.getByText("node 22.1.0.x86_64_linux.bottle.tar.gz").waitFor();
  expect_equal(await developer.getByRole("checkbox", { name: /^Select (wget|node) / }).count(), 0, "brew items cannot be ticked");
  await developer.getByRole("button", { name: "Hide Homebrew downloads items" }).click();

  // "Select safe": the safe rules' items, not the review rules' nor the command rule's.
  await page.getByRole("button", { name: "Select safe" }).click();
  await page.getByText(/^4 items selected · /).waitFor();
  // The archive too, from its opened rule.
  await developer.getByRole("button", { name: "Show Xcode archives items" }).click();
  await developer.getByRole("checkbox", { name: /^Select Beacon/ }).click();
  await page.getByText(/^5 items selected · /).waitFor();
  await page.waitForTimeout(300);
  await shot(page, "selected");

  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove 5 items").waitFor();
  await dialog.getByRole("region", { name: "Moves to the Trash" }).waitFor();
  await dialog.getByRole("region", { name: "Deleted now" }).waitFor();
  await page.waitForTimeout(300);
  await shot(page, "removal-dialog");
  await dialog.getByRole("button", { name: /^Remove / }).click();
  await dialog.getByText("Removal complete").waitFor();
  await page.waitForTimeout(1200);
  await shot(page, "removal-done");
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });

  // The rows of the emptied rules leave; the review rules and brew stay.
  await developer.getByRole("checkbox", { name: "Select npm cache" }).waitFor({ state: "detached" });
  expect_equal(await rule_titles(developer), ["Puppeteer browsers", "Homebrew downloads"], "rules after the removal");
  for (const path of [paths.npm, paths.pip, paths.vscode, paths.derived, paths.archive]) expect_gone(path);
  if (!existsSync(paths.puppeteer)) throw new Error("the Puppeteer browsers went too");
  const trashed = join(paths.trash, "files", "Beacon 2026-03-02 10.20.xcarchive");
  if (!existsSync(join(trashed, "Products", "Applications", "Beacon.app", "Beacon"))) throw new Error("the archive is not in the Trash");
  const info = readFileSync(join(paths.trash, "info", "Beacon 2026-03-02 10.20.xcarchive.trashinfo"), "utf8");
  if (!info.startsWith("[Trash Info]\n") || !info.includes(`\nPath=${encodeURI(paths.archive)}\n`) || !/\nDeletionDate=\d{4}-\d\d-\d\dT/.test(info))
    throw new Error(`trashinfo of the archive: ${info}`);
  const cleared = page.getByTestId("cleared");
  await cleared.waitFor();
  const cleared_text = () => cleared.textContent();
  const after_removal = await cleared_text();
  await page.waitForTimeout(400);
  await shot(page, "after-removal");

  // brew's own cleanup through the action dialog, with "Always use the Trash" on: brew deletes
  // by itself, and the dialog says so before it runs.
  const sections = page.getByRole("navigation", { name: "Sections" });
  await sections.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("switch", { name: "Always use the Trash" }).click();
  await sections.getByRole("button", { name: /^Junk/ }).click();
  const brew_calls_before = readFileSync(log, "utf8");
  await developer.getByRole("button", { name: "Clean up" }).click();
  const action = page.getByRole("dialog", { name: "Homebrew downloads" });
  await action.getByText("Up to 21 MB to free").waitFor();
  await action.getByText("cleanup --prune=all").waitFor();
  await action.getByText("“Always use the Trash” does not apply here: brew deletes what it clears for good, without the Trash.").waitFor();
  await page.waitForTimeout(300);
  await shot(page, "action-confirm");
  await action.getByRole("button", { name: "Clean up" }).click();
  await action.getByText("21 MB freed").waitFor();
  await action.getByText("Measured again just now: nothing is left.").waitFor();
  await action.getByText(`Removing: ${paths.bottles[0]}`, { exact: false }).waitFor();
  expect_equal(
    sent("junk_run_action").map((call) => call.args.ruleId),
    ["homebrew"],
    "cleanup commands sent",
  );
  const brew_calls = readFileSync(log, "utf8").slice(brew_calls_before.length).split("\n").filter((line) => line.startsWith("brew "));
  expect_equal(brew_calls, ["brew cleanup --prune=all", "brew cleanup -n --prune=all"], "brew runs of the cleanup");
  for (const bottle of paths.bottles) expect_gone(bottle);
  await page.waitForTimeout(300);
  await shot(page, "action-done");
  await action.getByRole("button", { name: "Done" }).click();
  await action.waitFor({ state: "detached" });
  await developer.getByText("Homebrew downloads", { exact: true }).waitFor({ state: "detached" });
  expect_equal(await rule_titles(developer), ["Puppeteer browsers"], "rules after the cleanup");
  // The freed bytes join what the sidebar counts as cleared.
  await page.waitForFunction(
    (before) => document.querySelector("[data-testid=cleared]")?.textContent !== before,
    after_removal,
  );
  const grown = await cleared_text();
  const figure = (text) => Number(/^Cleared ([\d.,]+) MB since launch$/.exec(text)?.[1].replace(/,/g, "") ?? NaN);
  if (!(figure(grown) >= figure(after_removal) + 20)) throw new Error(`cleared went from "${after_removal}" to "${grown}"`);

  // Empty the Trash from its card: the System section goes with it.
  const card = system.getByRole("group", { name: "Trash" });
  await card.getByRole("button", { name: /MB$/ }).click();
  await card.getByText("Empty the Trash for good?").waitFor();
  await page.waitForTimeout(200);
  await shot(page, "trash-confirm");
  await card.getByRole("button", { name: "Empty" }).click();
  await system.waitFor({ state: "detached" });
  for (const folder of ["files", "info"]) {
    const left = existsSync(join(paths.trash, folder)) ? readdirSync(join(paths.trash, folder)) : [];
    expect_equal(left, [], `Trash ${folder} after emptying`);
  }
  expect_equal(await page.locator("section[aria-label] h2").allTextContents(), ["Developer", "Media"], "sections at the end");
  expect_equal(sent("junk_scan").length, 1, "scans at the end");
  await page.waitForTimeout(400);
  await shot(page, "trash-emptied");
});
