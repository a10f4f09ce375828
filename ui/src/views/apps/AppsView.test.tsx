// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { create_query_client } from "../../lib/queries";
import { AppsView } from "./AppsView";
import { APPS_KEY, RELATED_KEY } from "./queries";
import { apps_sample_result } from "./sample";
import type { AppsList } from "./schemas";
import type { UninstallDeps } from "./uninstall_flow";

beforeEach(() => {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: true,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
  // The virtual list draws the rows that fit its scroller's size, which jsdom leaves at 0.
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 1000 });
});
afterEach(() => {
  cleanup();
  Reflect.deleteProperty(HTMLElement.prototype, "clientHeight");
  Reflect.deleteProperty(HTMLElement.prototype, "clientWidth");
});

function show(uninstalled: string[]) {
  const client = create_query_client();
  const sample = apps_sample_result();
  client.setQueryData([...APPS_KEY], sample);
  for (const app of sample.apps) client.setQueryData([...RELATED_KEY, app.path], { appPath: app.path, items: [], totalBytes: 0 });
  const make_deps = (on_uninstalled: (ids: string[]) => void): UninstallDeps => ({
    uninstall: async (request) => ({
      appPath: request.appPath,
      status: "uninstalled",
      message: null,
      removedWith: "trash",
      removed: [{ path: request.appPath, bytes: 1, method: "trash" }],
      failed: [],
      freedBytes: 0,
      trashedBytes: 1,
    }),
    remove_as_admin: async () => ({ removed: [], failed: [], freedBytes: 0, trashedBytes: 0 }),
    new_job_id: () => "job",
    trash_only: () => false,
    cancel_job: () => undefined,
    read_disk: () => null,
    publish: () => undefined,
    invalidate_system: () => undefined,
    on_uninstalled: (ids) => {
      uninstalled.push(...ids);
      on_uninstalled(ids);
    },
  });
  render(
    <QueryClientProvider client={client}>
      <AppsView make_deps={make_deps} />
    </QueryClientProvider>,
  );
  return { client, sample };
}

test("a selection filtered out of sight stays selected and is what Uninstall hands over; uninstalled rows leave", async () => {
  const uninstalled: string[] = [];
  const { client, sample } = show(uninstalled);
  expect(screen.getByText(`${sample.apps.length} apps · 24.1 GB`)).toBeTruthy();
  // This app's own row and a system app cannot be selected.
  expect(await screen.findByText("This app")).toBeTruthy();
  expect(screen.getByText("Protected")).toBeTruthy();
  expect((screen.getByRole("checkbox", { name: "Select Vantorel" }) as HTMLElement).getAttribute("aria-disabled") ?? "true").toBe("true");

  act(() => {
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Blender" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Select Zoom" }));
  });
  act(() => {
    fireEvent.change(screen.getByPlaceholderText("Filter apps"), { target: { value: "code" } });
  });
  // Only VS Code is shown (by its bundle id); the two others stay selected.
  expect(screen.queryByRole("checkbox", { name: "Select Blender" })).toBeNull();
  expect(screen.getByRole("checkbox", { name: "Select Visual Studio Code" })).toBeTruthy();
  expect(screen.getByText(/2 items selected/)).toBeTruthy();

  act(() => {
    fireEvent.click(screen.getByRole("button", { name: /Uninstall/ }));
  });
  const dialog = await screen.findByRole("dialog");
  expect(within(dialog).getByText("Uninstall 2 apps")).toBeTruthy();
  expect(within(dialog).getAllByRole("region").map((section) => section.getAttribute("aria-label"))).toEqual(["Blender", "Zoom"]);
  act(() => {
    fireEvent.click(within(dialog).getByRole("button", { name: /^Uninstall / }));
  });
  await waitFor(() => expect(within(dialog).getByText("Removal complete")).toBeTruthy());
  expect(uninstalled).toEqual(["/Applications/Blender.app", "/Applications/Zoom.app"]);
  await waitFor(() => {
    const data = client.getQueryData<AppsList>([...APPS_KEY])!;
    expect(data.apps.map((app) => app.name)).not.toContain("Blender");
    expect(data.totalBytes).toBe(sample.totalBytes - 1_280_000_000 - 387_000_000);
  });
  // The selection keeps only listed apps: the bar hides.
  await waitFor(() =>
    expect(document.querySelector('[aria-label="Selection"]')?.getAttribute("aria-hidden")).toBe("true"),
  );
});

test("the unused filter with nothing in it says every app was opened lately", () => {
  const client = create_query_client();
  client.setQueryData([...APPS_KEY], { apps: apps_sample_result().apps.filter((app) => app.isRunning), totalBytes: 1 });
  render(
    <QueryClientProvider client={client}>
      <AppsView />
    </QueryClientProvider>,
  );
  act(() => {
    fireEvent.click(screen.getByRole("button", { name: /Unused/ }));
  });
  expect(screen.getByText("No apps match")).toBeTruthy();
  expect(screen.getByText("Every app here was opened in the last 90 days.")).toBeTruthy();
});
