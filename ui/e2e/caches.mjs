// System Caches end to end: a fixture home with caches in the XDG cache folder (one of them a
// running application's), a sandbox cache of three parts, a log, a crash report, and system
// caches under the system root with a folder owned by another user. The groups and their
// counts, the filter, "Select suggested", the quit warning, and a removal in which one part
// vanished behind the scan's back: the item stays with that part.
import { spawn } from "node:child_process";
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { allocate, check_screens, expect_equal, expect_linux_words, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;
const NOBODY = 65534;

function info_plist(id) {
  return `<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>${id}</string></dict></plist>`;
}

await run_e2e("caches", async ({ fixture, start }) => {
  const { home, cache, system } = fixture;
  // User caches: one owned by an installed, running application; one left to the Junk view.
  allocate(join(cache, "com.example.editor", "blobs", "a.bin"), 30 * MB);
  allocate(join(cache, "yarn", "v6", "pkg.tgz"), 8 * MB);
  allocate(join(cache, "com.apple.Music", "artwork.db"), 6 * MB);
  const bundle = join(system, "Applications", "Editor.app");
  write(join(bundle, "Contents", "Info.plist"), info_plist("com.example.editor"));
  const program = join(bundle, "Contents", "MacOS", "Editor");
  mkdirSync(join(program, ".."), { recursive: true });
  copyFileSync("/bin/sleep", program);
  chmodSync(program, 0o755);
  const editor = spawn(program, ["600"], { stdio: "ignore" });
  // A sandbox cache of three parts.
  const sandbox = join(home, "Library", "Containers", "net.example.chat", "Data", "Library", "Caches");
  allocate(join(sandbox, "images", "i.bin"), 12 * MB);
  allocate(join(sandbox, "previews", "p.bin"), 5 * MB);
  allocate(join(sandbox, "Cache.db"), 3 * MB);
  // Logs and crash reports.
  allocate(join(home, "Library", "Logs", "editor.log"), 2 * MB);
  write(join(home, "Library", "Logs", "DiagnosticReports", "Editor_2026-01-02-000000.ips"), "report\n".repeat(2000));
  // System caches: one folder belongs to another user.
  allocate(join(system, "Library", "Caches", "com.example.daemon", "d.bin"), 4 * MB);
  chownSync(join(system, "Library", "Caches", "com.example.daemon"), NOBODY, NOBODY);
  allocate(join(system, "Library", "Caches", "com.example.shared", "s.bin"), 1 * MB);

  try {
    const { host, page } = await start();
    const shot = screenshots("caches");
    await page.goto(`${host.page}#/caches`);
    await page.getByRole("heading", { level: 1, name: "System Caches" }).waitFor();

    const groups = page.getByRole("group", { name: "Group" });
    const list = (label) => page.getByRole("group", { name: label });
    const row_ids = (label) =>
      list(label).locator("[data-row-id]").evaluateAll((all) => all.map((row) => row.getAttribute("data-row-id")));

    // Opens on App caches, with the counts of every group; yarn is left to the Junk view.
    await list("App caches").waitFor();
    expect_equal(
      await groups.getByRole("button").allTextContents(),
      ["App caches2", "Sandboxed apps1", "Logs1", "Crash reports1", "System2"],
      "group segments and counts",
    );
    // Linux has no group of the system's own caches: a folder named like one is an app cache.
    expect_equal(await row_ids("App caches"), [join(cache, "com.example.editor"), join(cache, "com.apple.Music")], "app caches");
    await list("App caches").getByText("Editor", { exact: true }).waitFor();
    await list("App caches").getByText("Running").waitFor();
    await page.getByText(/^[\d.,]+ MB in 7 caches$/).waitFor();
    await expect_linux_words(page, "the caches");
    await page.waitForTimeout(300);
    await shot(page, "app-caches");
    await check_screens(page, shot, "caches");

    // The filter: nothing in this group matches.
    await page.getByPlaceholder("Filter caches").fill("nothing-like-this");
    await page.getByText("No cache in this group matches the filter.").waitFor();
    await page.getByPlaceholder("Filter caches").fill("");

    // The system group: the other user's folder needs the password.
    await groups.getByRole("button", { name: /^System/ }).click();
    await list("System").locator(`[data-row-id="${join(system, "Library", "Caches", "com.example.daemon")}"]`).getByText("Needs password").waitFor();
    await page.waitForTimeout(300);
    await shot(page, "system-caches");

    // Select suggested: the app cache, the sandbox cache, the log and the crash report.
    await page.getByRole("button", { name: "Select suggested" }).click();
    await page.getByText(/^4 items selected · /).waitFor();
    await groups.getByRole("button", { name: /^Sandboxed apps/ }).click();
    await list("Sandboxed apps").getByRole("checkbox", { name: "Select Chat" }).waitFor();
    await page.waitForTimeout(300);
    await shot(page, "suggested");

    // One part goes behind the scan's back; the review warns about the running editor.
    rmSync(join(sandbox, "previews"), { recursive: true });
    await page.getByRole("button", { name: /^Review/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Clear 4 caches").waitFor();
    await dialog.getByText("Quit Editor first for a complete clean. Open apps keep some cache files in use.").waitFor();
    await page.waitForTimeout(300);
    await shot(page, "review");
    await dialog.getByRole("button", { name: /^Delete / }).click();
    await dialog.getByRole("button", { name: "Done" }).waitFor();
    await page.waitForTimeout(1200);
    await shot(page, "removal-report");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });

    // The sandbox item stays with the part that could not be removed; the others left.
    expect_equal(await row_ids("Sandboxed apps"), [sandbox], "sandbox item after removal");
    for (const gone of ["images", "Cache.db"])
      if (existsSync(join(sandbox, gone))) throw new Error(`${gone} is still there`);
    if (!existsSync(sandbox)) throw new Error("the sandbox caches folder itself went");
    if (existsSync(join(cache, "com.example.editor"))) throw new Error("the editor cache is still there");
    await page.getByText("1 item selected", { exact: false }).waitFor();
    // Linux keeps logs and crash reports elsewhere: once the Library's are cleared, those
    // segments go; the one in view stays.
    expect_equal(
      await groups.getByRole("button").allTextContents(),
      ["App caches1", "Sandboxed apps1", "System2"],
      "group counts after removal",
    );
    await page.waitForTimeout(400);
    await shot(page, "after-removal");
  } finally {
    editor.kill("SIGKILL");
  }
});

// A Linux home as it is: caches in the XDG folder, no Library folders. Only the groups that
// can find something here are offered; none reads "nothing found" for places Linux lacks.
await run_e2e("caches-linux-home", async ({ fixture, start }) => {
  const { cache } = fixture;
  allocate(join(cache, "com.example.editor", "blobs", "a.bin"), 3 * MB);
  allocate(join(cache, "org.example.viewer", "c.bin"), 2 * MB);
  const { host, page } = await start();
  const shot = screenshots("caches-linux-home");
  await page.goto(`${host.page}#/caches`);
  await page.getByRole("group", { name: "App caches" }).waitFor();
  expect_equal(
    await page.getByRole("group", { name: "Group" }).getByRole("button").allTextContents(),
    ["App caches2"],
    "group segments on a Linux home",
  );
  expect_equal(await page.getByText(/Sandboxed apps|Crash reports|Nothing to clear here/).count(), 0, "a group that looks only in a Mac's places");
  await expect_linux_words(page, "the caches of a Linux home");
  await page.waitForTimeout(300);
  await shot(page, "app-caches");
});
