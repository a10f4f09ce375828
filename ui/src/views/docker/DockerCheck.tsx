import { Checkbox } from "@base-ui/react/checkbox";
import { Check, Minus } from "lucide-react";

/** The view's check box: checked, indeterminate, disabled, with its accessible label. */
export function DockerCheck({
  label,
  checked,
  indeterminate = false,
  disabled = false,
  onChange,
}: {
  label: string;
  checked: boolean;
  indeterminate?: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <Checkbox.Root
      aria-label={label}
      checked={checked}
      indeterminate={indeterminate}
      disabled={disabled}
      onCheckedChange={(next) => onChange(next)}
      className="flex h-4 w-4 shrink-0 items-center justify-center rounded-check border border-ink-400/70 bg-content outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[checked]:border-orange-500 data-[checked]:bg-orange-500 data-[indeterminate]:border-orange-500 data-[indeterminate]:bg-orange-500 data-[disabled]:opacity-45"
    >
      <Checkbox.Indicator className="text-on-orange">
        {indeterminate ? <Minus className="h-3 w-3" strokeWidth={3} /> : <Check className="h-3 w-3" strokeWidth={3} />}
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}
