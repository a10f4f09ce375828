// Runs the space map benchmark: the layout and render figures from the benchmark page, then
// opening a folder through the test host against the space_children round trip alone.
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { make_fixture, open_browser, start_host } from "../e2e/harness.mjs";
import { serve_dist } from "../tests/browser/serve.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const FOLDERS = 5;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(2)} ms`;

const fixture = make_fixture("bench");
let host = null;
let browser = null;
try {
  // Page figures.
  browser = await open_browser(fixture, { width: 1180, height: 760 });
  const server = await serve_dist(join(here, "dist"));
  await browser.page.goto(server.url.replace(/\/$/, "") + "/index.html");
  await browser.page.waitForFunction(() => typeof window.space_map_bench === "function");
  const page_figures = await browser.page.evaluate(() => window.space_map_bench());
  server.close?.();
  console.log("== the largest answer (400 children, previews of 24 for the first 48, a remainder)");
  console.log(`tiles laid out:                 ${page_figures.tiles} (drawn by the map: ${page_figures.map_tiles_drawn})`);
  console.log(`space_map_layout:               ${ms(page_figures.layout_ms)}`);
  console.log(`bare d3 squarified tree map:    ${ms(page_figures.d3_ms)}`);
  console.log(`ratio:                          ${page_figures.layout_ratio.toFixed(2)}x (goal at most 1.5x)`);
  console.log(`map render:                     ${ms(page_figures.map_render_ms)}`);
  console.log(`plain render of as many boxes:  ${ms(page_figures.plain_render_ms)}`);
  console.log(`ratio:                          ${page_figures.render_ratio.toFixed(2)}x (goal at most 2x)`);
  console.log(`  of which script (render and commit): map ${ms(page_figures.map_script_ms)}, plain ${ms(page_figures.plain_script_ms)}`);
  await browser.context.close();

  // Folders of 410 subfolders of 25 subfolders each: the engine's largest answer again.
  for (let f = 0; f < FOLDERS; f++) {
    for (let i = 0; i < 410; i++) {
      for (let j = 0; j < 25; j++) mkdirSync(join(fixture.home, `big${f}`, `d${String(i).padStart(3, "0")}`, `s${j}`), { recursive: true });
    }
  }
  host = await start_host(fixture);
  browser = await open_browser(fixture, { width: 1180, height: 760 });
  const { page } = browser;
  let scan_id = null;
  page.on("response", async (response) => {
    if (!response.url().endsWith("/__vantorel/invoke")) return;
    const request = JSON.parse(response.request().postData() ?? "{}");
    if (request.cmd !== "space_scan") return;
    const settled = await response.json().catch(() => null);
    if (settled?.ok) scan_id = settled.value.scanId;
  });
  await page.goto(`${host.page}#/space`);
  await page.getByRole("button", { name: "Scan Home" }).click();
  await page.getByRole("group", { name: "Map of Home" }).waitFor({ timeout: 120_000 });
  const opens = [];
  const trips = [];
  for (let f = 0; f < FOLDERS; f++) {
    const name = `big${f}`;
    const node_id = Number(await page.locator(`[data-depth='1'][aria-label^='${name},']`).getAttribute("data-tile-id"));
    opens.push(
      await page.evaluate(async (folder) => {
        const tile = document.querySelector(`[data-depth='1'][aria-label^='${folder},']`);
        performance.clearResourceTimings();
        const start = performance.now();
        tile.click();
        // The moment the new folder's tiles are in the document.
        await new Promise((resolve) => {
          const drawn = () => document.querySelector(`[role=group][aria-label='Map of ${folder}'] [data-tile-key]`);
          if (drawn()) return resolve();
          const observer = new MutationObserver(() => {
            if (!drawn()) return;
            observer.disconnect();
            resolve();
          });
          observer.observe(document.body, { childList: true, subtree: true, attributes: true });
        });
        const total = performance.now() - start;
        const request = performance.getEntriesByType("resource").filter((entry) => entry.name.endsWith("/__vantorel/invoke")).at(-1);
        return { total, sent: request ? request.startTime - start : NaN, answered: request ? request.responseEnd - start : NaN };
      }, name),
    );
    trips.push(
      await page.evaluate(async ({ scanId, nodeId }) => {
        const start = performance.now();
        await window.__VANTOREL__.invoke("space_children", { scanId, nodeId, limit: 400 });
        return performance.now() - start;
      }, { scanId: scan_id, nodeId: node_id }),
    );
    await page.getByRole("navigation", { name: "Folder path" }).getByRole("button", { name: "Home" }).click();
    await page.getByRole("group", { name: "Map of Home" }).waitFor();
  }
  console.log(`== opening a folder of 410 subfolders through the test host (median of ${FOLDERS})`);
  console.log(`click to the new tiles:         ${ms(median(opens.map((o) => o.total)))}`);
  console.log(`  request sent after:           ${ms(median(opens.map((o) => o.sent)))}, answered after ${ms(median(opens.map((o) => o.answered)))}`);
  console.log(`space_children round trip:      ${ms(median(trips))}`);
  browser.check_console();
} finally {
  await browser?.context.close().catch(() => undefined);
  host?.stop();
  fixture.remove();
}
