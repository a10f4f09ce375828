// @vitest-environment jsdom
import { WORDS } from "@platform-words";
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { create_query_client } from "../../lib/queries";
import { current_removal_request, close_removal_dialog } from "../../frame/removal_store";
import { BrowsersView } from "./BrowsersView";
import { BROWSERS_KEY } from "./queries";
import { browsers_sample } from "./sample";
import type { BrowsersScan } from "./schemas";

const toasts = vi.hoisted(() => ({ plain: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast: Object.assign(toasts.plain, { error: toasts.error }) }));
const quit = vi.hoisted(() => vi.fn());
vi.mock("./queries", async (original) => ({ ...(await original<typeof import("./queries")>()), quit_browser: quit }));

beforeEach(() => {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
  toasts.plain.mockReset();
  toasts.error.mockReset();
  quit.mockReset();
});
afterEach(() => {
  cleanup();
  close_removal_dialog();
});

function show(result: BrowsersScan) {
  const client = create_query_client();
  client.setQueryData(BROWSERS_KEY, result);
  render(
    <QueryClientProvider client={client}>
      <BrowsersView />
    </QueryClientProvider>,
  );
  return client;
}

describe("BrowsersView", () => {
  test("an unreadable browser alone: 0 caches, a disabled box, the notice and no Select all", () => {
    show({
      browsers: [{ id: "edge", name: "Microsoft Edge", family: "chromium", bundleId: "e", isRunning: false, profiles: [], targets: [], totalBytes: 0, readable: false }],
      totalBytes: 0,
    });
    const card = screen.getByRole("region", { name: "Microsoft Edge" });
    within(card).getByText("0 caches");
    expect(within(card).getByRole("checkbox", { name: "Select every Microsoft Edge cache" }).getAttribute("aria-disabled")).toBe("true");
    within(card).getByText(WORDS.browser_unreadable("Edge"));
    expect(within(card).queryByRole("button", { name: "Open Privacy Settings" }) !== null).toBe(WORDS.privacy_settings);
    expect(screen.queryByRole("button", { name: "Select all" })).toBeNull();
  });

  test("cards, groups, rows named with their group, and the review request with its warning", () => {
    show(browsers_sample());
    screen.getByText("Passwords, history, cookies and bookmarks stay as they are.");
    const chrome = screen.getByRole("region", { name: "Google Chrome" });
    within(chrome).getByText("Running");
    within(chrome).getByText("2 profiles · 7 caches");
    expect(within(chrome).getAllByRole("heading", { level: 3 }).map((h) => h.textContent)).toEqual(["Robin", "Work", "All profiles"]);
    const safari = screen.getByRole("region", { name: "Safari" });
    expect(within(safari).queryAllByRole("heading", { level: 3 })).toEqual([]);
    within(safari).getByRole("checkbox", { name: "Select Page cache, Safari" });

    fireEvent.click(within(chrome).getByRole("checkbox", { name: "Select Page cache, Chrome Work" }));
    fireEvent.click(within(safari).getByRole("checkbox", { name: "Select Page cache, Safari" }));
    fireEvent.click(screen.getByRole("button", { name: "Review" }));
    const request = current_removal_request();
    expect(request?.title).toBe("Clear 2 browser caches");
    expect(request?.warning).toBe("Quit Chrome first for a complete clean. Open apps keep some cache files in use.");
    expect(request?.candidates.map((c) => c.name)).toEqual(["Chrome · Page cache", "Safari · Page cache", "Safari · Page cache"]);
    // Two caches of three folders: two items, as the selection bar counts them.
    screen.getByText(/^2 items selected/);
    expect(request?.itemCount).toBe(2);
  });

  test("a quit answer that is still running keeps the badge and says so", async () => {
    quit.mockResolvedValue({ browserId: "chrome", isRunning: true });
    show(browsers_sample());
    const chrome = screen.getByRole("region", { name: "Google Chrome" });
    await act(async () => fireEvent.click(within(chrome).getByRole("button", { name: "Quit Chrome" })));
    expect(quit).toHaveBeenCalledWith("chrome");
    within(chrome).getByText("Running");
    expect(toasts.plain).toHaveBeenCalledWith("Chrome is still open", { description: "It may be asking you to confirm. Quit it there, then clean." });
  });

  test("a quit that goes clears the badge; a refused one shows its message", async () => {
    quit.mockResolvedValueOnce({ browserId: "chrome", isRunning: false });
    show(browsers_sample());
    const chrome = screen.getByRole("region", { name: "Google Chrome" });
    await act(async () => fireEvent.click(within(chrome).getByRole("button", { name: "Quit Chrome" })));
    expect(within(chrome).queryByText("Running")).toBeNull();
    expect(within(chrome).queryByRole("button", { name: "Quit Chrome" })).toBeNull();
    expect(toasts.plain).not.toHaveBeenCalled();

    cleanup();
    const refused = "macOS did not let Vantorel ask Google Chrome to quit. Allow it in System Settings › Privacy & Security › Automation.";
    quit.mockRejectedValueOnce(new Error(refused));
    show(browsers_sample());
    const again = screen.getByRole("region", { name: "Google Chrome" });
    await act(async () => fireEvent.click(within(again).getByRole("button", { name: "Quit Chrome" })));
    expect(toasts.error).toHaveBeenCalledWith(refused);
    within(again).getByRole("button", { name: "Quit Chrome" });
  });
});
