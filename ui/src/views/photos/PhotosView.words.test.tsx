// @vitest-environment jsdom
// The Photos view with each system's words: where Photos runs, its three ways; where it does
// not, only the move to the Trash, with steps that say where the photos stay.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { PlatformWords } from "../../lib/platform_words";
import { WORDS as LINUX } from "../../lib/platform_words.linux";
import { WORDS as MACOS } from "../../lib/platform_words.macos";
import { photos_sample_result } from "./sample";
import type { PhotosAnalysis } from "./schemas";

/** The view drawn with `words`, modules loaded afresh so every one of them reads that table. */
async function draw(words: PlatformWords, analysis: PhotosAnalysis) {
  vi.resetModules();
  vi.doMock("@platform-words", () => ({ WORDS: words }));
  const { createElement } = await import("react");
  const { render, cleanup } = await import("@testing-library/react");
  const { QueryClientProvider } = await import("@tanstack/react-query");
  const { create_query_client } = await import("../../lib/queries");
  const { PhotosView } = await import("./PhotosView");
  const { PHOTOS_KEY } = await import("./queries");
  const client = create_query_client();
  client.setQueryData([...PHOTOS_KEY], analysis);
  render(createElement(QueryClientProvider, { client }, createElement(PhotosView, { onOpenArchive: () => undefined })));
  const text = (selector: string) => [...document.querySelectorAll(selector)].map((node) => node.textContent);
  const shown = {
    ways: text("ol.gap-3 > li h3"),
    steps: text("[data-step] > div > div:first-child"),
    step_d: text('[data-step="d"] p').join(""),
    figures: text("div.grid > div > div.text-secondary"),
    buttons: [...document.querySelectorAll("button")].map((button) => button.textContent?.trim()),
    all: document.body.textContent ?? "",
  };
  cleanup();
  return shown;
}

beforeEach(() => {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
});
afterEach(() => {
  vi.doUnmock("@platform-words");
  vi.unstubAllGlobals();
});

const HEALTHY = { ...photos_sample_result("healthy"), photosRunning: false };

describe("a library with every original in iCloud", () => {
  test("where Photos runs: three ways, each done in Photos, with its settings path", async () => {
    const shown = await draw(MACOS, HEALTHY);
    expect(shown.ways).toStrictEqual(["Turn on Optimize Mac Storage", "Rebuild a slim library", "Empty Recently Deleted"]);
    expect(shown.figures).toStrictEqual(["In iCloud and on this Mac", "Only on this Mac", "Recently Deleted"]);
    expect(shown.step_d).toBe(
      "Photos asks which library to use: choose Create New. Then turn on iCloud Photos with Optimize Mac Storage in Photos › Settings › iCloud, so only small versions download.",
    );
    expect(shown.all).toContain("Photos › Settings › iCloud › Optimize Mac Storage");
    expect(shown.all).toContain("Photos › Recently Deleted › Delete All");
    // In the header, in the first way, in step d and in the last way.
    expect(shown.buttons.filter((label) => label === "Open Photos")).toHaveLength(4);
  });

  test("where no Photos runs: only the move, and the steps say the photos stay in iCloud", async () => {
    const shown = await draw(LINUX, HEALTHY);
    expect(shown.ways).toStrictEqual(["Remove the library from this computer"]);
    expect(shown.figures).toStrictEqual(["In iCloud and on this computer", "Only on this computer", "Recently Deleted"]);
    expect(shown.steps).toStrictEqual([
      "Back up first, if you want a copy outside iCloud",
      "Quit Photos",
      "Move “Photos Library” to the Trash",
      "Your photos stay in iCloud",
      "Empty the Trash",
    ]);
    expect(shown.step_d).toBe(
      "Photos on a Mac signed in to the same iCloud account shows them. Nothing on this computer fills a new library.",
    );
    expect(shown.buttons).not.toContain("Open Photos");
    // No step of this computer is sent to a Photos application, and no Mac is "this" one.
    for (const text of ["Photos ›", "this Mac", "macOS", "Optimize Mac Storage", "Create New", "from iCloud with small versions"])
      expect(shown.all).not.toContain(text);
  });
});
