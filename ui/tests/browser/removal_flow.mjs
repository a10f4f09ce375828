// Opens the built page in preview mode in headless Chromium and checks the page renders.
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

const server = await serve_dist(dist);
const profile = mkdtempSync(join(tmpdir(), "vantorel-ui-chromium-"));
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
  page.setDefaultTimeout(10_000);
  await page.goto(server.url);
  await page.getByText("Vantorel").waitFor();
  await page.screenshot({ path: join(artifacts, "removal-flow.png") });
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
