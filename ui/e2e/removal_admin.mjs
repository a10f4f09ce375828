// The administrator retry end to end: a folder outside the home holds a folder the host's user
// may not move and a file it may. The Space Map maps that folder; removing both moves the file
// to the Trash and offers the password for the folder; the privilege tool (a stand-in that ends
// as a dismissed password prompt does) is asked once, and the summary then shows the folder as
// one that stayed where it was, with the first pass's reason, beside the file's bytes.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect_equal, invoke_log, run_e2e, screenshots, set_dialog_answer } from "./harness.mjs";

const MB = 1_000_000;
// The unprivileged user the host runs as when this test runs as root: root may remove anything.
const NOBODY = { uid: 65534, gid: 65534 };

function write(path, bytes) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, Buffer.alloc(bytes, 0x5a));
}

await run_e2e("removal-admin", async ({ fixture, start }) => {
  const shared = join(fixture.root, "shared");
  const locked = join(shared, "locked");
  const free = join(shared, "notes.bin");
  write(join(locked, "ledger.bin"), 3 * MB);
  write(free, 2 * MB);
  const as_root = process.getuid?.() === 0;
  if (as_root) {
    execFileSync("chown", ["-R", `${NOBODY.uid}:${NOBODY.gid}`, fixture.root]);
    // Readable by the host's user, but only root may move the folder elsewhere.
    execFileSync("chown", ["-R", "0:0", locked]);
    chmodSync(locked, 0o755);
  } else {
    chmodSync(locked, 0o555);
  }

  const { host, page } = await start(as_root ? { user: NOBODY } : {});
  const shot = screenshots("removal-admin");
  const calls = invoke_log(page);
  const sent = (cmd) => calls.filter((call) => call.cmd === cmd);
  try {
    await page.goto(`${host.page}#/space`);
    await page.getByRole("heading", { name: "Map Home" }).waitFor();
    await set_dialog_answer(host, [shared]);
    await page.getByRole("button", { name: "Choose Folder…" }).click();
    await page.getByRole("group", { name: "Map of shared" }).waitFor();

    const contents = page.getByRole("group", { name: "Contents of shared" });
    await contents.getByRole("checkbox", { name: "Select locked" }).click();
    await contents.getByRole("checkbox", { name: "Select notes.bin" }).click();
    await page.getByText("2 items selected").waitFor();
    await page.getByRole("button", { name: /^Review/ }).click();

    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
    // The first pass: the file went to the Trash, the folder needs the password.
    await dialog.getByText(/^1 item belongs to the system or another user\./).waitFor();
    await dialog.getByText(locked, { exact: true }).waitFor();
    await page.waitForTimeout(300);
    await shot(page, "admin-offer");
    await dialog.getByRole("button", { name: "Enter password" }).click();

    // The prompt was dismissed: the summary lists the folder with its first reason.
    await dialog.getByText("Removal complete").waitFor();
    await dialog.getByText("1 item stayed where they were").waitFor();
    await dialog.getByText(`${locked} needs an administrator password`).waitFor();
    await dialog.getByText("In the Trash, free once you empty it").waitFor();
    await page.waitForTimeout(1200);
    await shot(page, "dismissed-prompt");

    expect_equal(sent("files_remove_as_admin").length, 1, "administrator passes");
    expect_equal(
      sent("files_remove_as_admin")[0].args.items,
      [{ path: locked, method: "trash" }],
      "items retried with the password",
    );
    const log = readFileSync(join(fixture.tools, "calls.log"), "utf8").trim().split("\n");
    expect_equal(log.length, 1, "privilege tool runs");
    if (!log[0].startsWith("pkexec ")) throw new Error(`not the privilege tool: ${log[0]}`);
    if (!existsSync(join(locked, "ledger.bin"))) throw new Error("the locked folder was emptied");
    if (existsSync(free)) throw new Error("the file is still there");

    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "detached" });
  } finally {
    // Let the fixture be removed by whoever runs the test.
    if (!as_root) chmodSync(locked, 0o755);
  }
});
