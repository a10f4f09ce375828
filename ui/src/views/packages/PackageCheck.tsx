import { Checkbox } from "@base-ui/react/checkbox";
import { Check } from "lucide-react";

/** The view's check box with its accessible label. */
export function PackageCheck({
  label,
  checked,
  disabled = false,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <Checkbox.Root
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onCheckedChange={(next) => onChange(next)}
      className="flex h-4 w-4 shrink-0 items-center justify-center rounded-check border border-ink-400/70 bg-content outline-none focus-visible:ring-2 focus-visible:ring-accent-500/60 data-[checked]:border-orange-500 data-[checked]:bg-orange-500 data-[disabled]:opacity-45"
    >
      <Checkbox.Indicator className="text-on-orange">
        <Check className="h-3 w-3" strokeWidth={3} />
      </Checkbox.Indicator>
    </Checkbox.Root>
  );
}
