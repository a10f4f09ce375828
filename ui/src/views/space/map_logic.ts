// What the map does with its tiles, apart from drawing them: activation, arrow-key focus,
// labels, accessible names, fills and the hover card's place.
import { WORDS } from "@platform-words";
import { format_bytes } from "../../lib/format";
import type { MapTile } from "./map_layout";
import { is_openable, is_removable, node_title, share_text } from "./texts";

export type TileAction = { kind: "open"; id: number } | { kind: "toggle"; id: string } | null;

/** A tile's row id: its node's id as decimal text. */
export function tile_id(tile: MapTile): string | null {
  return tile.node ? String(tile.node.id) : null;
}

/** Activating a tile (click, or Enter); `modifier` is Command or Control held. A preview tile
 *  opens itself or else its top-level box; a top-level tile ticks when asked to (or when it
 *  cannot open) and it is removable, else opens when it can. */
export function activate_tile(tile: MapTile, tiles: readonly MapTile[], modifier: boolean): TileAction {
  const node = tile.node;
  if (tile.depth === 2) {
    if (node && is_openable(node)) return { kind: "open", id: node.id };
    const parent = tiles.find((other) => other.key === tile.parentKey)?.node;
    if (parent && is_openable(parent)) return { kind: "open", id: parent.id };
    return null;
  }
  if (!node) return null;
  if ((modifier || !is_openable(node)) && is_removable(node)) return { kind: "toggle", id: String(node.id) };
  if (is_openable(node)) return { kind: "open", id: node.id };
  return null;
}

export type Direction = "left" | "right" | "up" | "down";

/** The depth-1 tile with a node nearest to `from` in a direction, or null when none lies that
 *  way. The gap runs from the tile's edge to the other's near edge; the offset is between the
 *  centres across the direction; overlaps of more than 3 px are skipped. */
export function next_focus(tiles: readonly MapTile[], from: MapTile, direction: Direction): MapTile | null {
  let best: MapTile | null = null;
  let best_score = Infinity;
  const cx = from.x + from.width / 2;
  const cy = from.y + from.height / 2;
  for (const other of tiles) {
    if (other === from || other.depth !== 1 || !other.node) continue;
    const ox = other.x + other.width / 2;
    const oy = other.y + other.height / 2;
    let gap: number;
    let offset: number;
    switch (direction) {
      case "right":
        gap = other.x - (from.x + from.width);
        offset = Math.abs(oy - cy);
        break;
      case "left":
        gap = from.x - (other.x + other.width);
        offset = Math.abs(oy - cy);
        break;
      case "down":
        gap = other.y - (from.y + from.height);
        offset = Math.abs(ox - cx);
        break;
      case "up":
        gap = from.y - (other.y + other.height);
        offset = Math.abs(ox - cx);
        break;
    }
    if (gap < -3) continue;
    const score = Math.max(gap, 0) + 2 * offset;
    if (score < best_score) {
      best = other;
      best_score = score;
    }
  }
  return best;
}

export type LabelMode = "header" | "none" | "title" | "full";

/** An open tile has a header line; others show nothing under 52 x 22 px, only the title under
 *  38 px of height, else the title with the size. */
export function label_mode(tile: MapTile): LabelMode {
  if (tile.open) return "header";
  if (tile.width < 52 || tile.height < 22) return "none";
  if (tile.height < 38) return "title";
  return "full";
}

/** Padding on either side of a label's text, and between a header's title and its size. */
export const LABEL_INSET = 8;
export const HEADER_GAP = 8;

export interface TileLabel {
  mode: LabelMode;
  /** Whether the size is drawn: only whole, never cut short. */
  size: boolean;
}

/** What a tile's label shows, given the width its size text takes when drawn (null until it
 *  has been measured). A size is drawn whole or not at all: under the title, or in a header
 *  beside the title (which is cut first), only where all of it fits. */
export function tile_label(tile: MapTile, size_width: number | null): TileLabel {
  const mode = label_mode(tile);
  if ((mode !== "full" && mode !== "header") || size_width === null) return { mode, size: false };
  const room = tile.width - 2 * LABEL_INSET - (mode === "header" ? HEADER_GAP : 0);
  return { mode, size: size_width <= room };
}

/** A tile's accessible name: title, size, share, then its state. */
export function tile_accessible_name(tile: MapTile, selected: boolean, size_text = format_bytes(tile.bytes)): string {
  const node = tile.node;
  const parts = [node_title(node, tile.count), size_text];
  if (node) {
    parts.push(share_text(node.share));
    if (selected) parts.push("ticked for removal");
    if (is_openable(node)) parts.push("opens the folder");
  }
  return parts.join(", ");
}

export type FillRole =
  | "selected"
  | "inside-selected"
  | "box"
  | "directory-1"
  | "directory-2"
  | "file-1"
  | "file-2"
  | "smaller-1"
  | "smaller-2"
  | "inaccessible-1"
  | "inaccessible-2";

export interface TileFill {
  role: FillRole;
  fill: string;
  hover: string;
  /** Text on the orange fills is dark. */
  dark_text: boolean;
  muted: boolean;
}

const BLUE = "63 117 221";
const GREY = "115 126 146";
const CAUTION = "217 147 13";

function rgb(channels: string, alpha: number): string {
  return `rgb(${channels} / ${alpha})`;
}

/** The fill of a tile by its role and selection (`inside_selected`: its top-level box is
 *  ticked). */
export function tile_fill(tile: MapTile, selected: boolean, inside_selected: boolean): TileFill {
  if (selected) return { role: "selected", fill: "#ff6a1a", hover: "#ff8a4c", dark_text: true, muted: false };
  if (inside_selected) {
    return { role: "inside-selected", fill: "#e85a0c", hover: "rgb(185 69 8 / 0.8)", dark_text: true, muted: false };
  }
  const deep = tile.depth === 2;
  const node = tile.node;
  if (!node) return { role: "box", fill: rgb(GREY, 0.05), hover: rgb(GREY, 0.05), dark_text: false, muted: true };
  switch (node.kind) {
    case "directory":
      return deep
        ? { role: "directory-2", fill: rgb(BLUE, 0.18), hover: rgb(BLUE, 0.28), dark_text: false, muted: false }
        : { role: "directory-1", fill: rgb(BLUE, 0.12), hover: rgb(BLUE, 0.18), dark_text: false, muted: false };
    case "file":
      return deep
        ? { role: "file-2", fill: rgb(GREY, 0.15), hover: rgb(GREY, 0.24), dark_text: false, muted: false }
        : { role: "file-1", fill: rgb(GREY, 0.1), hover: rgb(GREY, 0.16), dark_text: false, muted: false };
    case "smaller-files": {
      const fill = rgb(GREY, deep ? 0.09 : 0.06);
      return { role: deep ? "smaller-2" : "smaller-1", fill, hover: fill, dark_text: false, muted: true };
    }
    case "inaccessible": {
      const fill = rgb(CAUTION, deep ? 0.18 : 0.12);
      return { role: deep ? "inaccessible-2" : "inaccessible-1", fill, hover: fill, dark_text: false, muted: true };
    }
  }
}

export const CARD_WIDTH = 288;
const CARD_MARGIN = 8;

/** Where the hover card goes for a pointer at (x, y) inside a map of width x height: right of
 *  and below the pointer, kept inside the map; above it near the bottom. */
export function card_position(x: number, y: number, width: number, height: number): { left: number; top: number } {
  const left = Math.max(CARD_MARGIN, Math.min(x + 14, width - CARD_MARGIN - CARD_WIDTH));
  const top = y + 18 + 96 > height ? Math.max(CARD_MARGIN, y - 104) : y + 18;
  return { left, top };
}

/** The hover card's hint for a tile. */
export function card_hint(tile: MapTile, selected: boolean): string | null {
  if (tile.depth === 2) return "Click to open";
  const node = tile.node;
  if (!node) return null;
  if (is_openable(node)) return `Click to open · ${WORDS.tick_key}-click to ${selected ? "untick" : "tick"}`;
  if (is_removable(node)) return selected ? "Click to untick" : "Click to tick";
  return null;
}
