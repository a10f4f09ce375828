// Packages end to end on the package managers' whole fixture home (real npm, pnpm, Yarn, Bun,
// pipx, pip, Cargo, RubyGems, Go and Deno installs; stand-ins for brew, uv, rustup and the
// macOS programs; nvm, pyenv and asdf trees), laid out by build/core/whole_home_fixture. Scans;
// shows the managers with their sizes, Homebrew's cleanup row and "Open Junk"; filters by kind
// and searches; uninstalls the npm package through the dialog with the real npm; moves the nvm
// version not in use to the fixture Trash; shows Homebrew's plan with nothing to confirm and a
// formula's installed versions; removes nvm as a whole by its plan.
import { spawn } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { check_screens, expect_equal, expect_linux_words, repo_root, run_e2e, screenshots } from "./harness.mjs";

function expect_gone(path) {
  if (existsSync(path)) throw new Error(`${path} is still there`);
}

/** Starts the fixture program; resolves with what it laid out once the home is ready. The home
 *  lives until `release()` (or the end of this process) closes the program's input. */
async function whole_home() {
  const build = process.env.VANTOREL_BUILD_DIR ?? join(repo_root, "build");
  const child = spawn(join(build, "core", "whole_home_fixture"), [], { stdio: ["pipe", "pipe", "inherit"] });
  const layout = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    // Anything else it prints (a failed install) goes to the log; the layout is the JSON line.
    lines.on("line", (line) => {
      if (line.startsWith('{"')) resolve(JSON.parse(line));
      else console.log(`whole_home_fixture: ${line}`);
    });
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`whole_home_fixture ended with ${code}`)));
  });
  return { ...layout, release: () => child.stdin.end() };
}

await run_e2e(
  "packages",
  async ({ fixture, start }) => {
    const layout = await whole_home();
    try {
      // The host runs in the whole home's machine: its home, folders, tool path and stand-ins.
      // Folders the whole home leaves to their defaults are left unset here too.
      for (const name of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"]) delete fixture.env[name];
      Object.assign(fixture.env, layout.env);
      const nvm = join(layout.home, ".nvm");
      const old_node = join(nvm, "versions", "node", "v18.19.0");
      const npm_package = join(layout.home, ".npm-global", "lib", "node_modules", "hello-tool");
      const trash = join(layout.env.XDG_DATA_HOME ?? join(layout.home, ".local", "share"), "Trash");
      if (!existsSync(npm_package)) throw new Error(`the fixture has no npm package at ${npm_package}`);

      const { host, page } = await start();
      const shot = screenshots("packages");
      const calls = [];
      page.on("request", (request) => {
        if (!request.url().endsWith("/__vantorel/invoke")) return;
        const { cmd, args } = JSON.parse(request.postData() ?? "{}");
        calls.push({ cmd, args });
      });
      const sent = (cmd) => calls.filter((call) => call.cmd === cmd);

      await page.goto(`${host.page}#/packages`);
      await page.getByRole("heading", { level: 1, name: "Packages" }).waitFor();
      const list = page.getByRole("group", { name: "Packages" });
      const dialog = page.getByRole("dialog");
      const group = (id) => list.locator(`[data-group-id="${id}"]`);

      // The scan: the fixture's managers with their sizes; Homebrew's cleanup row.
      await page.getByText(/^\d+ items across \d+ tools · /).waitFor({ timeout: 120_000 });
      await shot(page, "list");
      await check_screens(page, shot, "packages");
      const search = page.getByPlaceholder("Name, version or path");
      // The list draws the rows in view: a manager's name as the search shows its group alone.
      for (const [id, name] of [["npm", "npm"], ["pnpm", "pnpm"], ["yarn", "Yarn"], ["nvm", "nvm"], ["pipx", "pipx"], ["cargo", "Cargo"], ["gem", "RubyGems"], ["rustup", "rustup"], ["pyenv", "pyenv"], ["homebrew", "Homebrew"]]) {
        await search.fill(name);
        const text = await group(id).textContent({ timeout: 5_000 });
        if (!/\d+(\.\d+)? (KB|MB|GB)/.test(text ?? "")) throw new Error(`${name} shows no size: ${text}`);
      }
      await shot(page, "homebrew");
      await list.getByText("brew cleanup could free 4 KB of old versions and downloads. Junk takes care of it.").waitFor();
      expect_equal(sent("packages_scan").length, 1, "scans on opening");

      // "Open Junk" goes to the Junk view; back again, the cached inventory shows at once,
      // unfiltered.
      await list.getByRole("button", { name: "Open Junk" }).click();
      await page.getByRole("heading", { level: 1, name: "Junk" }).waitFor();
      await page.goBack();
      await page.getByText(/^\d+ items across \d+ tools · /).waitFor();
      expect_equal(await search.inputValue(), "", "search after coming back");
      expect_equal(sent("packages_scan").length, 1, "no second scan on coming back");

      // Kind filter and search.
      await page.getByRole("button", { name: /^Toolchains/ }).click();
      await list.locator('[data-group-id]').first().waitFor();
      await group("npm").waitFor({ state: "detached" });
      await search.fill("rustup");
      await group("rustup").waitFor();
      await page.getByRole("button", { name: /^All/ }).click();
      // "~/.nvm" looks at paths only: nvm's folder, not npm's packages named after it.
      await search.fill("~/.nvm");
      await group("nvm").waitFor();
      expect_equal(await list.locator("[data-group-id]").evaluateAll((nodes) => nodes.map((n) => n.getAttribute("data-group-id"))), ["nvm"], "groups under ~/.nvm");

      // The npm package, uninstalled by the real npm through the dialog.
      await page.getByText(/^Cleared .* since launch$/).waitFor({ state: "detached" });
      await search.fill("hello-tool");
      await group("npm").waitFor();
      await list.locator('[data-row-id="npm::hello-tool"] [role=checkbox]').click();
      await page.getByRole("button", { name: /^Review/ }).click();
      await dialog.getByText("Uninstall 1 package").waitFor();
      await dialog.getByRole("button", { name: /^Uninstall \d/ }).click();
      await dialog.getByText("Freed right away by 1 uninstall").waitFor({ timeout: 60_000 });
      await dialog.getByText("Uninstalled", { exact: true }).waitFor();
      await page.waitForTimeout(900);
      await shot(page, "uninstall-done");
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });
      expect_gone(npm_package);
      await list.locator('[data-row-id="npm::hello-tool"]').waitFor({ state: "detached" });
      await page.getByText(/^Cleared .* since launch$/).waitFor();
      expect_equal(
        sent("packages_uninstall").map((call) => call.args.request),
        [{ managerId: "npm", packageId: "hello-tool" }],
        "uninstalls sent",
      );

      // The nvm version not in use goes to the fixture's Trash through the shared dialog.
      await search.fill("~/.nvm");
      const old_row = list.locator('[data-row-id^="nvm::"]').filter({ hasText: "18.19.0" }).first();
      await old_row.locator("[role=checkbox]").click();
      await page.getByRole("button", { name: /^Review/ }).click();
      await dialog.getByText("Remove 1 version").waitFor();
      await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });
      expect_gone(old_node);
      const trashed = readdirSync(join(trash, "files"));
      if (!trashed.some((name) => name.startsWith("v18.19.0"))) throw new Error(`not in the Trash: ${trashed}`);
      const info = readdirSync(join(trash, "info")).find((name) => name.startsWith("v18.19.0"));
      if (!info || !readFileSync(join(trash, "info", info), "utf8").includes(`Path=${encodeURI(old_node)}`)) {
        throw new Error(`no trashinfo for ${old_node}`);
      }

      // Package details with installations.
      await search.fill("wget");
      await list.locator('[data-row-id="homebrew::formula:wget"]').hover();
      await list.locator('[data-row-id="homebrew::formula:wget"]').getByRole("button", { name: /^More actions for / }).click();
      await page.getByRole("menuitem", { name: "Package Details" }).click();
      await dialog.getByText("Installed versions").waitFor();
      await dialog.getByText(join(layout.brewPrefix, "Cellar", "wget", "1.24")).waitFor();
      await dialog.getByRole("button", { name: "Show in Folder" }).first().waitFor();
      await expect_linux_words(page, "the package details");
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });

      // Homebrew's plan: nothing to tick, nothing to confirm.
      await search.fill("Homebrew");
      await group("homebrew").getByRole("button", { name: "Actions for Homebrew" }).click();
      await page.getByRole("menuitem", { name: "Remove manager…" }).click();
      await dialog.getByText("Use the original installer").waitFor({ timeout: 90_000 });
      expect_equal(await dialog.getByRole("checkbox").count(), 0, "checkboxes of Homebrew's plan");
      expect_equal(await dialog.getByRole("button", { name: /^Move|^Uninstall/ }).count(), 0, "confirm of Homebrew's plan");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });

      // nvm's plan, ticked and confirmed: its folder goes to the Trash, then a rescan.
      await search.fill("~/.nvm");
      await group("nvm").getByRole("button", { name: "Actions for nvm" }).click();
      await page.getByRole("menuitem", { name: "Remove manager…" }).click();
      await dialog.getByText("Folders going to Trash").waitFor({ timeout: 90_000 });
      await dialog.getByText("~/.nvm", { exact: true }).waitFor();
      const confirm = dialog.getByRole("button", { name: /^Move .* to Trash$/ });
      expect_equal(await confirm.isDisabled(), true, "confirm before ticking");
      await dialog.getByRole("checkbox", { name: "I understand the effect on my tools and projects." }).click();
      await shot(page, "manager-removal");
      const scans_before = sent("packages_scan").length;
      await confirm.click();
      await dialog.getByText("Installation removed").waitFor({ timeout: 90_000 });
      await dialog.getByText(/ moved to Trash\. Space is freed when you empty it\.$/).waitFor();
      await shot(page, "manager-removed");
      expect_gone(nvm);
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });
      await group("nvm").waitFor({ state: "detached", timeout: 90_000 });
      if (sent("packages_scan").length <= scans_before) throw new Error("no rescan after the manager removal");
      expect_equal(
        sent("packages_remove_manager").map((call) => call.args.request.managerId),
        ["nvm"],
        "manager removals sent",
      );
    } finally {
      layout.release();
    }
  },
  { timeout_ms: 900_000 },
);
