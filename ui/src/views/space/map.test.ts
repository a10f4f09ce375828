import { WORDS } from "@platform-words";
import { describe, expect, test } from "vitest";
import { space_map_layout, type MapTile } from "./map_layout";
import { activate_tile, card_hint, card_position, label_mode, next_focus, tile_accessible_name, tile_label } from "./map_logic";
import type { SpaceChild, SpaceChildren, SpaceNode } from "./schemas";

function node(id: number, bytes: number, extra: Partial<SpaceNode> = {}): SpaceNode {
  return {
    id,
    name: `item-${id}`,
    path: `/data/item-${id}`,
    kind: "file",
    bytes,
    share: 0.1,
    files: 1,
    modified: null,
    hasChildren: false,
    removal: "trash",
    ...extra,
  };
}

function child(id: number, bytes: number, preview: SpaceNode[] = [], rest = { count: 0, bytes: 0 }, extra: Partial<SpaceNode> = {}): SpaceChild {
  const folder = preview.length > 0 ? { kind: "directory" as const, hasChildren: true } : {};
  return { ...node(id, bytes, { ...folder, ...extra }), preview, previewRest: rest };
}

function answer(children: SpaceChild[], remainder = { count: 0, bytes: 0 }, bytes?: number): SpaceChildren {
  const total = bytes ?? children.reduce((sum, c) => sum + c.bytes, 0) + remainder.bytes;
  return {
    node: node(0, total, { kind: "directory", hasChildren: children.length > 0, name: "Home", removal: null }),
    trail: [{ id: 0, name: "Home", path: "/data" }],
    children,
    remainder,
  };
}

const keys = (tiles: MapTile[]) => tiles.map((tile) => tile.key);

describe("space_map_layout", () => {
  // One child fills the map below the 2 px top margin, so the map's size sets the box's size.
  const single = answer([child(1, 600, [node(11, 300), node(12, 200)], { count: 3, bytes: 100 })]);

  test.each([
    { width: 95, height: 66, open: false, why: "95 px wide" },
    { width: 96, height: 66, open: true, why: "96 by 64 px" },
    { width: 200, height: 65, open: false, why: "63 px tall" },
  ])("a top box $why is open: $open", ({ width, height, open }) => {
    const tiles = space_map_layout(single, width, height);
    const top = tiles[0];
    expect(top).toMatchObject({ key: "n1", depth: 1, open });
    expect(top.width).toBe(width);
    expect(top.height).toBe(height - 2);
    const inner = tiles.filter((tile) => tile.depth === 2);
    if (open) {
      expect(keys(inner)).toEqual(["n11", "n12", "rest1"]);
      // The header keeps 22 px on top; 2 px on the other sides.
      expect(Math.min(...inner.map((tile) => tile.y))).toBe(top.y + 22);
      expect(Math.min(...inner.map((tile) => tile.x))).toBe(top.x + 2);
      expect(Math.max(...inner.map((tile) => tile.x + tile.width))).toBe(top.x + top.width - 2);
      expect(inner.every((tile) => tile.parentKey === "n1")).toBe(true);
    } else {
      expect(inner).toEqual([]);
    }
  });

  test("a preview whose rest count is 0 has no rest box, even when the folder holds more", () => {
    const tiles = space_map_layout(answer([child(1, 900, [node(11, 300), node(12, 200)], { count: 0, bytes: 0 })]), 400, 300);
    expect(keys(tiles)).toEqual(["n1", "n11", "n12"]);
  });

  test("the remainder is one last box without node, titled by how many items it holds", () => {
    const tiles = space_map_layout(answer([child(1, 5e9), child(2, 4e9)], { count: 12, bytes: 3e9 }), 600, 400);
    const more = tiles.find((tile) => tile.key === "more")!;
    expect(more).toMatchObject({ node: null, depth: 1, bytes: 3e9, count: 12 });
    expect(tile_accessible_name(more, false)).toBe("12 more items, 3 GB");
    // A remainder of no bytes draws nothing.
    expect(keys(space_map_layout(answer([child(1, 5e9)], { count: 4, bytes: 0 }), 600, 400))).toEqual(["n1"]);
  });

  test("boxes under 2 px are left out, at both depths", () => {
    const tiles = space_map_layout(answer([child(1, 1e12, [node(11, 1e12 - 1), node(12, 1)], { count: 0, bytes: 0 }), child(2, 1)]), 300, 200);
    expect(keys(tiles)).toEqual(["n1", "n11"]);
  });

  test("siblings are laid out heaviest first, a preview weighing what it holds", () => {
    // Child 1 says 10 bytes but its preview holds 50; child 2 weighs 20.
    const tiles = space_map_layout(answer([child(1, 10, [node(11, 50)], { count: 1, bytes: 0 }), child(2, 20)], { count: 0, bytes: 0 }, 30), 400, 300);
    expect(keys(tiles.filter((tile) => tile.depth === 1))).toEqual(["n1", "n2"]);
    expect(tiles[0].bytes).toBe(10);
  });

  test.each([
    { what: "a folder of 0 bytes", value: answer([child(1, 0)], { count: 0, bytes: 0 }, 0), width: 400, height: 300 },
    { what: "no width", value: answer([child(1, 10)]), width: 0, height: 300 },
    { what: "no height", value: answer([child(1, 10)]), width: 400, height: 0.5 },
  ])("$what gives an empty layout", ({ value, width, height }) => {
    expect(space_map_layout(value, width, height)).toEqual([]);
  });

  test("tiles are whole pixels inside the map", () => {
    const many = answer(Array.from({ length: 60 }, (_, i) => child(i + 1, 1000 - i * 13, i < 5 ? [node(100 + i, 200), node(200 + i, 100)] : [], { count: 2, bytes: 50 })));
    const tiles = space_map_layout(many, 777, 431);
    for (const tile of tiles) {
      expect(Number.isInteger(tile.x) && Number.isInteger(tile.y) && Number.isInteger(tile.width) && Number.isInteger(tile.height)).toBe(true);
      expect(tile.x >= 0 && tile.y >= 2 && tile.x + tile.width <= 777 && tile.y + tile.height <= 431).toBe(true);
    }
  });
});

function tile(key: string, extra: Partial<MapTile>): MapTile {
  return { key, node: null, depth: 1, parentKey: null, x: 0, y: 0, width: 100, height: 100, open: false, bytes: 1, count: 1, ...extra };
}

describe("label_mode", () => {
  test.each([
    { width: 51, height: 80, open: false, mode: "none" },
    { width: 80, height: 21, open: false, mode: "none" },
    { width: 52, height: 22, open: false, mode: "title" },
    { width: 52, height: 37, open: false, mode: "title" },
    { width: 52, height: 38, open: false, mode: "full" },
    { width: 96, height: 64, open: true, mode: "header" },
  ])("$width x $height (open $open): $mode", ({ width, height, open, mode }) => {
    expect(label_mode(tile("t", { width, height, open }))).toBe(mode);
  });
});

describe("tile_label", () => {
  // A size is drawn whole or not at all: it needs its width inside 8 px of padding on either
  // side, and in a header also the 8 px gap after the title, which gives way first.
  test.each([
    { why: "a size that fits under the title", width: 61, height: 40, open: false, size_width: 45, mode: "full", size: true },
    { why: "a size one pixel too wide", width: 60, height: 40, open: false, size_width: 45, mode: "full", size: false },
    { why: "a size a fraction too wide", width: 61, height: 40, open: false, size_width: 45.2, mode: "full", size: false },
    { why: "a size not measured yet", width: 200, height: 40, open: false, size_width: null, mode: "full", size: false },
    { why: "a tile with room for the title only", width: 200, height: 37, open: false, size_width: 10, mode: "title", size: false },
    { why: "a tile too small for a label", width: 51, height: 80, open: false, size_width: 10, mode: "none", size: false },
    { why: "a header with room for the size", width: 96, height: 64, open: true, size_width: 72, mode: "header", size: true },
    { why: "a header without room for the size", width: 96, height: 64, open: true, size_width: 73, mode: "header", size: false },
  ])("$why: $mode, size $size", ({ width, height, open, size_width, mode, size }) => {
    expect(tile_label(tile("t", { width, height, open }), size_width)).toEqual({ mode, size });
  });
});

describe("activate_tile", () => {
  const folder = node(1, 10, { kind: "directory", hasChildren: true });
  const empty_folder = node(2, 10, { kind: "directory", hasChildren: false });
  const file = node(3, 10);
  const smaller = node(4, 10, { kind: "smaller-files", removal: null, files: 40 });
  const root_like = node(5, 10, { kind: "directory", hasChildren: true, removal: null });
  const file_in_folder = node(6, 10);
  const file_in_file_parent = node(7, 10);
  const tiles = [
    tile("n1", { node: folder, open: true }),
    tile("n6", { node: file_in_folder, depth: 2, parentKey: "n1" }),
    tile("rest1", { depth: 2, parentKey: "n1", count: 3 }),
    tile("n3", { node: file }),
    tile("n7", { node: file_in_file_parent, depth: 2, parentKey: "n3" }),
  ];
  test.each([
    { what: "a folder opens", t: tile("n1", { node: folder }), modifier: false, action: { kind: "open", id: 1 } },
    { what: "a folder with the modifier ticks", t: tile("n1", { node: folder }), modifier: true, action: { kind: "toggle", id: "1" } },
    { what: "a file ticks", t: tile("n3", { node: file }), modifier: false, action: { kind: "toggle", id: "3" } },
    { what: "an empty folder ticks", t: tile("n2", { node: empty_folder }), modifier: false, action: { kind: "toggle", id: "2" } },
    { what: "smaller files never tick", t: tile("n4", { node: smaller }), modifier: false, action: null },
    { what: "smaller files never tick with the modifier", t: tile("n4", { node: smaller }), modifier: true, action: null },
    { what: "an unremovable folder opens even with the modifier", t: tile("n5", { node: root_like }), modifier: true, action: { kind: "open", id: 5 } },
    { what: "a box without node does nothing", t: tile("more", { count: 4 }), modifier: false, action: null },
    { what: "a preview file opens its folder", t: tiles[1], modifier: true, action: { kind: "open", id: 1 } },
    { what: "a preview rest box opens its folder", t: tiles[2], modifier: false, action: { kind: "open", id: 1 } },
    { what: "a preview under an unopenable box does nothing", t: tiles[4], modifier: false, action: null },
    {
      what: "an openable preview folder opens itself",
      t: tile("n8", { node: node(8, 1, { kind: "directory", hasChildren: true }), depth: 2, parentKey: "n1" }),
      modifier: false,
      action: { kind: "open", id: 8 },
    },
  ])("$what", ({ t, modifier, action }) => {
    expect(activate_tile(t, tiles, modifier)).toEqual(action);
  });
});

describe("next_focus", () => {
  // A 2 x 2 grid with a wide tile below and a preview tile and a box without node beside.
  const a = tile("a", { node: node(1, 1), x: 0, y: 0, width: 100, height: 100 });
  const b = tile("b", { node: node(2, 1), x: 102, y: 0, width: 100, height: 40 });
  const c = tile("c", { node: node(3, 1), x: 102, y: 42, width: 100, height: 58 });
  const d = tile("d", { node: node(4, 1), x: 0, y: 102, width: 202, height: 50 });
  const inner = tile("i", { node: node(5, 1), depth: 2, parentKey: "a", x: 2, y: 22, width: 50, height: 50 });
  const more = tile("m", { x: 204, y: 0, width: 30, height: 150 });
  const tiles = [a, inner, b, c, d, more];
  test.each([
    { from: a, direction: "right", to: "c" },
    { from: a, direction: "down", to: "d" },
    { from: a, direction: "left", to: null },
    { from: a, direction: "up", to: null },
    { from: b, direction: "down", to: "c" },
    { from: c, direction: "up", to: "b" },
    { from: c, direction: "left", to: "a" },
    { from: d, direction: "up", to: "a" },
    { from: b, direction: "right", to: null },
  ] as const)("$from.key $direction goes to $to", ({ from, direction, to }) => {
    expect(next_focus(tiles, from, direction)?.key ?? null).toBe(to);
  });
});

describe("hover card", () => {
  test.each([
    { what: "in the open", x: 100, y: 100, width: 600, height: 400, left: 114, top: 118 },
    { what: "at the right edge", x: 590, y: 100, width: 600, height: 400, left: 600 - 8 - 288, top: 118 },
    { what: "at the bottom", x: 100, y: 300, width: 600, height: 400, left: 114, top: 196 },
    { what: "in a small map's corner", x: 5, y: 20, width: 200, height: 100, left: 8, top: 8 },
  ])("$what", ({ x, y, width, height, left, top }) => {
    expect(card_position(x, y, width, height)).toEqual({ left, top });
  });

  test("hints follow what a click does", () => {
    const folder = node(1, 1, { kind: "directory", hasChildren: true });
    expect(card_hint(tile("a", { node: folder }), false)).toBe(`Click to open · ${WORDS.tick_key}-click to tick`);
    expect(card_hint(tile("a", { node: folder }), true)).toBe(`Click to open · ${WORDS.tick_key}-click to untick`);
    expect(card_hint(tile("a", { node: node(2, 1) }), true)).toBe("Click to untick");
    expect(card_hint(tile("a", { node: node(2, 1), depth: 2 }), false)).toBe("Click to open");
    expect(card_hint(tile("a", { node: node(3, 1, { kind: "smaller-files", removal: null }) }), false)).toBeNull();
  });
});

describe("tile_accessible_name", () => {
  test("joins title, size, share and state", () => {
    const folder = node(1, 2_500_000_000, { name: "Movies", kind: "directory", hasChildren: true, share: 0.42 });
    expect(tile_accessible_name(tile("n1", { node: folder, bytes: folder.bytes }), true)).toBe(
      "Movies, 2.5 GB, 42%, ticked for removal, opens the folder",
    );
    const smaller = node(2, 900_000, { kind: "smaller-files", files: 31, share: 0.004, removal: null });
    expect(tile_accessible_name(tile("n2", { node: smaller, bytes: smaller.bytes }), false)).toBe("31 smaller files, 900 KB, <1%");
  });
});
