import { Checkbox } from "@base-ui/react/checkbox";
import { Menu } from "@base-ui/react/menu";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, Check, Ellipsis, Minus } from "lucide-react";
import { motion } from "motion/react";
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { format_bytes } from "../lib/format";
import { use_reduced_motion } from "./motion_pref";
import { RowMenuPopup } from "./RowMenu";
import {
  bar_fraction,
  largest_bytes,
  next_sort,
  selection_state,
  sort_rows,
  toggle_all,
  toggle_selected,
  type ListColumn,
  type Selection,
  type Sort,
} from "./selection";

/** What a view's renderer gives for a row. */
export interface RowPresentation {
  icon: ReactNode;
  title: ReactNode;
  badges?: ReactNode;
  subtitle?: ReactNode;
}

/** One group of a grouped list: a header row with a checkbox over the group's selectable rows,
 *  its information rows, then its rows (sorted within the group). */
export interface ListGroup<T> {
  id: string;
  /** Names the header's checkbox. */
  selectLabel: string;
  /** What follows the checkbox in the header row. */
  header: ReactNode;
  info?: readonly { id: string; content: ReactNode }[];
  items: readonly T[];
}

export const GROUP_HEADER_HEIGHT = 56;
export const INFO_ROW_HEIGHT = 36;
export const CLOSING_ROW_HEIGHT = 52;

/** A line of the virtualised list: a row of the view or, in a grouped list, a group's header,
 *  one of its information rows, or the closing line. */
type Line<T> =
  | { kind: "row"; row: T; group: number }
  | { kind: "header"; group: number }
  | { kind: "info"; group: number; id: string; content: ReactNode }
  | { kind: "closing" };

export interface SharedListProps<T> {
  /** The rows of a list without groups; a grouped list takes its rows from `groups`. */
  items: readonly T[];
  /** A grouped list; the header of the group at the top stays pinned while it scrolls. */
  groups?: readonly ListGroup<T>[];
  /** A last line under the groups. */
  closing?: ReactNode;
  getId: (row: T) => string;
  getBytes: (row: T) => number;
  getName: (row: T) => string;
  renderPrimary: (row: T) => RowPresentation;
  columns?: readonly ListColumn<T>[];
  selected: Selection;
  onSelectedChange: (selection: Set<string>) => void;
  sort: Sort;
  onSortChange: (sort: Sort) => void;
  exitingIds?: ReadonlySet<string>;
  rowMenu?: (row: T) => ReactNode;
  isSelectable?: (row: T) => boolean;
  rowHeight?: number;
  label: string;
  /** A narrow list (beside a map): a smaller size column with a shorter bar. */
  compact?: boolean;
}

const EXIT_EASE = [0.16, 1, 0.3, 1] as const;
// The header and every row share the list's tracks. Below 56rem (the main area of the smallest
// window, or a list beside a map) the columns take their narrow widths and the gaps close up.
const ROW_GRID =
  "gap-3 px-5 [grid-template-columns:var(--list-tracks)] @max-4xl:gap-2 @max-4xl:px-4 @max-4xl:[grid-template-columns:var(--list-tracks-narrow)]";
const SIZE_WIDTH = 150;
const COMPACT_SIZE_WIDTH = 104;
// Room for the widest size ("999.9 MB") beside its 64 px bar.
const NARROW_SIZE_WIDTH = 136;
const MENU_WIDTH = 32;

export function SharedList<T>(props: SharedListProps<T>) {
  const {
    items, getId, getBytes, getName, renderPrimary, columns = [], selected, onSelectedChange,
    sort, onSortChange, exitingIds, rowMenu, isSelectable, rowHeight = 48, label, compact = false, groups, closing,
  } = props;
  const reduced = use_reduced_motion();
  const scroller = useRef<HTMLDivElement>(null);
  // Row id -> what readies that row's menu; called when the pointer enters the row.
  const menu_arms = useRef(new Map<string, () => void>());

  const can_pick = useCallback((row: T) => (isSelectable ? isSelectable(row) : true), [isSelectable]);
  const lines = useMemo((): Line<T>[] => {
    if (!groups) return sort_rows(items, sort, getBytes, getName, columns).map((row) => ({ kind: "row", row, group: -1 }));
    const out: Line<T>[] = [];
    groups.forEach((group, index) => {
      out.push({ kind: "header", group: index });
      for (const info of group.info ?? []) out.push({ kind: "info", group: index, id: info.id, content: info.content });
      for (const row of sort_rows(group.items, sort, getBytes, getName, columns)) out.push({ kind: "row", row, group: index });
    });
    if (closing !== undefined) out.push({ kind: "closing" });
    return out;
  }, [items, groups, closing, sort, getBytes, getName, columns]);
  const rows = useMemo(
    () => lines.flatMap((line) => (line.kind === "row" ? [line.row] : [])),
    [lines],
  );
  const selectable_ids = useMemo(() => rows.filter(can_pick).map(getId), [rows, can_pick, getId]);
  const group_ids = useMemo(
    () => (groups ?? []).map((group) => group.items.filter(can_pick).map(getId)),
    [groups, can_pick, getId],
  );
  const largest = useMemo(() => largest_bytes(rows, getBytes), [rows, getBytes]);
  const all_state = selection_state(selected, selectable_ids);

  const height_of = useCallback(
    (line: Line<T>) =>
      line.kind === "header"
        ? GROUP_HEADER_HEIGHT
        : line.kind === "info"
          ? INFO_ROW_HEIGHT
          : line.kind === "closing"
            ? CLOSING_ROW_HEIGHT
            : rowHeight,
    [rowHeight],
  );
  // Where each line starts; the heights are fixed, so the pinned header is found from these.
  const starts = useMemo(() => {
    let at = 0;
    return lines.map((line) => {
      const start = at;
      at += height_of(line);
      return start;
    });
  }, [lines, height_of]);

  // The line whose row holds the focus stays drawn wherever the list scrolls, so the focus
  // never falls out of the list with it; a row the keys move to is drawn before it is scrolled to.
  const [focused, set_focused] = useState<number | null>(null);
  const pending_focus = useRef<number | null>(null);
  const keep_focused = useCallback(
    (range: Range) => {
      const drawn = defaultRangeExtractor(range);
      if (focused === null || focused >= range.count || drawn.includes(focused)) return drawn;
      return [...drawn, focused].sort((a, b) => a - b);
    },
    [focused],
  );
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scroller.current,
    estimateSize: (index) => height_of(lines[index]),
    overscan: 10,
    paddingEnd: 88,
    getItemKey: (index) => line_key(lines[index], getId, groups),
    rangeExtractor: keep_focused,
  });
  useEffect(() => {
    const index = pending_focus.current;
    if (index === null) return;
    const row = scroller.current?.querySelector<HTMLElement>(`[data-line-index="${index}"]`);
    const control = row ? row_control(row) : null;
    if (!control) return;
    pending_focus.current = null;
    control.focus({ preventScroll: true });
  });

  // The group whose header has scrolled above the top: its header is drawn pinned there.
  const offset = virtualizer.scrollOffset ?? 0;
  let pinned = -1;
  if (groups && offset > 0) {
    for (let index = 0; index < lines.length && starts[index] < offset; index++) {
      const line = lines[index];
      if (line.kind === "header") pinned = line.group;
    }
  }

  function group_header(index: number, hidden: boolean) {
    const group = groups![index];
    const ids = group_ids[index];
    const state = selection_state(selected, ids);
    return (
      <div
        data-group-id={group.id}
        aria-hidden={hidden || undefined}
        inert={hidden}
        className="flex h-full items-center gap-3 border-b border-line bg-raised px-5 @max-4xl:px-4"
      >
        <CheckBox
          label={group.selectLabel}
          checked={state === "all"}
          indeterminate={state === "some"}
          disabled={ids.length === 0}
          onChange={() => onSelectedChange(toggle_all(selected, ids))}
        />
        <div className="flex min-w-0 flex-1 items-center gap-2.5">{group.header}</div>
      </div>
    );
  }

  function select_all(): void {
    if (selectable_ids.length === 0) return;
    onSelectedChange(toggle_all(selected, selectable_ids));
  }

  /** A row the keys can move to: one that can be ticked. */
  const can_focus = (index: number): boolean => {
    const line = lines[index];
    return line?.kind === "row" && can_pick(line.row);
  };

  /** The first row from line `from` on that the keys can move to, in the direction of `step`
   *  (`from` itself included); -1 when there is none. */
  function reachable(from: number, step: 1 | -1): number {
    for (let index = from; index >= 0 && index < lines.length; index += step) {
      if (can_focus(index)) return index;
    }
    return -1;
  }

  function focus_line(index: number): void {
    if (index < 0) return;
    pending_focus.current = index;
    set_focused(index);
    virtualizer.scrollToIndex(index);
  }

  /** Arrows, Home, End and the Page keys on any control of a row move the focus to another row,
   *  which is drawn and scrolled to; the focus stays in the list however far it goes. */
  function on_row_key(event: KeyboardEvent<HTMLElement>, index: number): void {
    // Keys of a menu drawn outside the row, or taken by a control, are not the list's.
    if (event.defaultPrevented || !event.currentTarget.contains(event.target as Node)) return;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? rowHeight) / rowHeight) - 1);
    let target: number;
    switch (event.key) {
      case "ArrowDown":
        target = reachable(index + 1, 1);
        break;
      case "ArrowUp":
        target = reachable(index - 1, -1);
        break;
      case "Home":
        target = reachable(0, 1);
        break;
      case "End":
        target = reachable(lines.length - 1, -1);
        break;
      case "PageDown":
        target = reachable(Math.min(index + page, lines.length - 1), 1);
        if (target < 0) target = reachable(lines.length - 1, -1);
        break;
      case "PageUp":
        target = reachable(Math.max(index - page, 0), -1);
        if (target < 0) target = reachable(0, 1);
        break;
      default:
        return;
    }
    event.preventDefault();
    if (target !== index) focus_line(target);
  }

  function on_check_key(event: KeyboardEvent): void {
    if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      select_all();
    }
  }

  // Two sets of tracks: the list's own below a narrow width (see ROW_GRID) gives the name
  // the room that wide columns would take.
  const tracks = (narrow: boolean) =>
    `20px minmax(0,1fr) ${columns.map((c) => `${narrow ? (c.narrowWidth ?? c.width) : c.width}px`).join(" ")} ${compact ? COMPACT_SIZE_WIDTH : narrow ? NARROW_SIZE_WIDTH : SIZE_WIDTH}px${rowMenu ? ` ${MENU_WIDTH}px` : ""}`;
  const grid_tracks = { "--list-tracks": tracks(false), "--list-tracks-narrow": tracks(true) } as CSSProperties;

  function sort_button(by: string, text: string, align: "left" | "right" = "left") {
    const active = sort.by === by;
    return (
      <button
        type="button"
        onClick={() => onSortChange(next_sort(sort, by))}
        className={`inline-flex items-center gap-1 rounded px-0.5 font-medium outline-none hover:text-text focus-visible:ring-2 focus-visible:ring-accent-500/60 ${active ? "text-text" : ""} ${align === "right" ? "justify-self-end" : ""}`}
      >
        {text}
        {active && (sort.direction === "asc" ? <ArrowUp aria-hidden className="h-3 w-3" /> : <ArrowDown aria-hidden className="h-3 w-3" />)}
      </button>
    );
  }

  return (
    <div className="@container flex h-full flex-col" role="group" aria-label={label} style={grid_tracks}>
      <div className={`grid h-8 shrink-0 items-center border-b border-line text-[12px] text-tertiary ${ROW_GRID}`}>
        <CheckBox
          label="Select all"
          checked={all_state === "all"}
          indeterminate={all_state === "some"}
          disabled={selectable_ids.length === 0}
          onChange={select_all}
        />
        {sort_button("name", "Name")}
        {columns.map((column) => (
          <span key={column.id} className={column.align === "right" ? "justify-self-end" : ""}>
            {column.sortValue ? sort_button(column.id, column.label, column.align) : column.label}
          </span>
        ))}
        {sort_button("size", "Size", "right")}
        {rowMenu && <span />}
      </div>
      <div ref={scroller} className="min-h-0 flex-1 overflow-y-auto">
        {pinned >= 0 && (
          <div data-pinned-header className="sticky top-0 z-[5] shadow-sm" style={{ height: GROUP_HEADER_HEIGHT, marginBottom: -GROUP_HEADER_HEIGHT }}>
            {group_header(pinned, false)}
          </div>
        )}
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const line = lines[item.index];
            if (line.kind !== "row") {
              const place = { top: item.start, height: item.size };
              if (line.kind === "header") {
                return (
                  <div key={item.key} className="absolute left-0 w-full" style={place}>
                    {group_header(line.group, line.group === pinned)}
                  </div>
                );
              }
              return (
                <div
                  key={item.key}
                  className={`absolute left-0 flex w-full items-center border-b border-line/60 text-[12px] text-secondary ${line.kind === "info" ? "pl-12 pr-5" : "justify-center px-5 text-tertiary"}`}
                  style={place}
                >
                  {line.kind === "info" ? line.content : closing}
                </div>
              );
            }
            const row = line.row;
            const id = getId(row);
            const name = getName(row);
            const can_select = can_pick(row);
            const is_selected = selected.has(id);
            const exiting = exitingIds?.has(id) ?? false;
            const view = renderPrimary(row);
            const bytes = getBytes(row);
            return (
              <motion.div
                key={item.key}
                data-row-id={id}
                initial={false}
                animate={
                  exiting
                    ? reduced
                      ? { opacity: 0 }
                      : { opacity: 0, filter: "blur(3px)", y: -18 }
                    : { opacity: 1, filter: "blur(0px)", y: 0 }
                }
                transition={{ duration: exiting ? 0.42 : 0, ease: EXIT_EASE }}
                onClick={() => {
                  if (can_select && !exiting) onSelectedChange(toggle_selected(selected, id));
                }}
                onPointerEnter={() => menu_arms.current.get(id)?.()}
                onKeyDown={(event) => on_row_key(event, item.index)}
                onFocus={() => set_focused(item.index)}
                onBlur={(event) => {
                  if (!scroller.current?.contains(event.relatedTarget as Node | null)) set_focused(null);
                }}
                data-line-index={item.index}
                className={`group absolute left-0 grid w-full items-center border-b border-line/60 ${ROW_GRID} ${exiting ? "pointer-events-none" : ""} ${is_selected ? "bg-row-selected hover:bg-row-selected-hover" : "hover:bg-row-hover"} ${can_select ? "" : "opacity-55"}`}
                style={{ top: item.start, height: rowHeight }}
              >
                <CheckBox
                  label={`Select ${name}`}
                  checked={is_selected}
                  disabled={!can_select}
                  index={item.index}
                  onKeyDown={on_check_key}
                  onChange={() => onSelectedChange(toggle_selected(selected, id))}
                />
                <div className="flex min-w-0 items-center gap-2.5">
                  {view.icon}
                  <div className="min-w-0">
                    <div className="flex min-w-0 items-center gap-1.5">
                      <span className="truncate font-medium">{view.title}</span>
                      {view.badges}
                    </div>
                    {view.subtitle !== undefined && (
                      <div className="selectable truncate text-[12px] text-tertiary">{view.subtitle}</div>
                    )}
                  </div>
                </div>
                {columns.map((column) => (
                  <div key={column.id} className={`truncate text-secondary ${column.align === "right" ? "text-right" : ""}`}>
                    {column.render(row)}
                  </div>
                ))}
                <div className="flex items-center justify-end gap-2.5">
                  <span className="figure text-[13px] tabular-nums">{format_bytes(bytes)}</span>
                  <span className={`h-1 shrink-0 overflow-hidden rounded-full bg-ink-500/15 ${compact ? "w-8" : "w-16"}`}>
                    <span
                      data-size-bar
                      className={`block h-full rounded-full ${is_selected ? "bg-orange-500" : "bg-accent-500"}`}
                      style={{ width: `${bar_fraction(bytes, largest) * 100}%` }}
                    />
                  </span>
                </div>
                {rowMenu && <RowMenuButton id={id} name={name} menu={() => rowMenu(row)} arms={menu_arms.current} />}
              </motion.div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

/** The first control of a row that takes the focus: its check box, or, when the row cannot be
 *  ticked, its Open button or its row menu. */
export function row_control(row: HTMLElement): HTMLElement | null {
  const controls = row.querySelectorAll<HTMLElement>("[data-row-check], button");
  return (
    [...controls].find(
      (control) =>
        !control.hasAttribute("data-disabled") &&
        control.getAttribute("aria-disabled") !== "true" &&
        !(control as HTMLButtonElement).disabled,
    ) ?? null
  );
}

function line_key<T>(line: Line<T>, getId: (row: T) => string, groups: readonly ListGroup<T>[] | undefined): string {
  switch (line.kind) {
    case "row":
      return getId(line.row);
    case "header":
      return `group:${groups![line.group].id}`;
    case "info":
      return `info:${groups![line.group].id}:${line.id}`;
    case "closing":
      return "closing";
  }
}

const MENU_BUTTON =
  "flex h-6 w-6 items-center justify-center rounded-inner text-secondary opacity-0 outline-none group-hover:opacity-100 hover:bg-ink-500/15 focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[popup-open]:opacity-100";

/** A row's "More actions" button. The menu itself is costly to set up for every row a long
 *  list draws, so a plain button stands in until the pointer enters the row or the focus
 *  reaches the button. */
function RowMenuButton({
  id,
  name,
  menu,
  arms,
}: {
  id: string;
  name: string;
  menu: () => ReactNode;
  arms: Map<string, () => void>;
}) {
  const [armed, set_armed] = useState(false);
  const focus_on_arm = useRef(false);
  const trigger = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (armed && focus_on_arm.current) trigger.current?.focus();
  }, [armed]);
  useEffect(() => {
    if (armed) return;
    const arm = () => set_armed(true);
    arms.set(id, arm);
    return () => {
      if (arms.get(id) === arm) arms.delete(id);
    };
  }, [armed, arms, id]);
  if (!armed) {
    return (
      <button
        type="button"
        aria-label={`More actions for ${name}`}
        aria-haspopup="menu"
        className={MENU_BUTTON}
        onClick={(event) => event.stopPropagation()}
        onPointerEnter={() => set_armed(true)}
        onFocus={() => {
          focus_on_arm.current = true;
          set_armed(true);
        }}
      >
        <Ellipsis className="h-4 w-4" />
      </button>
    );
  }
  return (
    <Menu.Root>
      <Menu.Trigger
        ref={trigger}
        aria-label={`More actions for ${name}`}
        onClick={(event) => event.stopPropagation()}
        className={MENU_BUTTON}
      >
        <Ellipsis className="h-4 w-4" />
      </Menu.Trigger>
      <RowMenuPopup>{menu()}</RowMenuPopup>
    </Menu.Root>
  );
}

function CheckBox({
  label,
  checked,
  indeterminate = false,
  disabled,
  index,
  onChange,
  onKeyDown,
}: {
  label: string;
  checked: boolean;
  indeterminate?: boolean;
  disabled: boolean;
  index?: number;
  onChange: () => void;
  onKeyDown?: (event: KeyboardEvent) => void;
}) {
  return (
    <Checkbox.Root
      aria-label={label}
      checked={checked}
      indeterminate={indeterminate}
      disabled={disabled}
      onCheckedChange={onChange}
      onKeyDown={onKeyDown}
      onClick={(event) => event.stopPropagation()}
      data-row-check={index}
      className="flex h-4 w-4 items-center justify-center rounded-check border border-ink-400/70 bg-content outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[checked]:border-orange-500 data-[checked]:bg-orange-500 data-[indeterminate]:border-orange-500 data-[indeterminate]:bg-orange-500 data-[disabled]:opacity-45"
    >
      <Checkbox.Indicator className="text-on-orange">
        {indeterminate ? <Minus className="h-3 w-3" strokeWidth={3} /> : <Check className="h-3 w-3" strokeWidth={3} />}
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}
