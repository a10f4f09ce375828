// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { stub_reduced_motion } from "../../frame/reduced_motion_stub";
import { CommandError } from "../../lib/errors";
import { create_query_client } from "../../lib/queries";
import { ManagerRemovalDialog, type ManagerRemovalDeps } from "./ManagerRemovalDialog";
import { row_key, type ListedPackage } from "./rules";
import { packages_sample } from "./sample";
import type { ManagerRemovalPlan, ManagerRemovalResult, UninstallResult } from "./schemas";
import { UninstallDialog } from "./UninstallDialog";

beforeEach(() => {
  stub_reduced_motion();
});
afterEach(cleanup);

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const query_button = (name: string | RegExp) => screen.queryByRole("button", { name });
const CHECK = "I understand the effect on my tools and projects.";

function plan(partial: Partial<ManagerRemovalPlan> = {}): ManagerRemovalPlan {
  return {
    managerId: "nvm",
    name: "nvm",
    method: "trash",
    paths: ["/home/ana/.nvm"],
    bytes: 500_000_000,
    affectedCount: 3,
    command: null,
    owner: null,
    note: "nvm keeps everything in its own folder.",
    guidanceUrl: null,
    fingerprint: '{"paths":["/home/ana/.nvm"]}',
    ...partial,
  };
}

const DONE: ManagerRemovalResult = {
  report: { removed: [{ path: "/home/ana/.nvm", bytes: 500_000_000, method: "trash" }], failed: [], freedBytes: 0, trashedBytes: 500_000_000 },
  completed: true,
  output: "",
};

function show_removal(deps: Partial<ManagerRemovalDeps>, on_result = vi.fn(), on_close = vi.fn()) {
  const full: ManagerRemovalDeps = {
    plan: async () => plan(),
    remove: async () => DONE,
    open_guidance: async () => null,
    ...deps,
  };
  render(
    <QueryClientProvider client={create_query_client()}>
      <ManagerRemovalDialog manager={{ id: "nvm", name: "nvm" }} home="/home/ana" deps={full} onResult={on_result} onClose={on_close} />
    </QueryClientProvider>,
  );
  return { on_result, on_close, deps: full };
}

describe("ManagerRemovalDialog", () => {
  test("an unavailable plan shows no checkbox and no confirm button", async () => {
    const { on_close } = show_removal({
      plan: async () => plan({ method: "unavailable", paths: [], fingerprint: "", guidanceUrl: "https://example.org/x" }),
    });
    await screen.findByText("Use the original installer");
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(query_button(/^Move|^Uninstall/)).toBeNull();
    button("Official uninstall instructions");
    // Outside a removal, Escape closes it.
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(on_close).toHaveBeenCalledTimes(1);
  });

  test("a plan with an empty fingerprint cannot be confirmed", async () => {
    show_removal({ plan: async () => plan({ fingerprint: "" }) });
    fireEvent.click(await screen.findByRole("checkbox", { name: CHECK }));
    expect(button("Move 500 MB to Trash")).toHaveProperty("disabled", true);
  });

  test("a ticked plan is sent with its fingerprint; the result replaces the plan", async () => {
    const remove = vi.fn(async () => DONE);
    const { on_result } = show_removal({ remove });
    screen.getByText("Checking how nvm was installed…");
    const confirm = await screen.findByRole("button", { name: "Move 500 MB to Trash" });
    expect(confirm).toHaveProperty("disabled", true);
    screen.getByText("Folders going to Trash");
    screen.getByText("~/.nvm");
    screen.getByText("500 MB · 3 listed items affected");
    fireEvent.click(screen.getByRole("checkbox", { name: CHECK }));
    fireEvent.click(confirm);
    await screen.findByText("Installation removed");
    expect(remove).toHaveBeenCalledWith(expect.objectContaining({ managerId: "nvm", fingerprint: '{"paths":["/home/ana/.nvm"]}' }));
    expect(on_result).toHaveBeenCalledWith(DONE);
    screen.getByText("500 MB moved to Trash. Space is freed when you empty it.");
    screen.getByText("Packages is scanning again. Other installations or shared data may still be listed.");
    button("Done");
  });

  test("a rejected removal shows its message and unticks the checkbox; Review again asks afresh", async () => {
    const plans = vi.fn(async () => plan());
    show_removal({ plan: plans, remove: async () => Promise.reject(new CommandError("invalid", "The installation changed since it was reviewed.")) });
    const check = await screen.findByRole("checkbox", { name: CHECK });
    fireEvent.click(check);
    fireEvent.click(button("Move 500 MB to Trash"));
    await screen.findByText("The installation changed since it was reviewed.");
    expect(check.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(check);
    expect(button("Move 500 MB to Trash")).toHaveProperty("disabled", true);
    fireEvent.click(button("Review again"));
    await waitFor(() => expect(plans).toHaveBeenCalledTimes(2));
    expect(screen.queryByText("The installation changed since it was reviewed.")).toBeNull();
    expect(screen.getByRole("checkbox", { name: CHECK }).getAttribute("aria-checked")).toBe("false");
  });

  test("cannot be dismissed while removing", async () => {
    let finish: (result: ManagerRemovalResult) => void = () => undefined;
    const { on_close } = show_removal({ remove: () => new Promise((resolve) => (finish = resolve)) });
    fireEvent.click(await screen.findByRole("checkbox", { name: CHECK }));
    fireEvent.click(button("Move 500 MB to Trash"));
    await screen.findByText("Rechecking the installation, then removing it. Keep Vantorel open.");
    button("Removing…");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(button("Cancel"));
    expect(on_close).not.toHaveBeenCalled();
    await act(async () => finish({ ...DONE, completed: false, report: { ...DONE.report, failed: [{ path: "/home/ana/.nvm/x", kind: "io", message: "x: busy" }] } }));
    await screen.findByText("Removal incomplete");
    screen.getByText("Some items remain. Review the errors below and scan again before retrying.");
    screen.getByText("x: busy");
    fireEvent.click(button("Done"));
    expect(on_close).toHaveBeenCalledTimes(1);
  });
});

describe("UninstallDialog", () => {
  const sample = packages_sample();
  const npm = sample.managers.find((m) => m.id === "npm")!;
  const listed = (index: number): ListedPackage => ({ key: row_key("npm", npm.packages[index].id), manager: npm, entry: npm.packages[index] });
  const result = (item: ListedPackage, partial: Partial<UninstallResult> = {}): UninstallResult => ({
    managerId: "npm",
    packageId: item.entry.id,
    command: `npm uninstall --global ${item.entry.name}`,
    exitCode: 0,
    success: true,
    output: "",
    removed: true,
    freedBytes: 1_000_000,
    ...partial,
  });

  function show(uninstall: (item: ListedPackage) => Promise<UninstallResult>, trash_count = 0) {
    const handlers = { removed: vi.fn(), finished: vi.fn(), review_trash: vi.fn(), close: vi.fn() };
    // As the view shows it: the dialog is drawn until it asks to close.
    function Host() {
      const [open, set_open] = useState(true);
      if (!open) return null;
      return (
        <UninstallDialog
          items={[listed(0), listed(1)]}
          trashCount={trash_count}
          home="/Users/robin"
          uninstall={uninstall}
          onRemoved={handlers.removed}
          onFinished={handlers.finished}
          onReviewTrash={handlers.review_trash}
          onClose={() => {
            handlers.close();
            set_open(false);
          }}
        />
      );
    }
    render(<Host />);
    return handlers;
  }

  test("trash entries after uninstalling lead to their own review", async () => {
    const handlers = show(async (item) => result(item), 1);
    screen.getByText("Uninstall 2 packages");
    screen.getByText("1 version folder goes to the Trash afterwards, in their own review.");
    fireEvent.click(button(/^Uninstall \d/));
    await screen.findByText("Freed right away by 2 uninstalls");
    expect(handlers.removed).toHaveBeenCalledTimes(2);
    expect(handlers.finished).toHaveBeenCalledTimes(1);
    fireEvent.click(button("Review 1 folder for the Trash"));
    expect(handlers.review_trash).toHaveBeenCalledTimes(1);
    button("Not now");
  });

  test("a package still listed shows why, with its output open; Done closes", async () => {
    const handlers = show(async (item) =>
      item.entry.name === "vercel" ? result(item, { removed: false, success: false, exitCode: 2, output: "  EBUSY\n" }) : result(item),
    );
    fireEvent.click(button(/^Uninstall \d/));
    await screen.findByText("Still installed (exit code 2).");
    screen.getByText("EBUSY");
    screen.getByText("The command printed nothing.");
    screen.getByText("Still installed");
    screen.getByText("Uninstalled");
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(button("Done"));
    expect(handlers.close).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("cannot be dismissed while running", async () => {
    let finish: (r: UninstallResult) => void = () => undefined;
    const handlers = show((item) => new Promise((resolve) => (finish = (r) => resolve({ ...r, packageId: item.entry.id }))));
    fireEvent.click(button(/^Uninstall \d/));
    await screen.findByRole("button", { name: "Stop after this one" });
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(handlers.close).not.toHaveBeenCalled();
    fireEvent.click(button("Stop after this one"));
    await act(async () => finish(result(listed(0))));
    await screen.findByText("Skipped");
    fireEvent.click(button("Done"));
    expect(handlers.close).toHaveBeenCalledTimes(1);
  });
});
