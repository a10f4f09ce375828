// @vitest-environment jsdom
import { WORDS } from "@platform-words";
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { format_bytes } from "../../lib/format";
import type { PlatformWords } from "../../lib/platform_words";
import { WORDS as LINUX } from "../../lib/platform_words.linux";
import { WORDS as MACOS } from "../../lib/platform_words.macos";
import { create_query_client } from "../../lib/queries";
import type { RemovalReport } from "../../lib/schemas";
import { reset_moved_libraries } from "./moved_store";
import { PhotosView } from "./PhotosView";
import { PHOTOS_KEY } from "./queries";
import { photos_sample_result } from "./sample";
import type { PhotosAnalysis } from "./schemas";

const calls = vi.hoisted(() => ({
  quit: vi.fn<() => Promise<{ running: boolean }>>(),
  trash: vi.fn<(path: string) => Promise<RemovalReport>>(),
}));

vi.mock("./queries", async (original) => ({
  ...(await original<typeof import("./queries")>()),
  quit_photos: () => calls.quit(),
  trash_photos_library: (path: string) => calls.trash(path),
}));

beforeEach(() => {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
  reset_moved_libraries();
  calls.quit.mockReset();
  calls.trash.mockReset();
});
afterEach(() => cleanup());

const open_archive = vi.fn();

function show(analysis: PhotosAnalysis) {
  const client = create_query_client();
  client.setQueryData([...PHOTOS_KEY], analysis);
  const view = (
    <QueryClientProvider client={client}>
      <PhotosView onOpenArchive={open_archive} />
    </QueryClientProvider>
  );
  const rendered = render(view);
  return { client, view, rendered };
}

const FREED = `Freed ${format_bytes(84_210_000_000)}.`;
const MOVE = { name: /Move library to Trash/ };

/** Step d's "Open Photos", enabled or not; no button at all where Photos cannot be opened. */
function expect_step_d_open(enabled: boolean): void {
  const step = document.querySelector<HTMLElement>('[data-step="d"]');
  const button = within(step!).queryByRole("button", { name: /Open Photos/ }) as HTMLButtonElement | null;
  if (!WORDS.opens_photos) return expect(button).toBeNull();
  expect(button?.disabled).toBe(!enabled);
}

test("Photos running: quit first, and a quit that leaves it open says so", async () => {
  show(photos_sample_result("healthy"));
  expect(screen.getByText("Quit Photos first.")).toBeTruthy();
  expect((screen.getByRole("button", MOVE) as HTMLButtonElement).disabled).toBe(true);
  calls.quit.mockResolvedValueOnce({ running: true });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: /^Quit Photos$/ })));
  expect(await screen.findByText("Photos is still open. Check it for a dialog, then try again.")).toBeTruthy();
  expect(screen.getByRole("button", { name: /^Quit Photos$/ })).toBeTruthy();

  calls.quit.mockResolvedValueOnce({ running: false });
  await act(async () => fireEvent.click(screen.getByRole("button", { name: /^Quit Photos$/ })));
  expect(await screen.findByText("Photos is closed.")).toBeTruthy();
  expect((screen.getByRole("button", MOVE) as HTMLButtonElement).disabled).toBe(false);
});

test("a move finishes steps b and c and stays finished after leaving the view", async () => {
  const analysis = { ...photos_sample_result("healthy"), photosRunning: false };
  const { view, rendered } = show(analysis);
  const path = analysis.libraries[0]!.path;
  expect_step_d_open(false);
  calls.trash.mockResolvedValueOnce({
    removed: [{ path, bytes: 84_210_000_000, method: "trash" }],
    failed: [],
    freedBytes: 0,
    trashedBytes: 84_210_000_000,
  });
  await act(async () => fireEvent.click(screen.getByRole("button", MOVE)));
  expect(calls.trash).toHaveBeenCalledWith(path);
  expect(await screen.findByText(FREED)).toBeTruthy();
  expect_step_d_open(true);
  rendered.unmount();
  render(view);
  expect(screen.getByText(FREED)).toBeTruthy();
  expect(screen.queryByRole("button", MOVE)).toBeNull();
  const steps = [...document.querySelectorAll("[data-step]")].map((s) => [s.getAttribute("data-step"), s.getAttribute("data-done")]);
  expect(steps).toEqual([["a", "false"], ["b", "true"], ["c", "true"], ["d", "false"], ["e", "false"]]);
  fireEvent.click(screen.getByRole("button", { name: /Open Archive/ }));
  expect(open_archive).toHaveBeenCalledWith(path);
});

test.each([
  ["a failed row", { removed: [], failed: [{ path: "p", kind: "io", message: "It could not move." }], freedBytes: 0, trashedBytes: 0 }, "It could not move."],
  ["a refusal", new Error("Quit Photos first, then move the library to the Trash."), "Quit Photos first, then move the library to the Trash."],
] as [string, RemovalReport | Error, string][])("a move that fails by %s leaves the library", async (_, outcome, message) => {
  show({ ...photos_sample_result("healthy"), photosRunning: false });
  if (outcome instanceof Error) calls.trash.mockRejectedValueOnce(outcome);
  else calls.trash.mockResolvedValueOnce(outcome);
  await act(async () => fireEvent.click(screen.getByRole("button", MOVE)));
  await waitFor(() => expect(screen.getByText(message)).toBeTruthy());
  expect(screen.getByRole("button", MOVE)).toBeTruthy();
});

test.each([
  ["none", "No Photos library found"],
  ["no-access", WORDS.photos_private_title],
  ["blocked", "1,312 photos exist only on this Mac. Let them finish uploading to iCloud first."],
] as const)("the %s sample shows its panel", (variant, text) => {
  show(photos_sample_result(variant));
  expect(screen.getByText(text)).toBeTruthy();
});

test("unknown figures and other libraries", () => {
  const healthy = photos_sample_result("healthy").libraries[0]!;
  const nulls = Object.fromEntries(Object.keys(healthy.cloud).map((k) => [k, null])) as typeof healthy.cloud;
  show({
    libraries: [
      { ...healthy, isSystemLibrary: false, path: "/Users/robin/Old.photoslibrary", name: "Old", offload: { rebuildAllowed: false, rebuildBlockedReason: "Not the system one." } },
      { ...healthy, cloud: nulls, offload: { rebuildAllowed: false, rebuildBlockedReason: null } },
    ],
    photosRunning: false,
  });
  expect(screen.getAllByText("Unknown")).toHaveLength(3);
  expect(screen.getAllByText(WORDS.photos_unknown)).toHaveLength(3);
  expect(screen.getByText("Vantorel could not confirm every original is in iCloud.")).toBeTruthy();
  expect(screen.getByText("Other libraries")).toBeTruthy();
  expect(screen.getByText("Not the system one.")).toBeTruthy();
  expect(screen.getByRole("button", { name: WORDS.reveal_label("Old") })).toBeTruthy();
});

// ---- The view with each system's words: where Photos runs, its three ways; where it does
// not, only the move to the Trash, with steps that say where the photos stay.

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
  vi.doUnmock("@platform-words");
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

const ALL_IN_ICLOUD = { ...photos_sample_result("healthy"), photosRunning: false };

describe("a library with every original in iCloud", () => {
  test("where Photos runs: three ways, each done in Photos, with its settings path", async () => {
    const shown = await draw(MACOS, ALL_IN_ICLOUD);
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
    const shown = await draw(LINUX, ALL_IN_ICLOUD);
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
