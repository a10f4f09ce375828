import { Checkbox } from "@base-ui/react/checkbox";
import { Menu } from "@base-ui/react/menu";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ArrowDown, ArrowUp, Check, Ellipsis, Minus } from "lucide-react";
import { motion } from "motion/react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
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

export interface SharedListProps<T> {
  items: readonly T[];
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
const SIZE_WIDTH = 150;
const COMPACT_SIZE_WIDTH = 104;
const MENU_WIDTH = 32;

export function SharedList<T>(props: SharedListProps<T>) {
  const {
    items, getId, getBytes, getName, renderPrimary, columns = [], selected, onSelectedChange,
    sort, onSortChange, exitingIds, rowMenu, isSelectable, rowHeight = 48, label, compact = false,
  } = props;
  const reduced = use_reduced_motion();
  const scroller = useRef<HTMLDivElement>(null);
  // Row id -> what readies that row's menu; called when the pointer enters the row.
  const menu_arms = useRef(new Map<string, () => void>());

  const rows = useMemo(
    () => sort_rows(items, sort, getBytes, getName, columns),
    [items, sort, getBytes, getName, columns],
  );
  const selectable_ids = useMemo(
    () => rows.filter((row) => (isSelectable ? isSelectable(row) : true)).map(getId),
    [rows, isSelectable, getId],
  );
  const largest = useMemo(() => largest_bytes(rows, getBytes), [rows, getBytes]);
  const all_state = selection_state(selected, selectable_ids);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan: 10,
    paddingEnd: 88,
    getItemKey: (index) => getId(rows[index]),
  });

  function select_all(): void {
    if (selectable_ids.length === 0) return;
    onSelectedChange(toggle_all(selected, selectable_ids));
  }

  function focus_row(index: number): void {
    if (index < 0 || index >= rows.length) return;
    virtualizer.scrollToIndex(index);
    requestAnimationFrame(() => {
      scroller.current?.querySelector<HTMLElement>(`[data-row-check="${index}"]`)?.focus();
    });
  }

  function on_check_key(event: KeyboardEvent, index: number): void {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      focus_row(index + (event.key === "ArrowDown" ? 1 : -1));
    } else if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      select_all();
    }
  }

  const grid = `20px minmax(0,1fr) ${columns.map((c) => `${c.width}px`).join(" ")} ${compact ? COMPACT_SIZE_WIDTH : SIZE_WIDTH}px${rowMenu ? ` ${MENU_WIDTH}px` : ""}`;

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
    <div className="flex h-full flex-col" role="group" aria-label={label}>
      <div
        className="grid h-8 shrink-0 items-center gap-3 border-b border-line px-5 text-[12px] text-tertiary"
        style={{ gridTemplateColumns: grid }}
      >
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
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            const id = getId(row);
            const name = getName(row);
            const can_select = isSelectable ? isSelectable(row) : true;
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
                className={`group absolute left-0 grid w-full items-center gap-3 border-b border-line/60 px-5 ${exiting ? "pointer-events-none" : ""} ${is_selected ? "bg-row-selected hover:bg-row-selected-hover" : "hover:bg-row-hover"} ${can_select ? "" : "opacity-55"}`}
                style={{ top: item.start, height: rowHeight, gridTemplateColumns: grid }}
              >
                <CheckBox
                  label={`Select ${name}`}
                  checked={is_selected}
                  disabled={!can_select}
                  index={item.index}
                  onKeyDown={(event) => on_check_key(event, item.index)}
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
