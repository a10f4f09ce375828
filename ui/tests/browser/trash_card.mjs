// Opens the built page in headless Chromium with a stand-in native side behind the injected
// bridge: the Junk view's Trash card empties the Trash, one item stays, and the card shows
// what is left.
import { join } from "node:path";
import { expect_equal, run_browser_test } from "./chromium.mjs";

await run_browser_test("browser test", { viewport: { width: 1180, height: 760 } }, async ({ page: app, server, artifacts }) => {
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
});
