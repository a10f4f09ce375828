// Buttons that sit in a list view's header, beside its title.
import { RotateCcw, Sparkles } from "lucide-react";
import { Button, type ButtonSize, type ButtonStyle, Tooltip } from "./controls";

/** Runs the view's scan again; `busy` (a scan under way) disables it. */
export function RescanButton({ onRescan, busy = false }: { onRescan: () => void; busy?: boolean }) {
  return (
    <Tooltip content="Scan again">
      <Button look="ghost" size="icon" aria-label="Scan again" onClick={onRescan} disabled={busy}>
        <RotateCcw aria-hidden className="h-3.5 w-3.5" />
      </Button>
    </Tooltip>
  );
}

/**
 * Selects the set of rows the view proposes (the suggested, the safe, all of them); `tooltip`
 * says what is in the set. Disabled while a scan is under way, as the set may change.
 */
export function SelectSetButton({
  label,
  tooltip,
  onSelect,
  busy,
  look,
  size,
  sparkles = false,
}: {
  label: string;
  tooltip: string;
  onSelect: () => void;
  busy: boolean;
  look?: ButtonStyle;
  size?: ButtonSize;
  sparkles?: boolean;
}) {
  return (
    <Tooltip content={tooltip}>
      <Button look={look} size={size} disabled={busy} onClick={onSelect}>
        {sparkles && <Sparkles aria-hidden className="h-3.5 w-3.5" />}
        {label}
      </Button>
    </Tooltip>
  );
}
