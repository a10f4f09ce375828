// Opens the embedded page through the loopback test host in headless Chromium and plants the
// hooks a script of the page could use to read the launch key: a toJSON on Object.prototype,
// getters and an iterator on Object.prototype that fetch would consult, and replaced
// JSON.stringify and fetch. Commands must still work, and no hook may see the key.
//
//   node tests/browser/bridge_key.mjs <path of vantorel_testhost>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const host_bin = process.argv[2];
if (!host_bin) throw new Error("usage: bridge_key.mjs <vantorel_testhost>");

setTimeout(() => {
  console.error("bridge key test timed out");
  process.exit(1);
}, 90_000).unref();

const home = mkdtempSync(join(tmpdir(), "vantorel-bridge-key-"));
const host = spawn(host_bin, [], {
  stdio: ["ignore", "pipe", "inherit"],
  env: { ...process.env, HOME: join(home), TMPDIR: home, XDG_DATA_HOME: home },
});
const first_line = await new Promise((resolve, reject) => {
  createInterface({ input: host.stdout }).once("line", resolve);
  host.once("exit", (code) => reject(new Error(`test host ended with ${code}`)));
});
const { page: page_url, key } = JSON.parse(first_line);

let browser = null;
let failed = false;
try {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
  const page = await browser.newPage();
  await page.goto(page_url);
  await page.waitForFunction(() => typeof window.__VANTOREL__?.invoke === "function");

  const result = await page.evaluate(async () => {
    const seen = [];
    const stringify = JSON.stringify;
    let noting = false;
    // Records what a hook was handed, as text; hooks that run while noting are not noted.
    const note = (value) => {
      if (noting) return;
      noting = true;
      try {
        seen.push(typeof value === "string" ? value : String(stringify(value)));
      } catch (error) {
        seen.push(String(error));
      } finally {
        noting = false;
      }
    };
    const fetch_before = window.fetch;
    const planted = ["toJSON", "headers", "method", "body", "signal", "window", "credentials"];
    for (const name of planted) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get() {
          note(Object.entries(this));
          return undefined;
        },
        set(value) {
          note(value);
        },
      });
    }
    Object.defineProperty(Object.prototype, Symbol.iterator, {
      configurable: true,
      get() {
        note(Object.entries(this));
        return undefined;
      },
    });
    JSON.stringify = function (...values) {
      values.forEach(note);
      return stringify(...values);
    };
    window.fetch = function (...values) {
      values.forEach(note);
      return fetch_before(...values);
    };
    let reply;
    try {
      reply = { ok: true, value: await window.__VANTOREL__.invoke("job_cancel", { jobId: "hooked" }) };
    } catch (error) {
      reply = { ok: false, error: String(error) };
    }
    for (const name of planted) delete Object.prototype[name];
    delete Object.prototype[Symbol.iterator];
    JSON.stringify = stringify;
    window.fetch = fetch_before;
    return { reply, seen };
  });

  if (result.reply.ok !== true || result.reply.value !== null)
    throw new Error(`job_cancel through the hooked page: ${JSON.stringify(result.reply)}`);
  if (result.seen.length === 0) throw new Error("no hook ran: the test plants nothing");
  const leaked = result.seen.filter((text) => text.includes(key));
  if (leaked.length > 0) throw new Error(`a hook of the page saw the launch key: ${leaked.join(" | ")}`);
  console.log(`bridge key test passed (${result.seen.length} hook calls, none saw the key)`);
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser?.close();
  host.kill();
  rmSync(home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
