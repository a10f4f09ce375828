// Opens the built page in preview mode in headless Chromium, sorts and selects rows of the
// sample list, runs the removal dialog to its end and saves screenshots.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { chromium } from "playwright-core";
import { serve_dist } from "./serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, "..", "..", "dist");
const artifacts = process.env.ARTIFACTS_DIR ?? join(here, "..", "..", "..", "artifacts", "ui");
mkdirSync(artifacts, { recursive: true });

// A hung browser must not hang the test run.
setTimeout(() => {
  console.error("browser test timed out");
  process.exit(1);
}, 120_000).unref();

const server = await serve_dist(dist);
const profile = mkdtempSync(join(tmpdir(), "vantorel-ui-chromium-"));
function expect_equal(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${expected}, got ${actual}`);
}

async function trash_button_text(page) {
  const card = page.getByRole("group", { name: "Trash" });
  await card.getByRole("button", { name: /GB|MB/ }).waitFor();
  return (await card.getByRole("button").first().textContent()).trim();
}

let browser = null;
let failed = false;
try {
  // A persistent context on a fresh profile folder is Chromium's --user-data-dir.
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1100, height: 760 },
    args: [
      "--no-sandbox",
      "--disable-background-networking",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  const page = await browser.newPage();
  const page_errors = [];
  page.on("pageerror", (error) => page_errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") page_errors.push(message.text());
  });
  page.setDefaultTimeout(10_000);
  await page.goto(`${server.url}#/sample`);
  if ((await page.getAttribute("html", "data-shell")) !== "browser") throw new Error("not marked as preview");

  // The sample scan runs with progress, then the list appears, largest first.
  const list = page.getByRole("group", { name: "Sample files" });
  await list.getByRole("checkbox", { name: "Select cache-001" }).waitFor();
  const first_row = async () => list.locator("[data-row-id]").first().getAttribute("data-row-id");
  expect_equal(await first_row(), "/Users/robin/Library/Caches/com.example.Browser/cache-001", "largest first");

  // Sorting: Name ascending, then Size descending again.
  await list.getByRole("button", { name: "Name" }).click();
  expect_equal(await first_row(), "/Users/robin/Library/Developer/Xcode/DerivedData/build-output-005", "name order");
  await list.getByRole("button", { name: "Size" }).click();
  expect_equal(await first_row(), "/Users/robin/Library/Caches/com.example.Browser/cache-001", "size order");

  // Keys on a row's check box: arrows move the focus, Control-A selects every row and back.
  await list.getByRole("checkbox", { name: "Select cache-001" }).focus();
  await page.keyboard.press("ArrowDown");
  // The focus moves on the next frame, once the row is scrolled into view.
  await page
    .waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Select log-002", null, { timeout: 2_000 })
    .catch(() => undefined);
  expect_equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Select log-002", "focus after ArrowDown");
  await page.keyboard.press("Control+a");
  await page.getByText("260 items selected").waitFor();
  await page.keyboard.press("Control+a");
  await page.locator("[aria-label=Selection][aria-hidden=true]").waitFor({ state: "attached" });

  // The row menu acts on its row without selecting it.
  await list.locator("[data-row-id$='cache-001']").hover();
  await list.getByRole("button", { name: "More actions for cache-001" }).click();
  await page.getByRole("menuitem", { name: "Reveal in Finder" }).click();
  await page.getByRole("menuitem", { name: "Reveal in Finder" }).waitFor({ state: "detached" });
  await page.waitForTimeout(100);
  expect_equal(
    await list.getByRole("checkbox", { name: "Select cache-001" }).getAttribute("aria-checked"),
    "false",
    "row selected by its menu",
  );

  // Selecting: two check boxes and one click on a row's label area.
  const trash_before = await trash_button_text(page);
  await list.getByRole("checkbox", { name: "Select cache-001" }).click();
  await list.getByRole("checkbox", { name: "Select log-002" }).click();
  await list.locator("[data-row-id$='download-003.dmg']").getByText("download-003.dmg").click();
  await page.getByText("3 items selected").waitFor();

  // Review, remove, done.
  await page.getByRole("button", { name: /^Review/ }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("Remove sample files").waitFor();
  await dialog.getByText(/^3 files · /).waitFor();
  await dialog.getByRole("region", { name: "Moves to the Trash" }).waitFor();
  await dialog.getByRole("region", { name: "Deleted now" }).waitFor();
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(artifacts, "removal-review.png") });
  await dialog.getByRole("button", { name: /^Remove / }).click();
  await dialog.getByText("Removal complete").waitFor();
  await dialog.getByText("Deleted, free right away").waitFor();
  await dialog.getByText("In the Trash, free once you empty it").waitFor();
  await page.waitForTimeout(1200);
  await page.screenshot({ path: join(artifacts, "removal-done.png") });
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });

  // The removed rows leave the list and the selection; the Trash grew by the trashed file.
  await list.getByRole("checkbox", { name: "Select cache-001" }).waitFor({ state: "detached" });
  await page.locator("[aria-label=Selection][aria-hidden=true]").waitFor({ state: "attached" });
  await page.waitForFunction(
    (before) => {
      const card = document.querySelector("[aria-label=Trash]");
      return card && !card.textContent.includes(before);
    },
    trash_before,
  );
  await page.screenshot({ path: join(artifacts, "removal-flow.png") });
  await page.close();

  // Inside the application: a stand-in native side answers through the injected bridge.
  const app = await browser.newPage();
  app.on("pageerror", (error) => page_errors.push(error.message));
  app.on("console", (message) => {
    if (message.type() === "error") page_errors.push(message.text());
  });
  await app.addInitScript(() => {
    const sent = [];
    let trash = 2_500_000_000;
    const answers = {
      system_overview: () => ({
        disk: { volumeName: "Data", totalBytes: 5e11, freeBytes: 1e11, availableBytes: 1e11, purgeableBytes: 0 },
        home: "/home/t", userName: "t", fullDiskAccess: "granted", macosVersion: "15", appVersion: "1",
      }),
      disk_usage: () => ({ volumeName: "Data", totalBytes: 5e11, freeBytes: 1e11 + (2_500_000_000 - trash), availableBytes: 1e11, purgeableBytes: 0 }),
      trash_summary: () => ({ path: "/home/t/.Trash", bytes: trash, items: trash > 0 ? 3 : 0, readable: true }),
      // The Junk view shows the Trash card under System.
      junk_scan: () => ({
        rules: [
          {
            id: "trash", title: "Trash", description: "Everything you moved to the Trash.", group: "system", risk: "review",
            removal: "delete", kind: "trash", items: [], totalBytes: trash, action: null, note: null,
          },
        ],
        totalBytes: trash,
        unreadable: 0,
      }),
      trash_empty: () => {
        // The item that stayed keeps its 4 KB in the Trash.
        const freed = trash - 4096;
        trash = 4096;
        return { removed: [], failed: [{ path: "/home/t/.Trash/x", kind: "permission-denied", message: "x: Permission denied (os error 13)" }], freedBytes: freed, trashedBytes: 0 };
      },
    };
    window.__sent = sent;
    window.__VANTOREL__ = {
      invoke: (name, args) => {
        sent.push({ name, args });
        const answer = answers[name];
        return answer ? Promise.resolve(answer()) : Promise.reject({ kind: "invalid", message: `unknown command ${name}` });
      },
      listen: () => Promise.resolve(() => undefined),
    };
  });
  await app.goto(`${server.url}#/junk`);
  expect_equal(await app.getAttribute("html", "data-shell"), "desktop", "shell marker");
  await app.getByText("of 500 GB").waitFor();
  const card = app.getByRole("group", { name: "Trash" });
  await card.getByRole("button", { name: "2.5 GB" }).click();
  await card.getByText("Empty the Trash for good?").waitFor();
  await card.getByRole("button", { name: "Empty" }).click();
  await card.getByText("1 item stayed in the Trash").waitFor();
  await card.getByRole("button", { name: "4 KB" }).waitFor();
  const sent = await app.evaluate(() => window.__sent);
  const summary = sent.find((entry) => entry.name === "trash_summary");
  if (!summary || typeof summary.args.jobId !== "string") throw new Error("trash_summary sent without a job id");
  await app.screenshot({ path: join(artifacts, "desktop-trash.png") });
  if (page_errors.length > 0) throw new Error(`page errors: ${page_errors.join("; ")}`);
  console.log("browser test passed");
} catch (error) {
  failed = true;
  console.error("browser test failed:", error);
} finally {
  await browser?.close();
  await server.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
