// A Downloads folder the user may not list: the view and its header say it was not read, with
// no filters that could only read 0, and the Overview's row says the same.
import { chmodSync, mkdirSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { check_screens, expect_equal, run_e2e, screenshots } from "./harness.mjs";

const NOBODY = { uid: 65534, gid: 65534 };

await run_e2e("downloads-unread", async ({ fixture, start }) => {
  const downloads = join(fixture.home, "Downloads");
  mkdirSync(downloads, { recursive: true });
  chmodSync(downloads, 0o000);
  // Root reads every folder: the host then runs as an unprivileged user owning the fixture.
  const as_root = process.getuid?.() === 0;
  if (as_root) execFileSync("chown", ["-R", `${NOBODY.uid}:${NOBODY.gid}`, fixture.root]);
  const { host, page } = await start(as_root ? { user: NOBODY } : {});
  const shot = screenshots("downloads-unread");
  await page.goto(`${host.page}#/downloads`);
  await page.getByText("Downloads could not be read").waitFor();
  await page.getByText("~/Downloads · could not be read").waitFor();
  expect_equal(await page.getByRole("group", { name: "Kind" }).count(), 0, "kind filters of an unread Downloads");
  await check_screens(page, shot, "downloads");

  await page.getByRole("navigation", { name: "Sections" }).getByRole("button", { name: "Overview", exact: true }).click();
  await page.getByRole("heading", { level: 1, name: "Overview" }).waitFor();
  expect_equal(await page.getByTestId("found-downloads").textContent(), "Could not be read", "the Overview's Downloads row");
  await check_screens(page, shot, "overview");
  chmodSync(downloads, 0o755);
});
