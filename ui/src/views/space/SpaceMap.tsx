// The tree map: one folder's answer drawn as nested boxes sized by bytes, with ticks, keyboard
// focus and a hover card.
import { motion } from "motion/react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent, type MouseEvent, type PointerEvent } from "react";
import { count_noun, format_bytes, format_date, tilde_path } from "../../lib/format";
import { use_home_folder } from "../../lib/queries";
import { use_reduced_motion } from "../../frame/motion_pref";
import type { Selection } from "../../frame/selection";
import {
  activate_tile,
  card_hint,
  card_position,
  CARD_WIDTH,
  label_mode,
  next_focus,
  tile_accessible_name,
  tile_fill,
  tile_id,
  tile_label,
  type Direction,
  type FillRole,
  type LabelMode,
} from "./map_logic";
import { space_map_layout, type MapTile } from "./map_layout";
import type { SpaceChildren } from "./schemas";
import { is_removable, node_title, share_text } from "./texts";

const ENTRANCE_EASE = [0.23, 1, 0.32, 1] as const;
const EXIT_CURVE = "cubic-bezier(0.16, 1, 0.3, 1)";
const CARD_DELAY_MS = 450;
// A tile's size: tabular digits on one line, never cut. Its text is measured in this style
// before it is drawn, and left out of a tile too narrow for all of it.
const SIZE_CLASS = "figure";
const SIZE_LINES: ReadonlySet<LabelMode> = new Set(["full", "header"]);

// The fills of `tile_fill` as classes, so that hundreds of tiles share a few style rules.
const FILL_CLASSES: Record<FillRole, string> = {
  selected: "bg-[#ff6a1a] hover:bg-[#ff8a4c]",
  "inside-selected": "bg-[#e85a0c] hover:bg-[rgb(185_69_8/0.8)]",
  box: "bg-[rgb(115_126_146/0.05)]",
  "directory-1": "bg-[rgb(63_117_221/0.12)] hover:bg-[rgb(63_117_221/0.18)]",
  "directory-2": "bg-[rgb(63_117_221/0.18)] hover:bg-[rgb(63_117_221/0.28)]",
  "file-1": "bg-[rgb(115_126_146/0.1)] hover:bg-[rgb(115_126_146/0.16)]",
  "file-2": "bg-[rgb(115_126_146/0.15)] hover:bg-[rgb(115_126_146/0.24)]",
  "smaller-1": "bg-[rgb(115_126_146/0.06)]",
  "smaller-2": "bg-[rgb(115_126_146/0.09)]",
  "inaccessible-1": "bg-[rgb(217_147_13/0.12)]",
  "inaccessible-2": "bg-[rgb(217_147_13/0.18)]",
};
const ARROWS: Record<string, Direction> = {
  ArrowLeft: "left",
  ArrowRight: "right",
  ArrowUp: "up",
  ArrowDown: "down",
};

export interface SpaceMapProps {
  answer: SpaceChildren;
  selection: Selection;
  exitingIds: ReadonlySet<string>;
  revision: number;
  folderName: string;
  onOpen: (nodeId: number) => void;
  onToggle: (id: string) => void;
  /** Null at the root, where there is no folder above. */
  onUp: (() => void) | null;
}

interface Size {
  width: number;
  height: number;
}

/** The content box of an element in whole pixels, followed as it changes. */
function use_content_size(ref: React.RefObject<HTMLElement | null>): Size | null {
  const [size, set_size] = useState<Size | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const read = () => {
      const style = getComputedStyle(element);
      const width = element.clientWidth - parseFloat(style.paddingLeft || "0") - parseFloat(style.paddingRight || "0");
      const height = element.clientHeight - parseFloat(style.paddingTop || "0") - parseFloat(style.paddingBottom || "0");
      const next = { width: Math.max(0, Math.floor(width)), height: Math.max(0, Math.floor(height)) };
      set_size((current) => (current && current.width === next.width && current.height === next.height ? current : next));
    };
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return size;
}

/** `widths` with the drawn width of each text in the size style that it lacked, set in a
 *  hidden box inside `parent` (so that it takes the map's font): one layout for all of them. */
function measure_sizes(texts: Iterable<string>, widths: Map<string, number>, parent: HTMLElement): ReadonlyMap<string, number> {
  const missing = [...new Set(texts)].filter((text) => !widths.has(text));
  if (missing.length === 0) return widths;
  const box = document.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.className = "pointer-events-none invisible absolute left-0 top-0 flex flex-col items-start text-[12px]";
  for (const text of missing) {
    const span = document.createElement("span");
    span.className = SIZE_CLASS;
    span.textContent = text;
    box.append(span);
  }
  parent.append(box);
  missing.forEach((text, i) => widths.set(text, box.children[i].getBoundingClientRect().width));
  box.remove();
  return widths;
}

interface Hover {
  key: string | null;
  x: number;
  y: number;
}

export function SpaceMap(props: SpaceMapProps) {
  const { answer, selection, exitingIds, revision, folderName, onOpen, onToggle, onUp } = props;
  const area = useRef<HTMLDivElement>(null);
  const size = use_content_size(area);
  const reduced = use_reduced_motion();
  const home = use_home_folder();
  const tiles = useMemo(
    () => (size ? space_map_layout(answer, size.width, size.height) : []),
    [answer, size],
  );
  const by_key = useMemo(() => new Map(tiles.map((tile) => [tile.key, tile])), [tiles]);
  // The drawn widths of the sizes that tiles have a line for, measured once per text while the
  // tiles are laid out, so that a tile knows in its first render whether its whole size fits.
  const [measured] = useState(() => new Map<string, number>());
  const size_widths = useMemo(() => {
    if (!area.current) return measured;
    const wanted = tiles.filter((tile) => SIZE_LINES.has(label_mode(tile))).map((tile) => format_bytes(tile.bytes));
    return measure_sizes(wanted, measured, area.current);
  }, [tiles, measured]);
  const focusable = useMemo(() => tiles.filter((tile) => tile.depth === 1 && tile.node), [tiles]);

  const [focus_key, set_focus_key] = useState<string | null>(null);
  const tab_key = focus_key && focusable.some((tile) => tile.key === focus_key) ? focus_key : (focusable[0]?.key ?? null);
  const focus_tile = (key: string) =>
    // Keys are "n" and a number, or "rest" and a number: nothing to escape.
    area.current?.querySelector<HTMLElement>(`button[data-tile-key="${key}"]`)?.focus();
  // Set when Enter opened a folder or the keys went up: the new folder's first tile takes focus.
  const focus_first = useRef(false);
  const folder_id = answer.node.id;

  useEffect(() => {
    if (!focus_first.current || focusable.length === 0) return;
    focus_first.current = false;
    set_focus_key(focusable[0].key);
    focus_tile(focusable[0].key);
  }, [folder_id, focusable]);

  const [hover, set_hover] = useState<Hover | null>(null);
  const card_timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pointer = useRef<Hover>({ key: null, x: 0, y: 0 });
  useEffect(() => () => {
    if (card_timer.current) clearTimeout(card_timer.current);
  }, []);

  function pointer_at(event: PointerEvent): Hover {
    const box = area.current!.getBoundingClientRect();
    const target = (event.target as HTMLElement).closest<HTMLElement>("[data-tile-key]");
    return { key: target?.dataset.tileKey ?? null, x: event.clientX - box.left, y: event.clientY - box.top };
  }

  function on_pointer_move(event: PointerEvent): void {
    pointer.current = pointer_at(event);
    if (hover) {
      set_hover(pointer.current);
      return;
    }
    if (card_timer.current) return;
    card_timer.current = setTimeout(() => {
      card_timer.current = null;
      set_hover(pointer.current);
    }, CARD_DELAY_MS);
  }

  function on_pointer_leave(): void {
    if (card_timer.current) clearTimeout(card_timer.current);
    card_timer.current = null;
    set_hover(null);
  }

  function run(tile: MapTile, modifier: boolean, from_keys: boolean): void {
    const action = activate_tile(tile, tiles, modifier);
    if (!action) return;
    if (action.kind === "toggle") onToggle(action.id);
    else {
      focus_first.current = from_keys;
      onOpen(action.id);
    }
  }

  function on_key(event: KeyboardEvent, tile: MapTile): void {
    const direction = ARROWS[event.key];
    if (direction) {
      event.preventDefault();
      const next = next_focus(tiles, tile, direction);
      if (next) {
        set_focus_key(next.key);
        focus_tile(next.key);
      }
    } else if (event.key === " ") {
      event.preventDefault();
      const action = activate_tile(tile, tiles, true);
      if (action?.kind === "toggle") onToggle(action.id);
    } else if (event.key === "Enter") {
      event.preventDefault();
      run(tile, event.metaKey || event.ctrlKey, true);
    } else if ((event.key === "Backspace" || event.key === "Escape") && onUp) {
      event.preventDefault();
      focus_first.current = true;
      onUp();
    }
  }

  // One set of handlers for the whole map: the tile is found from the event's target.
  function tile_of(event: { target: EventTarget }): MapTile | undefined {
    const key = (event.target as HTMLElement).closest<HTMLElement>("[data-tile-key]")?.dataset.tileKey;
    const tile = key ? by_key.get(key) : undefined;
    if (!tile) return undefined;
    const id = tile_id(tile);
    const parent = tile.parentKey ? by_key.get(tile.parentKey) : undefined;
    const parent_id = parent ? tile_id(parent) : null;
    // A leaving tile ignores the pointer.
    if ((id !== null && exitingIds.has(id)) || (parent_id !== null && exitingIds.has(parent_id))) return undefined;
    return tile;
  }

  function on_click(event: MouseEvent): void {
    const tile = tile_of(event);
    if (tile) run(tile, event.metaKey || event.ctrlKey, false);
  }

  function on_key_down(event: KeyboardEvent): void {
    const tile = tile_of(event);
    if (tile?.node && tile.depth === 1) on_key(event, tile);
  }

  function on_focus(event: FocusEvent): void {
    const tile = tile_of(event);
    if (tile?.node && tile.depth === 1) set_focus_key(tile.key);
  }

  const hovered = hover?.key ? by_key.get(hover.key) : undefined;

  return (
    <div
      ref={area}
      className="relative h-full min-h-[224px] p-3"
      onPointerMove={on_pointer_move}
      onPointerLeave={on_pointer_leave}
    >
      <motion.div
        key={`${folder_id}:${revision}`}
        role="group"
        aria-label={`Map of ${folderName}`}
        initial={reduced ? false : { opacity: 0, scale: 0.985 }}
        animate={{ opacity: 1, scale: 1 }}
        transition={{ duration: 0.18, ease: ENTRANCE_EASE }}
        className="relative h-full w-full"
        onClick={on_click}
        onKeyDown={on_key_down}
        onFocus={on_focus}
      >
        {tiles.map((tile) => {
          const id = tile_id(tile);
          const parent = tile.parentKey ? by_key.get(tile.parentKey) : undefined;
          const parent_id = parent ? tile_id(parent) : null;
          const selected = id !== null && selection.has(id);
          const inside_selected = parent_id !== null && selection.has(parent_id);
          const exiting = (id !== null && exitingIds.has(id)) || (parent_id !== null && exitingIds.has(parent_id));
          return (
            <Tile
              key={tile.key}
              tile={tile}
              selected={selected}
              inside_selected={inside_selected}
              exiting={exiting}
              reduced={reduced}
              tab_stop={tile.key === tab_key}
              size_width={size_widths.get(format_bytes(tile.bytes)) ?? null}
            />
          );
        })}
        {size !== null && size.width > 0 && tiles.length === 0 && (
          <div className="absolute inset-0 flex items-center justify-center text-secondary">
            Nothing in this folder takes up space
          </div>
        )}
      </motion.div>
      {hover && hovered && size && (
        <HoverCard
          tile={hovered}
          selected={hovered.node !== null && selection.has(String(hovered.node.id))}
          folderName={folderName}
          home={home}
          position={card_position(hover.x, hover.y, size.width + 24, size.height + 24)}
        />
      )}
    </div>
  );
}

/** One box; redrawn only when its own state changes (the hover card moves often). */
const Tile = memo(function Tile({
  tile,
  selected,
  inside_selected,
  exiting,
  reduced,
  tab_stop,
  size_width,
}: {
  tile: MapTile;
  selected: boolean;
  inside_selected: boolean;
  exiting: boolean;
  reduced: boolean;
  tab_stop: boolean;
  /** The drawn width of the size text; null until measured. */
  size_width: number | null;
}) {
  const fill = tile_fill(tile, selected, inside_selected);
  const { mode, size: show_size } = tile_label(tile, size_width);
  const title = node_title(tile.node, tile.count);
  const size_text = format_bytes(tile.bytes);
  const text_tone = fill.dark_text ? "text-on-orange" : fill.muted ? "text-tertiary" : "text-text";
  const size_tone = fill.dark_text ? "text-on-orange/80" : "text-secondary";
  // Plain elements with CSS transitions: a map draws hundreds of tiles at once. Fills change in
  // 150 ms; a leaving tile fades, blurs and rises like a leaving row (only fades with reduced
  // motion) and ignores the pointer.
  const leave = reduced
    ? "background-color 150ms, opacity 180ms"
    : `background-color 150ms, opacity 420ms ${EXIT_CURVE}, filter 420ms ${EXIT_CURVE}, transform 420ms ${EXIT_CURVE}`;
  const style: React.CSSProperties = {
    left: tile.x,
    top: tile.y,
    width: tile.width,
    height: tile.height,

    ...(exiting ? { transition: leave } : null),
    ...(exiting ? (reduced ? { opacity: 0 } : { opacity: 0, filter: "blur(3px)", transform: "translateY(-18px)" }) : null),
  };
  const shape = `absolute flex flex-col items-stretch justify-start overflow-hidden text-left outline-none transition-colors duration-150 ${FILL_CLASSES[fill.role]} ${tile.depth === 1 ? "rounded-[4px]" : "rounded-[2px]"} ${exiting ? "pointer-events-none" : ""}`;
  // The padding (px-2) and the header's gap (gap-2) are the room `tile_label` leaves.
  const size = show_size && <span className={`${SIZE_CLASS} shrink-0 ${size_tone}`}>{size_text}</span>;
  const label =
    mode === "header" ? (
      <span className={`flex h-[22px] items-center gap-2 px-2 text-[12px] ${text_tone}`}>
        <span className="min-w-0 flex-1 truncate font-medium">{title}</span>
        {size}
      </span>
    ) : mode === "none" ? null : (
      <span className={`flex flex-col px-2 pt-1.5 text-[12px] leading-[15px] ${text_tone}`}>
        <span className="truncate font-medium">{title}</span>
        {size}
      </span>
    );

  if (!tile.node) {
    return (
      <div aria-hidden data-tile-key={tile.key} className={shape} style={style}>
        {label}
      </div>
    );
  }
  return (
    <button
      type="button"
      data-tile-key={tile.key}
      data-tile-id={tile.node.id}
      data-depth={tile.depth}
      aria-label={tile_accessible_name(tile, selected, size_text)}
      aria-pressed={is_removable(tile.node) ? selected : undefined}
      tabIndex={tab_stop ? 0 : -1}
      className={`${shape} focus-visible:ring-2 focus-visible:ring-accent-500 focus-visible:ring-offset-1`}
      style={style}
    >
      {label}
    </button>
  );
});

function HoverCard({
  tile,
  selected,
  folderName,
  home,
  position,
}: {
  tile: MapTile;
  selected: boolean;
  folderName: string;
  home: string | undefined;
  position: { left: number; top: number };
}) {
  const node = tile.node;
  const hint = card_hint(tile, selected);
  let size_line = format_bytes(tile.bytes);
  if (tile.depth === 1 && node) size_line += ` · ${share_text(node.share)} of ${folderName}`;
  let detail: string | null = null;
  if (node?.kind === "directory") {
    detail = count_noun(node.files, "file") + (node.modified ? ` · changed ${format_date(node.modified)}` : "");
  } else if (node?.kind === "file" && node.modified) {
    detail = `Modified ${format_date(node.modified)}`;
  }
  return (
    <div
      role="tooltip"
      data-hover-card
      className="pointer-events-none absolute z-20 flex flex-col gap-0.5 rounded-group border border-line bg-content/95 px-3 py-2 text-[12px] shadow-[0_8px_30px_rgb(22_27_38/0.16)] backdrop-blur"
      style={{ left: position.left, top: position.top, width: CARD_WIDTH }}
    >
      <span className="truncate text-[13px] font-semibold">{node_title(node, tile.count)}</span>
      {node && <span className="truncate text-tertiary">{tilde_path(node.path, home)}</span>}
      <span className="text-secondary">{size_line}</span>
      {detail && <span className="text-secondary">{detail}</span>}
      {hint && <span className="pt-0.5 text-accent-500">{hint}</span>}
    </div>
  );
}
