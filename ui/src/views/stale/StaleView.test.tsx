// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { create_query_client } from "../../lib/queries";
import { get_settings, update_settings } from "../../lib/settings";
import { STALE_KEY } from "./queries";
import { stale_sample_result } from "./sample";
import { StaleView } from "./StaleView";

beforeEach(() => {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
  update_settings({ staleMonths: 6 });
});
afterEach(() => cleanup());

function show() {
  const client = create_query_client();
  client.setQueryData([...STALE_KEY], stale_sample_result(6));
  render(
    <QueryClientProvider client={client}>
      <StaleView />
    </QueryClientProvider>,
  );
  return client;
}

test("switching months shows the other group without scanning again", () => {
  const client = show();
  const before = client.getQueryState([...STALE_KEY])?.dataUpdatedAt;
  expect(screen.getByText(/untouched for 6 months ·/)).toBeTruthy();
  act(() => {
    fireEvent.click(screen.getByRole("button", { name: /2 years/ }));
  });
  expect(get_settings().staleMonths).toBe(24);
  expect(screen.getByText(/untouched for 2 years ·/)).toBeTruthy();
  const state = client.getQueryState([...STALE_KEY]);
  expect(state?.fetchStatus).toBe("idle");
  expect(state?.dataUpdatedAt).toBe(before);
});

test("a filter that hides every folder says so", () => {
  show();
  act(() => {
    fireEvent.change(screen.getByPlaceholderText("Filter folders"), { target: { value: "no such folder" } });
  });
  expect(screen.getByText("Nothing matches this filter")).toBeTruthy();
  expect(screen.getByText("Try another name or part of a path.")).toBeTruthy();
});

test("an empty group names its span", () => {
  const client = create_query_client();
  const empty = stale_sample_result(6);
  client.setQueryData([...STALE_KEY], { ...empty, groups: empty.groups.map((g) => ({ ...g, folders: [], totalBytes: 0 })) });
  update_settings({ staleMonths: 12 });
  render(
    <QueryClientProvider client={client}>
      <StaleView />
    </QueryClientProvider>,
  );
  expect(screen.getByText("No folder has gone untouched for a year")).toBeTruthy();
  expect(screen.getByText("0 folders untouched for a year · Zero KB")).toBeTruthy();
});
