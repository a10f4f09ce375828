// The frame every browser test of the built page shares: the page served from dist on the
// loopback address, headless Chromium on a fresh profile, page errors and console errors
// collected, and a watchdog so a hung browser cannot hang the run. `body` gets the page, the
// server and the artifacts folder; any error it throws, or any page error, fails the test.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve_dist } from "./serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));

export function expect_equal(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${expected}, got ${actual}`);
}

// Runs `body` and exits the process: 0 when it passed, 1 when it failed. `name` starts every
// line the test prints ("<name> passed"); `artifacts_folder` is a subfolder of the UI artifacts.
export async function run_browser_test(name, { viewport, artifacts_folder = "" }, body) {
  const artifacts = join(process.env.ARTIFACTS_DIR ?? join(here, "..", "..", "..", "artifacts", "ui"), artifacts_folder);
  mkdirSync(artifacts, { recursive: true });
  setTimeout(() => {
    console.error(`${name} timed out`);
    process.exit(1);
  }, 120_000).unref();

  const server = await serve_dist(join(here, "..", "..", "dist"));
  const profile = mkdtempSync(join(tmpdir(), "vantorel-ui-chromium-"));
  let browser = null;
  let failed = false;
  try {
    // A persistent context on a fresh profile folder is Chromium's --user-data-dir.
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
      headless: true,
      viewport,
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
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    page.on("console", (message) => {
      if (message.type() === "error") errors.push(message.text());
    });
    await body({ page, server, artifacts });
    if (errors.length > 0) throw new Error(`page errors: ${errors.join("; ")}`);
    console.log(`${name} passed`);
  } catch (error) {
    failed = true;
    console.error(`${name} failed:`, error);
  } finally {
    await browser?.close();
    await server.close();
    rmSync(profile, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}
