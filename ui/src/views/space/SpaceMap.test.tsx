// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { stub_reduced_motion } from "../../frame/reduced_motion_stub";
import { create_query_client } from "../../lib/queries";
import { space_children_query, space_scan_query } from "./queries";
import type { SpaceChild, SpaceChildren, SpaceNode, SpaceScanResult } from "./schemas";
import { SpaceMap } from "./SpaceMap";
import { SpaceMapView } from "./SpaceMapView";

// jsdom lays nothing out: every element reports a 600 x 400 box.
const sizes = {
  clientWidth: Object.getOwnPropertyDescriptor(Element.prototype, "clientWidth"),
  clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
};
beforeAll(() => {
  Object.defineProperty(Element.prototype, "clientWidth", { configurable: true, get: () => 600 });
  Object.defineProperty(Element.prototype, "clientHeight", { configurable: true, get: () => 400 });
  stub_reduced_motion();
});
afterAll(() => {
  Object.defineProperty(Element.prototype, "clientWidth", sizes.clientWidth!);
  Object.defineProperty(Element.prototype, "clientHeight", sizes.clientHeight!);
  vi.unstubAllGlobals();
});
afterEach(cleanup);

function node(id: number, name: string, bytes: number, extra: Partial<SpaceNode> = {}): SpaceNode {
  return { id, name, path: `/home/me/${name}`, kind: "file", bytes, share: 0.2, files: 1, modified: null, hasChildren: false, removal: "trash", ...extra };
}
const child = (n: SpaceNode, preview: SpaceNode[] = []): SpaceChild => ({ ...n, preview, previewRest: { count: 0, bytes: 0 } });

const answer: SpaceChildren = {
  node: node(0, "Home", 1000, { kind: "directory", hasChildren: true, removal: null }),
  trail: [{ id: 0, name: "Home", path: "/home/me" }],
  children: [
    child(node(1, "Movies", 500, { kind: "directory", hasChildren: true }), [node(11, "a.mov", 300), node(12, "b.mov", 200)]),
    child(node(2, "big.iso", 300)),
    child(node(3, "Smaller files", 200, { kind: "smaller-files", removal: null, files: 40, path: "/home/me" })),
  ],
  remainder: { count: 0, bytes: 0 },
};

function draw(selection: Set<string> = new Set(), onUp: (() => void) | null = null) {
  const onOpen = vi.fn();
  const onToggle = vi.fn();
  render(
    <QueryClientProvider client={create_query_client()}>
      <SpaceMap answer={answer} selection={selection} exitingIds={new Set()} revision={0} folderName="Home" onOpen={onOpen} onToggle={onToggle} onUp={onUp} />
    </QueryClientProvider>,
  );
  const tile = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name},`) });
  return { onOpen, onToggle, tile };
}

describe("SpaceMap", () => {
  test("a click opens a folder, ticks a file, and a modifier click ticks the folder", () => {
    const { onOpen, onToggle, tile } = draw();
    expect(screen.getByRole("group", { name: "Map of Home" })).toBeTruthy();
    fireEvent.click(tile("Movies"));
    expect(onOpen).toHaveBeenCalledWith(1);
    fireEvent.click(tile("big.iso"));
    fireEvent.click(tile("Movies"), { metaKey: true });
    fireEvent.click(tile("Movies"), { ctrlKey: true });
    expect(onToggle.mock.calls).toEqual([["2"], ["1"], ["1"]]);
    // A preview tile opens its folder, even with the modifier.
    fireEvent.click(tile("a.mov"), { metaKey: true });
    expect(onOpen).toHaveBeenLastCalledWith(1);
  });

  test("smaller files never tick, by click, modifier click or Space", () => {
    const { onToggle, tile } = draw();
    fireEvent.click(tile("40 smaller files"));
    fireEvent.click(tile("40 smaller files"), { metaKey: true });
    fireEvent.keyDown(tile("40 smaller files"), { key: " " });
    expect(onToggle).not.toHaveBeenCalled();
  });

  test("one tile is in the tab order and arrows move the focus; Space ticks, Enter opens", () => {
    const { onOpen, onToggle, tile } = draw();
    const tabbable = screen.getAllByRole("button").filter((button) => button.tabIndex === 0);
    expect(tabbable).toEqual([tile("Movies")]);
    // Movies lies on top of big.iso; the smaller files run down the right side.
    tile("Movies").focus();
    fireEvent.keyDown(tile("Movies"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(tile("big.iso"));
    expect(tile("big.iso").tabIndex).toBe(0);
    expect(tile("Movies").tabIndex).toBe(-1);
    fireEvent.keyDown(tile("big.iso"), { key: " " });
    expect(onToggle).toHaveBeenCalledWith("2");
    fireEvent.keyDown(tile("big.iso"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(tile("big.iso"));
    fireEvent.keyDown(tile("big.iso"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(tile("40 smaller files"));
    fireEvent.keyDown(tile("40 smaller files"), { key: "ArrowLeft" });
    expect(document.activeElement).toBe(tile("Movies"));
    fireEvent.keyDown(tile("Movies"), { key: "Enter" });
    expect(onOpen).toHaveBeenCalledWith(1);
  });

  test("Backspace and Escape go up, except at the root", () => {
    const up = vi.fn();
    const first = draw(new Set(), up);
    fireEvent.keyDown(first.tile("Movies"), { key: "Backspace" });
    fireEvent.keyDown(first.tile("Movies"), { key: "Escape" });
    expect(up).toHaveBeenCalledTimes(2);
    cleanup();
    const root = draw(new Set(), null);
    // Nothing to call at the root, and nothing breaks.
    fireEvent.keyDown(root.tile("Movies"), { key: "Backspace" });
  });

  test("a tile draws its size only where the whole size fits, measured as drawn", () => {
    // jsdom measures no text: "200 bytes" is made too wide for any tile, the rest 7 px a letter.
    const measure = vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const width = this.textContent === "200 bytes" ? 10_000 : (this.textContent ?? "").length * 7;
      return { x: 0, y: 0, left: 0, top: 0, width, height: 15, right: width, bottom: 15, toJSON: () => ({}) };
    });
    try {
      const { tile } = draw();
      expect(within(tile("big.iso")).getByText("300 bytes")).toBeTruthy();
      expect(within(tile("Movies")).getByText("500 bytes")).toBeTruthy();
      const smaller = tile("40 smaller files");
      expect(within(smaller).getByText("40 smaller files")).toBeTruthy();
      expect(within(smaller).queryByText("200 bytes")).toBeNull();
      // The button still says its size.
      expect(smaller.getAttribute("aria-label")).toContain("200 bytes");
    } finally {
      measure.mockRestore();
    }
  });

  test("a ticked folder is orange and its preview tiles dark orange; names say it", () => {
    const { tile } = draw(new Set(["1"]));
    expect(tile("Movies").getAttribute("aria-label")).toBe("Movies, 500 bytes, 20%, ticked for removal, opens the folder");
    expect(tile("Movies").className).toContain("bg-[#ff6a1a]");
    expect(tile("a.mov").className).toContain("bg-[#e85a0c]");
    expect(tile("big.iso").className).not.toContain("#ff6a1a");
  });
});

describe("SpaceMapView keys", () => {
  const scan: SpaceScanResult = {
    scanId: "keys",
    root: answer.node,
    stats: { durationMs: 10, files: 40, directories: 2, inaccessible: 0, inaccessiblePaths: [], nodes: 5, cancelled: false },
    largestFiles: { count: 0, bytes: 0 },
  };
  const movies: SpaceChildren = {
    node: node(1, "Movies", 500, { kind: "directory", hasChildren: true }),
    trail: [...answer.trail, { id: 1, name: "Movies", path: "/home/me/Movies" }],
    children: [child(node(11, "a.mov", 300)), child(node(12, "b.mov", 200))],
    remainder: { count: 0, bytes: 0 },
  };

  function show_view() {
    const client = create_query_client();
    client.setQueryData(space_scan_query("~").queryKey, scan);
    client.setQueryData(space_children_query("keys", 0).queryKey, answer);
    client.setQueryData(space_children_query("keys", 1).queryKey, movies);
    render(
      <QueryClientProvider client={client}>
        <SpaceMapView />
      </QueryClientProvider>,
    );
  }

  test.each(["Backspace", "Escape"])(
    "Enter on Open in the list keeps the focus in the list, and %s there goes up",
    async (key) => {
      show_view();
      const home_list = await screen.findByRole("group", { name: "Contents of Home" });
      const open = within(home_list).getByRole("button", { name: "Open Movies" });
      open.focus();
      // Enter on a button is its click.
      fireEvent.click(open);
      const list = await screen.findByRole("group", { name: "Contents of Movies" });
      await waitFor(() => expect(document.activeElement).toBe(within(list).getByRole("checkbox", { name: "Select a.mov" })));
      fireEvent.keyDown(document.activeElement!, { key });
      const back = await screen.findByRole("group", { name: "Contents of Home" });
      await waitFor(() => expect(document.activeElement).toBe(within(back).getByRole("checkbox", { name: "Select Movies" })));
      // At the root the keys do nothing.
      fireEvent.keyDown(document.activeElement!, { key });
      expect(screen.getByRole("group", { name: "Contents of Home" })).toBe(back);
    },
  );

  test("a folder opened from the path bar leaves the focus on the map", async () => {
    show_view();
    fireEvent.click(within(await screen.findByRole("group", { name: "Map of Home" })).getByRole("button", { name: /^Movies,/ }));
    await screen.findByRole("group", { name: "Map of Movies" });
    const home_step = within(screen.getByRole("navigation", { name: "Folder path" })).getByRole("button", { name: "Home" });
    home_step.focus();
    fireEvent.click(home_step);
    const map = await screen.findByRole("group", { name: "Map of Home" });
    await waitFor(() => expect(document.activeElement).toBe(within(map).getByRole("button", { name: /^Movies,/ })));
  });
});
