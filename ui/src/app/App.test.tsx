// @vitest-environment jsdom
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { stub_reduced_motion } from "../frame/reduced_motion_stub";
import { create_query_client } from "../lib/queries";
import { App } from "./App";

// The views these tests open load on demand. Their modules are transformed once here, under
// the suite's own time limit, so that the first test to show one does not spend its find
// query's wait on the transform of the whole view on a busy machine.
beforeAll(async () => {
  await Promise.all([import("../views/junk/JunkView"), import("./SettingsView"), import("../frame/controls")]);
}, 300_000);

let client: QueryClient;
beforeEach(() => {
  stub_reduced_motion();
  client = create_query_client();
});
afterEach(() => {
  cleanup();
  window.location.hash = "";
});

function show(hash: string) {
  window.location.hash = hash;
  return render(
    <QueryClientProvider client={client}>
      <App />
    </QueryClientProvider>,
  );
}

describe("the shown view and the sidebar's current mark", () => {
  test.each([
    ["#/junk", "Junk"],
    ["#junk", "Junk"],
    ["#/unknown", "Overview"],
    ["", "Overview"],
    ["#/", "Overview"],
    ["#/settings", "Settings"],
  ])("%j shows %s", async (hash, title) => {
    show(hash);
    expect(await screen.findByRole("heading", { level: 1, name: title })).toBeTruthy();
    const nav = screen.getByRole("navigation", { name: "Sections" });
    const current = nav.querySelector("[aria-current=page]");
    expect(current?.textContent).toContain(title);
  });

  test("a sidebar button switches the view", async () => {
    show("#/");
    await screen.findByRole("heading", { level: 1, name: "Overview" });
    const nav = screen.getByRole("navigation", { name: "Sections" });
    fireEvent.click([...nav.querySelectorAll("button")].find((button) => button.textContent === "Junk")!);
    await waitFor(() => expect(window.location.hash).toBe("#/junk"));
    expect(await screen.findByRole("heading", { level: 1, name: "Junk" })).toBeTruthy();
  });
});

describe("the Overview", () => {
  test("areas that have not run read Not scanned; the space map reads On demand", async () => {
    show("#/overview");
    await screen.findByRole("heading", { level: 1, name: "Overview" });
    expect(screen.getByTestId("found-caches").textContent).toBe("Not scanned");
    expect(screen.getByTestId("found-space").textContent).toBe("On demand");
    expect(screen.getByTestId("found-docker").textContent).toBe("");
  });

  test("a cached result shows in its row, the sidebar and the disk line", async () => {
    client.setQueryData(["downloads"], {
      items: [{ path: "/Users/robin/Downloads/big.dmg", bytes: 5_000_000_000 }],
      systemInstallers: [],
      totalBytes: 5_000_000_000,
    });
    show("#/");
    const line = await screen.findByTestId("disk-line");
    expect(line.textContent).toMatch(/ · 5 GB can be cleared$/);
    expect(screen.getByTestId("found-downloads").textContent).toBe("5 GB1 item");
    const nav = screen.getByRole("navigation", { name: "Sections" });
    expect([...nav.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Downloads"))?.textContent).toBe("Downloads5 GB");
  });

  test("Scan everything pressed twice runs each scan once", { timeout: 150_000 }, async () => {
    show("#/overview");
    const button = await screen.findByRole("button", { name: /Scan everything/ });
    act(() => {
      fireEvent.click(button);
      fireEvent.click(button);
    });
    expect((await screen.findByRole("button", { name: /Scanning/ })).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /Scanning/ }));
    await screen.findByRole("button", { name: /Scan everything/ }, { timeout: 120_000 });
    for (const key of ["caches", "junk", "packages", "stale", "projects"]) {
      const state = client.getQueryState([key]);
      expect(state!.dataUpdateCount + state!.errorUpdateCount, key).toBe(1);
    }
    // The Overview watches the space map's cache but never starts its scan.
    expect(client.getQueryState(["space", "~"])?.dataUpdateCount ?? 0).toBe(0);
    expect(client.getQueryState(["space", "~"])?.errorUpdateCount ?? 0).toBe(0);
    expect(client.getQueryState(["docker"])).toBeUndefined();
  });
});

// Last in this file: the settings' storage state lasts for the page load.
test("settings that could not be read are told in Settings and by a toast", async () => {
  vi.stubGlobal("localStorage", {
    getItem: () => {
      throw new Error("the data folder is read-only");
    },
    setItem: () => undefined,
  });
  const { read_settings } = await import("../lib/settings");
  read_settings();
  show("#/settings");
  const notice = "Your saved settings could not be read, so Vantorel is using the defaults. Changes apply only until Vantorel quits.";
  expect(await screen.findByRole("status", {}, { timeout: 20_000 })).toHaveProperty("textContent", notice);
  await waitFor(() => expect(screen.getAllByText(notice).length).toBe(2), { timeout: 20_000 });
  vi.unstubAllGlobals();
});
