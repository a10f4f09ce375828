// The tree map's layout: one folder's answer as squarified, nested boxes in whole pixels.
import { hierarchy, treemap, treemapSquarify, type HierarchyRectangularNode } from "d3-hierarchy";
import type { SpaceChildren, SpaceNode } from "./schemas";

/** One box of the map. */
export interface MapTile {
  key: string;
  /** None for a box that stands for several items (a preview's rest, the folder's remainder). */
  node: SpaceNode | null;
  /** 1 for the shown folder's children, 2 for a child's preview. */
  depth: 1 | 2;
  parentKey: string | null;
  x: number;
  y: number;
  width: number;
  height: number;
  /** A depth-1 tile that shows its preview inside it. */
  open: boolean;
  bytes: number;
  /** How many items a box without node stands for; 1 for a node. */
  count: number;
}

/** A top-level box at least this large keeps a header and shows its preview. */
export const OPEN_MIN_WIDTH = 96;
export const OPEN_MIN_HEIGHT = 64;
export const HEADER_HEIGHT = 22;
/** Boxes smaller than this in either direction are not drawn. */
const MIN_SIDE = 2;

interface Item {
  key: string;
  node: SpaceNode | null;
  bytes: number;
  count: number;
  children?: Item[];
}

function bare(node: SpaceNode): SpaceNode {
  const { id, name, path, kind, bytes, share, files, modified, hasChildren, removal } = node;
  return { id, name, path, kind, bytes, share, files, modified, hasChildren, removal };
}

function items_of(answer: SpaceChildren): Item[] {
  const items: Item[] = answer.children.map((child) => {
    const item: Item = { key: `n${child.id}`, node: bare(child), bytes: child.bytes, count: 1 };
    if (child.preview.length > 0) {
      const shown = child.preview.reduce((sum, node) => sum + node.bytes, 0);
      item.children = [
        ...child.preview.map((node) => ({ key: `n${node.id}`, node: bare(node), bytes: node.bytes, count: 1 })),
        {
          key: `rest${child.id}`,
          node: null,
          bytes: Math.max(child.bytes - shown, 0),
          count: child.previewRest.count,
        },
      ];
    }
    return item;
  });
  if (answer.remainder.count > 0 && answer.remainder.bytes > 0) {
    items.push({ key: "more", node: null, bytes: answer.remainder.bytes, count: answer.remainder.count });
  }
  return items;
}

/** The size a box has once the layout rounds its edges. */
function rounded_size(node: HierarchyRectangularNode<Item>): { width: number; height: number } {
  return {
    width: Math.round(node.x1) - Math.round(node.x0),
    height: Math.round(node.y1) - Math.round(node.y0),
  };
}

function is_large(width: number, height: number): boolean {
  return width >= OPEN_MIN_WIDTH && height >= OPEN_MIN_HEIGHT;
}

/** The map's boxes for one folder's answer over width x height pixels; empty when there is no
 *  room or the folder weighs nothing. A pure function. */
export function space_map_layout(answer: SpaceChildren, width: number, height: number): MapTile[] {
  if (width < 1 || height < 1 || !(answer.node.bytes > 0)) return [];
  const root = hierarchy<Item>({ key: "root", node: null, bytes: 0, count: 0, children: items_of(answer) })
    // A box with a preview weighs what its preview holds; its own bytes are not added.
    .sum((item) => (item.children ? 0 : item.bytes))
    // Heaviest first; the sort is stable, so equal weights keep the answer's order.
    .sort((a, b) => (b.value ?? 0) - (a.value ?? 0));

  const laid = treemap<Item>()
    .tile(treemapSquarify)
    .size([width, height])
    .round(true)
    .paddingInner((node) => (node.depth === 0 ? 2 : 1))
    .paddingLeft((node) => (node.depth === 0 ? 0 : 2))
    .paddingRight((node) => (node.depth === 0 ? 0 : 2))
    .paddingBottom((node) => (node.depth === 0 ? 0 : 2))
    .paddingTop((node) => {
      if (node.depth === 0) return 2;
      // The header is kept by the same rule that opens the tile, on its rounded size.
      const size = rounded_size(node as HierarchyRectangularNode<Item>);
      return is_large(size.width, size.height) ? HEADER_HEIGHT : 2;
    })(root);

  const tiles: MapTile[] = [];
  for (const box of laid.children ?? []) {
    const w = box.x1 - box.x0;
    const h = box.y1 - box.y0;
    if (w < MIN_SIDE || h < MIN_SIDE) continue;
    const open = box.children !== undefined && is_large(w, h);
    tiles.push(tile_of(box, 1, null, open));
    if (!open) continue;
    for (const sub of box.children ?? []) {
      if (sub.data.node === null && sub.data.count === 0) continue;
      if (sub.x1 - sub.x0 < MIN_SIDE || sub.y1 - sub.y0 < MIN_SIDE) continue;
      tiles.push(tile_of(sub, 2, box.data.key, false));
    }
  }
  return tiles;
}

function tile_of(
  box: HierarchyRectangularNode<Item>,
  depth: 1 | 2,
  parentKey: string | null,
  open: boolean,
): MapTile {
  return {
    key: box.data.key,
    node: box.data.node,
    depth,
    parentKey,
    x: box.x0,
    y: box.y0,
    width: box.x1 - box.x0,
    height: box.y1 - box.y0,
    open,
    bytes: box.data.bytes,
    count: box.data.count,
  };
}
