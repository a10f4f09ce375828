// Projects end to end: a home with an npm project and its lock file, a Cargo project, a .venv
// beside uv.lock, a site whose dist folder needs a look, and a tool outside the code folder.
// Kind and idle filters, "Select suggested", the dialog's warning, removal into the fixture
// Trash, the header's counts after it, and a project folder in the settings narrowing the next
// scan.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { age, allocate, check_screens, expect_equal, expect_linux_words, run_e2e, screenshots, write } from "./harness.mjs";

const MB = 1_000_000;

function build_home(home) {
  const code = join(home, "code");
  // npm with its lock file, idle for half a year; a package's own node_modules inside.
  write(join(code, "webshop", "package.json"), '{ "name": "webshop", "version": "1.0.0" }\n');
  write(join(code, "webshop", "package-lock.json"), '{ "lockfileVersion": 3 }\n');
  write(join(code, "webshop", "src", "index.js"), "export {};\n");
  allocate(join(code, "webshop", "node_modules", "react-dom", "bundle.js"), 40 * MB);
  allocate(join(code, "webshop", "node_modules", "left-pad", "node_modules", "tiny", "index.js"), 2 * MB);
  age(join(code, "webshop"), 180);
  // Cargo, idle for three months.
  write(join(code, "ferris", "Cargo.toml"), '[package]\nname = "ferris" # the crab\nversion = "0.1.0"\n');
  write(join(code, "ferris", "src", "main.rs"), "fn main() {}\n");
  allocate(join(code, "ferris", "target", "debug", "ferris"), 60 * MB);
  age(join(code, "ferris"), 95);
  // A .venv beside uv.lock, worked on this week.
  write(join(code, "analysis", "pyproject.toml"), '[project]\nname = "analysis"\n');
  write(join(code, "analysis", "uv.lock"), "version = 1\n");
  write(join(code, "analysis", ".venv", "pyvenv.cfg"), "home = /usr/bin\nversion = 3.12.1\n");
  allocate(join(code, "analysis", ".venv", "lib", "python3.12", "site-packages", "numpy.so"), 20 * MB);
  age(join(code, "analysis"), 3);
  // A site whose dist may be hand-made: listed for review, never suggested.
  write(join(code, "site", "package.json"), '{ "name": "site" }\n');
  write(join(code, "site", "dist", "index.html"), "<!doctype html>\n");
  allocate(join(code, "site", "dist", "assets", "app.js"), 5 * MB);
  age(join(code, "site"), 300);
  // Outside the code folder, recent.
  write(join(home, "tools", "linter", "package.json"), '{ "name": "linter" }\n');
  allocate(join(home, "tools", "linter", "node_modules", "eslint", "lib.js"), 10 * MB);
}

await run_e2e("projects", async ({ fixture, start }) => {
  const home = fixture.home;
  const code = join(home, "code");
  build_home(home);

  const { host, page } = await start();
  const shot = screenshots("projects");
  const scans = [];
  page.on("request", (request) => {
    if (!request.url().endsWith("/__vantorel/invoke")) return;
    const { cmd, args } = JSON.parse(request.postData() ?? "{}");
    if (cmd === "projects_scan") scans.push(args);
  });
  await page.goto(`${host.page}#/projects`);

  const list = page.getByRole("group", { name: "Build folders" });
  const rows = list.locator("[data-row-id]");
  const shown_paths = async () => (await rows.evaluateAll((all) => all.map((row) => row.getAttribute("data-row-id")))).sort();
  const subtitle = () => page.locator("header h1 + span").textContent();
  const node_modules = join(code, "webshop", "node_modules");
  const target = join(code, "ferris", "target");
  const venv = join(code, "analysis", ".venv");
  const dist = join(code, "site", "dist");
  const linter = join(home, "tools", "linter", "node_modules");

  // The home folder by default: every build folder once, the nested node_modules not apart.
  await list.waitFor();
  expect_equal(await shown_paths(), [venv, target, node_modules, dist, linter].sort(), "build folders of the home folder");
  expect_equal(scans.length, 1, "scans on opening");
  expect_equal(scans[0].options, { roots: [] }, "scan options");
  const header = await subtitle();
  if (!header?.startsWith("5 projects · 5 build folders · ")) throw new Error(`header: ${header}`);
  await list.locator(`[data-row-id="${venv}"]`).getByText("uv sync").waitFor();
  await list.locator(`[data-row-id="${node_modules}"]`).getByText("npm install").waitFor();
  await list.locator(`[data-row-id="${dist}"]`).getByText("Check first").waitFor();
  await expect_linux_words(page, "the projects");
  await page.waitForTimeout(300);
  await shot(page, "all");
  await check_screens(page, shot, "projects");

  // Kind filter: Rust, then Python, then all again.
  const kinds = page.getByRole("group", { name: "Kind" });
  await kinds.getByRole("button", { name: /^Rust/ }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 1);
  expect_equal(await shown_paths(), [target], "Rust");
  await page.waitForTimeout(200);
  await shot(page, "kind-rust");
  await kinds.getByRole("button", { name: /^Python/ }).click();
  await list.locator(`[data-row-id="${venv}"]`).waitFor();
  expect_equal(await shown_paths(), [venv], "Python");
  await kinds.getByRole("button", { name: /^All/ }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 5);

  // Idle for a month or more: the recent projects leave the list.
  const idle = page.getByRole("group", { name: "Last worked on" });
  await idle.getByRole("button", { name: "1 month+" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 3);
  expect_equal(await shown_paths(), [target, node_modules, dist].sort(), "idle a month or more");
  await idle.getByRole("button", { name: "Any time" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 5);

  // Select suggested: the idle safe folders, not the dist folder nor the recent ones.
  await page.getByRole("button", { name: "Select suggested" }).click();
  await page.getByText("2 items selected").waitFor();
  const ticked = async () =>
    (await rows.evaluateAll((all) =>
      all.filter((row) => row.querySelector("[role='checkbox'][aria-checked='true']")).map((row) => row.getAttribute("data-row-id")),
    )).sort();
  expect_equal(await ticked(), [target, node_modules].sort(), "suggested");
  await page.waitForTimeout(250);
  await shot(page, "suggested");

  // Tick the dist folder too: the dialog warns about it.
  await list.locator(`[data-row-id="${dist}"]`).getByRole("checkbox").click();
  await page.getByText("3 items selected").waitFor();
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove 3 build folders").waitFor();
  await dialog
    .getByText("Some build output may be hand-made or committed. Check those folders before you remove them.")
    .waitFor();
  await page.waitForTimeout(250);
  await shot(page, "dialog-warning");
  await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
  await dialog.getByText("Removal complete").waitFor();
  // The freed figure counts up first.
  await page.waitForTimeout(1200);
  await shot(page, "removal-done");
  await dialog.getByRole("button", { name: "Done" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-row-id]").length === 2);
  expect_equal(await shown_paths(), [venv, linter].sort(), "build folders after removal");
  await page.waitForFunction(
    () => document.querySelector("header h1 + span")?.textContent?.startsWith("2 projects · 2 build folders · "),
  );
  await page.waitForTimeout(300);
  await shot(page, "after-removal");

  const trash = join(fixture.data, "Trash");
  for (const path of [node_modules, target, dist]) {
    const name = path.slice(path.lastIndexOf("/") + 1);
    if (existsSync(path)) throw new Error(`${path} is still there`);
    if (!existsSync(join(trash, "files", name))) throw new Error(`${name} is not in the Trash`);
    const info = readFileSync(join(trash, "info", `${name}.trashinfo`), "utf8");
    if (!info.includes(`\nPath=${encodeURI(path)}\n`)) throw new Error(`trashinfo of ${name}: ${info}`);
  }
  // The projects themselves stay.
  for (const file of ["webshop/package.json", "ferris/Cargo.toml", "site/package.json"])
    if (!existsSync(join(code, file))) throw new Error(`${file} went too`);
  expect_equal(scans.length, 1, "scans after removal");

  // The code folder as the one project folder: the next scan looks there only.
  await page.evaluate((roots) => {
    const settings = JSON.parse(localStorage.getItem("vantorel.settings") ?? "{}");
    localStorage.setItem("vantorel.settings", JSON.stringify({ ...settings, projectRoots: roots }));
  }, [code]);
  await page.reload();
  await page.waitForFunction(() => document.querySelector("header h1 + span")?.textContent?.startsWith("1 project · 1 build folder · "));
  expect_equal(scans.length, 2, "scans after choosing the code folder");
  expect_equal(scans[1].options, { roots: [code] }, "narrowed scan options");
  expect_equal(await shown_paths(), [venv], "build folders of the code folder");
  await page.waitForTimeout(300);
  await shot(page, "code-folder-only");
});
