// The Archive view end to end: a project in a generated home, its folder and the destination
// chosen through the folder dialog, the archive written with progress and verified, its
// entries read back here and compared with the files, then the project moved to the fixture's
// Trash.
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { inflateRawSync } from "node:zlib";
import { check_screens, expect_equal, expect_linux_words, invoke_log, run_e2e, screenshots, set_dialog_answer, write } from "./harness.mjs";

const MB = 1_000_000;

/** A web project: sources, incompressible assets (so that writing takes a moment), and a
 *  node_modules folder that rebuilds from package.json. */
function build_project(project) {
  write(join(project, "package.json"), JSON.stringify({ name: "atlas", dependencies: { left: "1.0.0" } }));
  for (let i = 0; i < 12; i++)
    write(join(project, "src", `module${i}.ts`), `export const value${i} = ${i};\n`.repeat(400 + i));
  for (let i = 0; i < 24; i++) write(join(project, "assets", `clip${String(i).padStart(2, "0")}.bin`), randomBytes(3 * MB));
  write(join(project, "docs", "notes.md"), "# Notes\n\nKeep the archive on the backup drive.\n");
  write(join(project, "node_modules", "left", "index.js"), "module.exports = 1;\n".repeat(5000));
  write(join(project, "node_modules", "left", "package.json"), "{}");
}

/** Every file under `dir`, as paths relative to `base`. */
function files_under(dir, base = dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files_under(join(dir, entry.name), base) : [relative(base, join(dir, entry.name))],
  );
}

/** Reads a ZIP file on its own: the central directory (ZIP64 where it says so), then each
 *  entry's data through its local header. Returns name -> contents (null for folders). */
function read_zip(path) {
  const zip = readFileSync(path);
  let end = -1;
  for (let i = zip.length - 22; i >= Math.max(0, zip.length - 65_557); i--)
    if (zip.readUInt32LE(i) === 0x06054b50) {
      end = i;
      break;
    }
  if (end < 0) throw new Error(`${path}: no end of central directory`);
  let count = zip.readUInt16LE(end + 10);
  let offset = zip.readUInt32LE(end + 16);
  if (offset === 0xffffffff || count === 0xffff) {
    if (zip.readUInt32LE(end - 20) !== 0x07064b50) throw new Error("no ZIP64 locator");
    const end64 = Number(zip.readBigUInt64LE(end - 20 + 8));
    count = Number(zip.readBigUInt64LE(end64 + 32));
    offset = Number(zip.readBigUInt64LE(end64 + 48));
  }
  const entries = new Map();
  for (let n = 0; n < count; n++) {
    if (zip.readUInt32LE(offset) !== 0x02014b50) throw new Error(`central header ${n}: bad signature`);
    const method = zip.readUInt16LE(offset + 10);
    let compressed = zip.readUInt32LE(offset + 20);
    let size = zip.readUInt32LE(offset + 24);
    const name_length = zip.readUInt16LE(offset + 28);
    const extra_length = zip.readUInt16LE(offset + 30);
    const comment_length = zip.readUInt16LE(offset + 32);
    let local = zip.readUInt32LE(offset + 42);
    const name = zip.toString("utf8", offset + 46, offset + 46 + name_length);
    // ZIP64 extra field: the 64-bit values, in this order, of those saturated above.
    for (let e = offset + 46 + name_length; e < offset + 46 + name_length + extra_length; ) {
      const id = zip.readUInt16LE(e);
      const length = zip.readUInt16LE(e + 2);
      if (id === 0x0001) {
        let at = e + 4;
        const next = () => Number(zip.readBigUInt64LE((at += 8) - 8));
        if (size === 0xffffffff) size = next();
        if (compressed === 0xffffffff) compressed = next();
        if (local === 0xffffffff) local = next();
      }
      e += 4 + length;
    }
    if (zip.readUInt32LE(local) !== 0x04034b50) throw new Error(`${name}: bad local header`);
    const data_at = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const raw = zip.subarray(data_at, data_at + compressed);
    const data = method === 0 ? Buffer.from(raw) : method === 8 ? inflateRawSync(raw) : null;
    if (data === null) throw new Error(`${name}: compression method ${method}`);
    if (data.length !== size) throw new Error(`${name}: ${data.length} bytes, listed ${size}`);
    entries.set(name, name.endsWith("/") ? null : data);
    offset += 46 + name_length + extra_length + comment_length;
  }
  return entries;
}

await run_e2e("archive", async ({ fixture, start }) => {
  const home = fixture.home;
  const project = join(home, "Projects", "atlas");
  const backups = join(home, "Backups");
  build_project(project);
  mkdirSync(backups);
  const kept = files_under(project).filter((file) => !file.startsWith("node_modules/")).sort();
  const contents = new Map(kept.map((file) => [file, readFileSync(join(project, file))]));

  const { host, page } = await start();
  const shot = screenshots("archive");
  const calls = invoke_log(page);

  await page.goto(`${host.page}#/archive`);
  await page.getByRole("heading", { name: "Keep a folder somewhere else" }).waitFor();
  await page.waitForTimeout(300);
  await shot(page, "empty");

  // The folder, through the dialog: measured without its node_modules.
  await set_dialog_answer(host, [project]);
  await page.getByRole("button", { name: "Choose Folder…" }).click();
  const estimate = page.getByTestId("estimate-line");
  await estimate.getByText(`${kept.length} files · `).waitFor();
  await estimate.getByText("1 rebuildable folder left out").waitFor();
  await page.getByText("~/Projects/atlas").first().waitFor();
  await page.getByText("An external drive keeps the copy safe if this computer fails.").waitFor();
  await expect_linux_words(page, "the measured folder");
  await shot(page, "folder-measured");

  // The destination, through the dialog: a folder in the home, where it fits.
  await set_dialog_answer(host, [backups]);
  await page.getByRole("button", { name: "Choose Destination…" }).click();
  await page.getByText("~/Backups").waitFor();
  await page.getByText("Fits", { exact: true }).waitFor();
  const file_name = await page.locator("dt:text-is('File name') + dd").textContent();
  if (!/^atlas.*\.zip$/.test(file_name ?? "")) throw new Error(`suggested file name: ${file_name}`);
  await page.waitForTimeout(150);
  await shot(page, "destination-chosen");
  await check_screens(page, shot, "archive");

  // Create: progress while it writes and verifies, then the "Verified" card.
  // Every progress line the page shows is kept, however quickly the writing ends.
  await page.evaluate(() => {
    const seen = (window.progress_lines = []);
    new MutationObserver(() => {
      for (const line of document.querySelectorAll("[role=progressbar]"))
        if (seen.at(-1) !== line.getAttribute("aria-label")) seen.push(line.getAttribute("aria-label"));
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.getByRole("button", { name: "Create Archive" }).click();
  await page.getByRole("progressbar").waitFor();
  await page
    .getByText(/^Writing the archive · .+ of 72\.1 MB$/)
    .waitFor({ timeout: 5_000 })
    .then(() => shot(page, "writing"))
    .catch(() => console.log("archive: written before its progress could be shot"));
  const card = page.locator("section").filter({ hasText: file_name });
  await card.getByText("Verified", { exact: true }).waitFor({ timeout: 60_000 });
  await page.getByRole("heading", { name: "The original" }).waitFor();
  const progress_lines = await page.evaluate(() => window.progress_lines);
  if (!progress_lines.some((line) => /^Writing the archive · .+ of 72\.1 MB$/.test(line)))
    throw new Error(`no progress while writing: ${JSON.stringify(progress_lines)}`);
  expect_equal(
    calls.filter((call) => call.cmd === "dialog|open").map((call) => call.args),
    [
      { directory: true, multiple: false, title: "Choose a folder to archive", defaultPath: home },
      { directory: true, multiple: false, title: "Choose where to save the archive", defaultPath: "/Volumes" },
    ],
    "the folder dialogs asked for",
  );
  const create = calls.find((call) => call.cmd === "archive_create");
  expect_equal(
    create?.args.request,
    {
      source: project,
      destinationDir: backups,
      fileName: file_name,
      excludeRebuildable: true,
      level: "balanced",
      verify: true,
      trashSourceAfter: false,
    },
    "the create request",
  );

  // The archive itself: every kept file under the top folder's name, with its bytes; nothing
  // of node_modules.
  const archive_path = join(backups, file_name);
  const entries = read_zip(archive_path);
  const files_in_zip = [...entries].filter(([, data]) => data !== null).map(([name]) => name);
  expect_equal(files_in_zip.slice().sort(), kept.map((file) => `atlas/${file}`), "files in the archive");
  for (const file of kept)
    if (!entries.get(`atlas/${file}`).equals(contents.get(file))) throw new Error(`${file} differs in the archive`);
  if (![...entries.keys()].includes("atlas/src/")) throw new Error("folders are not in the archive");

  // "Move to Trash…" waits for the folder measured whole, node_modules included.
  const trash_button = page.getByRole("button", { name: "Move to Trash…" });
  await page.getByText(/^The archive is on the same disk, so emptying the Trash afterwards frees about /).waitFor();
  await page.getByText("Folders that rebuild were left out of the archive and go with it.", { exact: false }).waitFor();
  if (await trash_button.isDisabled()) throw new Error("Move to Trash… stays disabled");
  await page.getByRole("button", { name: "Show in Folder" }).waitFor();
  await expect_linux_words(page, "the verified archive");
  await page.waitForTimeout(150);
  await shot(page, "verified");

  await trash_button.click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Move “atlas” to the Trash").waitFor();
  await shot(page, "trash-review");
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await page.getByText("“atlas” is in the Trash. Empty the Trash to get the space back.").waitFor();
  await page.waitForTimeout(150);
  await shot(page, "in-trash");

  // The whole project is in the fixture's Trash, the archive stays.
  const trash = join(fixture.data, "Trash");
  if (existsSync(project)) throw new Error("the project is still in place");
  expect_equal(
    files_under(join(trash, "files", "atlas")).filter((file) => !file.startsWith("node_modules/")).sort(),
    kept,
    "files in the Trash",
  );
  if (!existsSync(join(trash, "files", "atlas", "node_modules", "left", "index.js")))
    throw new Error("node_modules did not go to the Trash with its folder");
  const info = readFileSync(join(trash, "info", "atlas.trashinfo"), "utf8");
  if (!info.includes(`Path=${encodeURI(project)}`)) throw new Error(`trashinfo: ${info}`);
  if (!existsSync(archive_path)) throw new Error("the archive went away");
});
