// The page's storage left to root by one run with sudo: the window says at start, on the
// Overview, that the saved settings could not be read and the defaults are in use, and
// Settings says the same.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { check_screens, run_e2e, screenshots } from "./harness.mjs";

const NOBODY = { uid: 65534, gid: 65534 };
const UNREADABLE =
  "Your saved settings could not be read (the folder that keeps them is read-only), so Vantorel is using the defaults. Changes apply only until Vantorel quits.";

await run_e2e("settings-storage", async ({ fixture, start }) => {
  if (process.getuid?.() !== 0) {
    console.log("settings-storage: skipped (needs root to leave a folder to another user)");
    return;
  }
  const storage = join(fixture.data, "vantorel", "localstorage");
  mkdirSync(storage, { recursive: true });
  execFileSync("chown", ["-R", `${NOBODY.uid}:${NOBODY.gid}`, fixture.root]);
  execFileSync("chown", ["0:0", storage]);

  const { host, page } = await start({ user: NOBODY });
  const shot = screenshots("settings-storage");
  await page.goto(`${host.page}#/overview`);
  await page.getByRole("heading", { level: 1, name: "Overview" }).waitFor();
  // Said on the Overview, without opening another view first.
  await page.getByText(UNREADABLE).waitFor();
  await check_screens(page, shot, "overview");

  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("status").filter({ hasText: UNREADABLE }).waitFor();
  await check_screens(page, shot, "settings");
});
