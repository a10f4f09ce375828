import { Checkbox } from "@base-ui/react/checkbox";
import { Check, Minus } from "lucide-react";
import { motion } from "motion/react";
import type { KeyboardEvent, ReactNode } from "react";
import { format_bytes } from "../lib/format";
import { use_reduced_motion } from "./motion_pref";

const EXIT_EASE = [0.16, 1, 0.3, 1] as const;

export interface ListRowProps {
  /** Names the checkbox: "Select {name}". */
  name: string;
  checked: boolean;
  indeterminate?: boolean;
  onCheckedChange: () => void;
  selectable?: boolean;
  icon: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  wrapSubtitle?: boolean;
  badges?: ReactNode;
  /** Left of the icon, such as a disclosure button. */
  accessory?: ReactNode;
  meta?: ReactNode;
  bytes: number;
  /** Fill of the size bar, 0 to 1. */
  ratio: number;
  /** Outside the clickable area, as a rule a row menu. */
  trailing?: ReactNode;
  leaving?: boolean;
  inset?: boolean;
}

// Up and Down move between the row checkboxes of one list (across its groups).
function move_focus(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const list = event.currentTarget.closest("[data-row-list]");
  if (!list) return;
  const boxes = [...list.querySelectorAll<HTMLElement>("[data-list-row-check]")];
  const at = boxes.indexOf(event.currentTarget);
  const next = boxes[at + (event.key === "ArrowDown" ? 1 : -1)];
  event.preventDefault();
  next?.focus();
}

/** A selectable row of a grouped list: a click anywhere but the trailing control toggles it. */
export function ListRow({
  name,
  checked,
  indeterminate = false,
  onCheckedChange,
  selectable = true,
  icon,
  title,
  subtitle,
  wrapSubtitle = false,
  badges,
  accessory,
  meta,
  bytes,
  ratio,
  trailing,
  leaving = false,
  inset = false,
}: ListRowProps) {
  const reduced = use_reduced_motion();
  const highlighted = selectable && (checked || indeterminate);
  return (
    <motion.div
      data-list-row
      initial={false}
      animate={
        leaving
          ? reduced
            ? { opacity: 0 }
            : { opacity: 0, filter: "blur(3px)", y: -18 }
          : { opacity: 1, filter: "blur(0px)", y: 0 }
      }
      transition={{ duration: leaving ? 0.42 : 0, ease: EXIT_EASE }}
      className={`group flex items-center gap-2 border-b border-line/60 pr-3 ${inset ? "pl-12" : "pl-5"} ${leaving ? "pointer-events-none" : ""} ${highlighted ? "bg-row-selected hover:bg-row-selected-hover" : "hover:bg-row-hover"}`}
    >
      <label className="flex min-w-0 flex-1 cursor-default items-center gap-3 py-2">
        {selectable ? (
          <Checkbox.Root
            aria-label={`Select ${name}`}
            checked={checked}
            indeterminate={indeterminate}
            onCheckedChange={onCheckedChange}
            onKeyDown={move_focus}
            data-list-row-check
            className="flex h-4 w-4 shrink-0 items-center justify-center rounded-check border border-ink-400/70 bg-content outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[checked]:border-orange-500 data-[checked]:bg-orange-500 data-[indeterminate]:border-orange-500 data-[indeterminate]:bg-orange-500"
          >
            <Checkbox.Indicator className="text-on-orange">
              {indeterminate ? <Minus className="h-3 w-3" strokeWidth={3} /> : <Check className="h-3 w-3" strokeWidth={3} />}
            </Checkbox.Indicator>
          </Checkbox.Root>
        ) : (
          <span aria-hidden className="h-4 w-4 shrink-0" />
        )}
        {accessory}
        {icon}
        <span className="min-w-0 flex-1">
          <span className="flex min-w-0 items-center gap-1.5">
            <span className="truncate font-medium">{title}</span>
            {badges}
          </span>
          {subtitle !== undefined && (
            <span className={`block text-[12px] text-tertiary ${wrapSubtitle ? "line-clamp-2" : "truncate"}`}>
              {subtitle}
            </span>
          )}
        </span>
        {meta !== undefined && <span className="shrink-0 text-secondary">{meta}</span>}
        <span className="flex w-[150px] shrink-0 items-center justify-end gap-2.5">
          <span className="figure text-[13px] tabular-nums">{format_bytes(bytes)}</span>
          <span className="h-1 w-16 overflow-hidden rounded-full bg-ink-500/15">
            <span
              data-size-bar
              className={`block h-full rounded-full ${highlighted ? "bg-orange-500" : "bg-accent-500"}`}
              style={{ width: `${Math.max(0, Math.min(1, ratio)) * 100}%` }}
            />
          </span>
        </span>
      </label>
      <span className="w-6 shrink-0">{trailing}</span>
    </motion.div>
  );
}
