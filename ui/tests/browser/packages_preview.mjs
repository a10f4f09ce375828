// Opens the built page in preview mode on the Packages view's sample answers: the grouped list,
// the kind filter and search, a toolchain version through the shared removal dialog, an
// uninstall with one package that stays, and the manager removal dialog of each plan method.
import { join } from "node:path";
import { expect_equal, run_browser_test } from "./chromium.mjs";

await run_browser_test(
  "packages preview test",
  { viewport: { width: 1180, height: 780 }, artifacts_folder: "packages" },
  async ({ page, server, artifacts }) => {
    page.setDefaultTimeout(10_000);
    await page.goto(`${server.url}#/packages`);
    const list = page.getByRole("group", { name: "Packages" });

    // The list: managers without error first, by size; the partial scan last; the closing line.
    await list.getByRole("checkbox", { name: "Select everything removable from Xcode Simulators" }).waitFor();
    const order = await list.locator("[data-group-id]").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("data-group-id")));
    expect_equal(order[0], "simulators", "largest manager first");
    await page.getByText(/^\d+ items across \d+ tools · /).waitFor();
    await list.getByText("brew cleanup could free 612 MB of old versions and downloads. Junk takes care of it.").waitFor();
    await page.screenshot({ path: join(artifacts, "list.png") });
    // Scrolled, the header of the group at the top stays pinned.
    await list.locator(".overflow-y-auto").evaluate((node) => node.scrollBy(0, 140));
    await list.locator("[data-pinned-header] [data-group-id=rustup]").waitFor();
    await list.locator(".overflow-y-auto").evaluate((node) => node.scrollTo(0, 0));
    await list.locator("[data-pinned-header]").waitFor({ state: "detached" });

    // Kind filter and search.
    await page.getByRole("button", { name: /^Toolchains/ }).click();
    await list.getByRole("checkbox", { name: "Select Node.js 18.20.8" }).waitFor();
    await list.getByRole("checkbox", { name: "Select typescript 5.8.3" }).waitFor({ state: "detached" });
    await page.getByRole("button", { name: /^All/ }).click();
    await page.getByPlaceholder("Name, version or path").fill("~/.nvm");
    await list.getByRole("checkbox", { name: "Select Node.js 16.20.2" }).waitFor();
    expect_equal(await list.locator("[data-group-id]").count(), 1, "groups matching ~/.nvm");
    await page.getByPlaceholder("Name, version or path").fill("zzz-nothing");
    await page.getByText("Nothing matches these filters").waitFor();
    await page.getByPlaceholder("Name, version or path").fill("");

    // An active toolchain cannot be selected; two versions of nvm go through the shared dialog.
    expect_equal(await list.getByRole("checkbox", { name: "Select Node.js 22.15.0" }).isDisabled(), true, "active toolchain");
    await list.getByRole("checkbox", { name: "Select everything removable from nvm" }).click();
    await page.getByText("2 items selected").waitFor();
    await page.getByRole("button", { name: /^Review/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Remove 2 versions").waitFor();
    await dialog.getByRole("button", { name: /^Move to Trash/ }).click();
    await dialog.getByRole("button", { name: "Done" }).click();
    await list.getByRole("checkbox", { name: "Select Node.js 18.20.8" }).waitFor({ state: "detached" });

    // Uninstalling two packages and a folder for the Trash afterwards: httpie stays installed.
    await list.getByRole("checkbox", { name: "Select typescript 5.8.3" }).click();
    await list.getByRole("checkbox", { name: "Select httpie 3.2.4" }).click();
    await list.getByRole("checkbox", { name: "Select cocoapods 1.15.2" }).click();
    await page.getByRole("button", { name: /^Review/ }).click();
    await dialog.getByText("Uninstall 2 packages").waitFor();
    await dialog.getByText("1 version folder goes to the Trash afterwards, in their own review.").waitFor();
    await dialog.getByRole("button", { name: /^Uninstall \d/ }).click();
    await dialog.getByText("Freed right away by 1 uninstall · 1 package stayed installed").waitFor();
    await dialog.getByText("Still installed (exit code 1).").waitFor();
    await page.waitForTimeout(900);
    await page.screenshot({ path: join(artifacts, "uninstall-done.png") });
    await dialog.getByRole("button", { name: "Review 1 folder for the Trash" }).click();
    await dialog.getByText("Remove 1 item").waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // Manager removal: an unavailable plan has nothing to confirm; nvm's plan is ticked and run.
    await page.getByRole("button", { name: "Managers" }).click();
    await dialog.getByText("Package managers").waitFor();
    await dialog.getByRole("button", { name: "Review removal of Homebrew" }).click();
    await dialog.getByText("Use the original installer").waitFor();
    expect_equal(await dialog.getByRole("checkbox").count(), 0, "checkboxes of an unavailable plan");
    expect_equal(await dialog.getByRole("button", { name: /^Move|^Uninstall/ }).count(), 0, "confirm of an unavailable plan");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await list.getByRole("button", { name: "Actions for nvm" }).click();
    await page.getByRole("menuitem", { name: "Remove manager…" }).click();
    await dialog.getByText("Folders going to Trash").waitFor();
    const confirm = dialog.getByRole("button", { name: /^Move .* to Trash$/ });
    expect_equal(await confirm.isDisabled(), true, "confirm before the checkbox");
    await dialog.getByRole("checkbox", { name: "I understand the effect on my tools and projects." }).click();
    await page.screenshot({ path: join(artifacts, "manager-removal.png") });
    await confirm.click();
    await dialog.getByText("Installation removed").waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
    await list.locator("[data-group-id=nvm]").waitFor({ state: "detached" });

    // Package details with installations.
    await list.locator("[data-row-id='homebrew::formula:node']").hover();
    await list.getByRole("button", { name: "More actions for node 23.11.0" }).click();
    await page.getByRole("menuitem", { name: "Package Details" }).click();
    await dialog.getByText("Installed versions").waitFor();
    await dialog.getByText("/opt/homebrew/Cellar/node/22.9.0").waitFor();
    await dialog.getByRole("button", { name: "Done" }).click();
  },
);
