// Small shared controls, built on Base UI primitives and styled by role. The button and the
// spinner live apart, so that the first view can show them without loading Base UI.
import { Progress } from "@base-ui/react/progress";
import { Toggle } from "@base-ui/react/toggle";
import { ToggleGroup } from "@base-ui/react/toggle-group";
import { Tooltip as BaseTooltip } from "@base-ui/react/tooltip";
import { WORDS } from "@platform-words";
import { Search, TriangleAlert, X } from "lucide-react";
import type { ReactElement, ReactNode } from "react";
import { open_privacy_settings } from "../lib/system_actions";
import { Button } from "./buttons";

export { Button, Spinner, type ButtonProps, type ButtonSize, type ButtonStyle } from "./buttons";

export type BadgeTone = "neutral" | "blue" | "caution" | "danger" | "success" | "orange";
const BADGE_TONES: Record<BadgeTone, string> = {
  neutral: "bg-ink-500/12 text-secondary",
  blue: "bg-accent-500/12 text-accent-600 dark:text-accent-300",
  caution: "bg-caution/15 text-caution",
  danger: "bg-danger/12 text-danger",
  success: "bg-success/12 text-success",
  orange: "bg-orange-500/14 text-orange-500",
};

export function Badge({ tone = "neutral", children }: { tone?: BadgeTone; children: ReactNode }) {
  return (
    <span className={`inline-flex h-[18px] shrink-0 items-center whitespace-nowrap rounded-[5px] px-1.5 text-[11px] font-medium ${BADGE_TONES[tone]}`}>
      {children}
    </span>
  );
}

export type TileTone = "blue" | "orange" | "grey" | "success" | "caution";
const TILE_TONES: Record<TileTone, string> = {
  blue: "bg-accent-500/12 text-accent-500",
  orange: "bg-orange-500/12 text-orange-500",
  grey: "bg-ink-500/12 text-ink-500",
  success: "bg-success/12 text-success",
  caution: "bg-caution/14 text-caution",
};

export function IconTile({ icon, tone = "blue" }: { icon: ReactNode; tone?: TileTone }) {
  return (
    <span className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-inner [&_svg]:h-4 [&_svg]:w-4 ${TILE_TONES[tone]}`}>
      {icon}
    </span>
  );
}

/** A number is a fill (clamped to 0..1); null is a sweeping bar, or a still one with reduced motion. */
export function ProgressBar({ value, label }: { value: number | null; label: string }) {
  const clamped = value === null || !Number.isFinite(value) ? null : Math.min(1, Math.max(0, value));
  return (
    <Progress.Root
      value={clamped === null ? null : Math.round(clamped * 100)}
      aria-label={label}
      className="w-full"
    >
      <Progress.Track className="relative h-1.5 w-full overflow-hidden rounded-full bg-ink-500/15">
        {clamped === null ? (
          <span className="absolute inset-y-0 left-0 w-1/3 rounded-full bg-accent-500 animate-sweep motion-reduce:w-full motion-reduce:animate-none motion-reduce:opacity-60" />
        ) : (
          <Progress.Indicator className="block h-full rounded-full bg-accent-500 transition-[width] duration-200" />
        )}
      </Progress.Track>
    </Progress.Root>
  );
}

/** The tooltips' timing for everything inside: a short wait before the first, none between
 *  neighbours. */
export function TooltipTiming({ children }: { children: ReactNode }) {
  return (
    <BaseTooltip.Provider delay={550} closeDelay={0} timeout={400}>
      {children}
    </BaseTooltip.Provider>
  );
}

export function Tooltip({
  content,
  side = "bottom",
  children,
}: {
  content: ReactNode;
  side?: "top" | "bottom" | "left" | "right";
  children: ReactElement;
}) {
  return (
    <BaseTooltip.Root>
      <BaseTooltip.Trigger render={children} />
      <BaseTooltip.Portal>
        <BaseTooltip.Positioner side={side} sideOffset={6}>
          <BaseTooltip.Popup className="rounded-inner bg-ink-900 px-2 py-1 text-[12px] text-white shadow-lg dark:bg-ink-700">
            {content}
          </BaseTooltip.Popup>
        </BaseTooltip.Positioner>
      </BaseTooltip.Portal>
    </BaseTooltip.Root>
  );
}

/** The toolbar's search field, at the toolbar's right end: 160 to 224 px wide, on a line of its
 *  own when less is left. */
export function FilterField({
  value,
  onChange,
  placeholder = "Filter",
}: {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
}) {
  return (
    <div className="relative ml-auto flex h-7 max-w-56 shrink-0 grow basis-40 items-center rounded-control border border-line bg-raised focus-within:ring-2 focus-within:ring-accent-500/50">
      <Search aria-hidden className="ml-2 h-3.5 w-3.5 text-tertiary" />
      <input
        type="search"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") onChange("");
        }}
        className="h-full min-w-0 flex-1 bg-transparent px-1.5 outline-none placeholder:text-tertiary [&::-webkit-search-cancel-button]:hidden"
      />
      {value !== "" && (
        <button type="button" aria-label="Clear filter" onClick={() => onChange("")} className="mr-1 rounded p-0.5 text-tertiary hover:text-text">
          <X className="h-3.5 w-3.5" />
        </button>
      )}
    </div>
  );
}

export interface ChoiceOption<V extends string | number> {
  value: V;
  label: string;
  count?: number;
}

/** A row of toggle buttons with exactly one pressed. */
export function SegmentedChoice<V extends string | number>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: V;
  options: readonly ChoiceOption<V>[];
  onChange: (value: V) => void;
}) {
  return (
    <ToggleGroup
      aria-label={label}
      value={[String(value)]}
      onValueChange={(values) => {
        const picked = options.find((option) => String(option.value) === values[0]);
        if (picked) onChange(picked.value);
      }}
      className="inline-flex h-7 shrink-0 items-center gap-0.5 rounded-control bg-ink-500/10 p-0.5"
    >
      {options.map((option) => (
        <Toggle
          key={String(option.value)}
          value={String(option.value)}
          className="h-6 rounded-inner px-2.5 text-[12px] whitespace-nowrap font-medium text-secondary outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[pressed]:bg-content data-[pressed]:text-text data-[pressed]:shadow-sm"
        >
          {option.label}
          {option.count !== undefined && <span className="ml-1 text-tertiary">{option.count}</span>}
        </Toggle>
      ))}
    </ToggleGroup>
  );
}

/** The notice of places a scan could not read, which sends the user to the privacy settings
 *  where the system has them; `text` may hold parts in other styles. */
export function InfoNotice({ text }: { text: ReactNode }) {
  return (
    <div className="flex items-center gap-2 rounded-group border border-caution/30 bg-caution/8 px-3 py-2">
      <TriangleAlert aria-hidden className="h-4 w-4 shrink-0 text-caution" />
      <span className="flex-1 text-secondary">{text}</span>
      {WORDS.privacy_settings && (
        <Button size="sm" onClick={open_privacy_settings}>
          Open Privacy Settings
        </Button>
      )}
    </div>
  );
}
