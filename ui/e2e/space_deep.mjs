// Going down a deep chain one folder at a time keeps the page's memory bounded: the folders
// left behind are not kept, whatever their size, and the path bar still goes up. The chain's
// depth, its names' length and the steps taken can be raised for a measurement
// (VANTOREL_E2E_DEEP_DEPTH, _NAME, _STEPS); the figures are printed.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { check_screens, run_e2e, screenshots } from "./harness.mjs";

const DEPTH = Number(process.env.VANTOREL_E2E_DEEP_DEPTH ?? 400);
const NAME = Number(process.env.VANTOREL_E2E_DEEP_NAME ?? 60);
const STEPS = Number(process.env.VANTOREL_E2E_DEEP_STEPS ?? DEPTH - 1);

/** A chain of `depth` folders under `root`, made one level at a time from inside the last one,
 *  since its paths grow past the system's limit. */
function make_chain(root, depth) {
  mkdirSync(root, { recursive: true });
  const back = process.cwd();
  process.chdir(root);
  for (let level = 1; level <= depth; level++) {
    const name = `${String(level).padStart(6, "0")}-${"d".repeat(Math.max(0, NAME - 7))}`;
    mkdirSync(name);
    process.chdir(name);
  }
  process.chdir(back);
}

/** The JS heap in use after a full collection, in bytes. */
async function heap_used(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize;
}

await run_e2e("space-deep", async ({ fixture, start }) => {
  const chain = join(fixture.home, "chain");
  make_chain(chain, DEPTH);
  try {
    const { host, page } = await start();
    const shot = screenshots("space-deep");
    const cdp = await page.context().newCDPSession(page);
    let last_reply = 0;
    page.on("response", async (response) => {
      if (!response.url().endsWith("/__vantorel/invoke")) return;
      if (!(response.request().postData() ?? "").includes('"space_children"')) return;
      last_reply = Math.max(last_reply, (await response.body().catch(() => Buffer.alloc(0))).length);
    });
    await page.goto(`${host.page}#/space`);
    await page.getByRole("button", { name: "Scan Home" }).click();
    await page.getByRole("group", { name: "Map of Home" }).waitFor();
    await page.getByRole("group", { name: "Map of Home" }).locator("button[data-depth='1']").first().dispatchEvent("click");
    await page.getByRole("group", { name: "Map of chain" }).waitFor();
    const before = await heap_used(cdp);

    // Each step opens the one folder inside the shown one and waits until it is drawn; the
    // heap is printed after every block of steps.
    const took = Date.now();
    const mb = (bytes) => (bytes / 1e6).toFixed(1);
    for (let done = 0; done < STEPS; ) {
      const block = Math.min(1_000, STEPS - done);
      await page.evaluate(async (steps) => {
        const shown = () => document.querySelector('[role="group"][aria-label^="Map of "]');
        for (let step = 0; step < steps; step++) {
          const name = shown().getAttribute("aria-label");
          shown().querySelector("button[data-depth='1']").click();
          await new Promise((resolve) => {
            const check = () => {
              const group = shown();
              if (group && group.getAttribute("aria-label") !== name && group.querySelector("button[data-depth='1']")) resolve();
              else requestAnimationFrame(check);
            };
            check();
          });
        }
      }, block);
      done += block;
      if (STEPS > 1_000)
        console.log(`space-deep: depth ${done + 1}: JS heap ${mb(await heap_used(cdp))} MB after ${((Date.now() - took) / 1000).toFixed(0)} s`);
    }
    const seconds = (Date.now() - took) / 1000;
    const after = await heap_used(cdp);
    console.log(
      `space-deep: ${STEPS} steps down a ${DEPTH}-deep chain (names of ${NAME}) in ${seconds.toFixed(1)} s; ` +
        `JS heap ${mb(before)} MB -> ${mb(after)} MB; largest folder reply ${mb(last_reply)} MB`,
    );
    await check_screens(page, shot, "deep");
    // What stays is a few replies' worth, not one per folder passed.
    const grown = after - before;
    if (grown > 40 * last_reply) throw new Error(`the heap grew by ${mb(grown)} MB, more than 40 replies of ${mb(last_reply)} MB`);

    // The way up still works from the bottom: the path bar's last step but one.
    const bar = page.getByRole("navigation", { name: "Folder path" });
    const buttons = bar.getByRole("button");
    const count = await buttons.count();
    const parent = (await buttons.nth(count - 2).textContent()).trim();
    await buttons.nth(count - 2).click();
    await page.getByRole("group", { name: `Map of ${parent}` }).waitFor();
  } finally {
    // Paths past the system's limit: rm walks them where a recursive removal by path cannot.
    execFileSync("rm", ["-rf", chain]);
  }
}, { timeout_ms: Math.max(600_000, STEPS * 1_000) });
