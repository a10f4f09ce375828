// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { PROJECTS_KEY } from "../../lib/projects_result";
import { create_query_client } from "../../lib/queries";
import { update_settings } from "../../lib/settings";
import { current_removal_request, reset_removal_store } from "../../frame/removal_store";
import { ProjectsView } from "./ProjectsView";
import { REVIEW_WARNING, suggested_paths } from "./rules";
import { sample_projects } from "./sample";

beforeEach(() => {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
  reset_removal_store();
  update_settings({ projectIdleDays: 30, projectRoots: [] });
});
afterEach(() => cleanup());

function show(result = sample_projects()) {
  const client = create_query_client();
  client.setQueryData(PROJECTS_KEY, result);
  const choose = vi.fn();
  render(
    <QueryClientProvider client={client}>
      <ProjectsView onChooseFolders={choose} />
    </QueryClientProvider>,
  );
  return { client, choose, result };
}

test("'Select suggested' selects every suggested folder and the review opens the automated dialog", () => {
  const { result } = show();
  expect(screen.getByText(/^\d+ projects · \d+ build folders · /)).toBeTruthy();
  const suggested = suggested_paths(result.artifacts, 30);
  fireEvent.click(screen.getByRole("button", { name: /Select suggested/ }));
  expect(screen.getByText(new RegExp(`^${suggested.size} items selected`))).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: /Review/ }));
  const request = current_removal_request();
  expect(request?.scope).toBe("automated");
  expect(request?.title).toBe(`Remove ${suggested.size} build folders`);
  expect(new Set(request?.candidates.map((c) => c.path))).toEqual(suggested);
  // Suggestions are never "review" folders, so no warning.
  expect(request?.warning).toBeUndefined();
  expect(REVIEW_WARNING).toContain("hand-made");
});

test("no build folders: the empty state names the folders and leads to the settings", () => {
  update_settings({ projectRoots: ["/Users/robin/Dev"] });
  const { choose } = show({ roots: ["/Users/robin/Dev"], artifacts: [], projectCount: 0, totalBytes: 0 });
  expect(screen.getByText("No build folders found")).toBeTruthy();
  expect(screen.getByText(/^Vantorel looked in (~\/Dev|\/Users\/robin\/Dev) for node_modules, .next, target/)).toBeTruthy();
  expect(screen.getByText("node_modules and build folders of projects you are not working on")).toBeTruthy();
  expect(screen.queryByRole("button", { name: /Select suggested/ })).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Choose project folders" }));
  expect(choose).toHaveBeenCalledTimes(1);
});
