import { ArrowRight } from "lucide-react";
import { motion } from "motion/react";
import { useRef } from "react";
import { count_noun, format_bytes } from "../lib/format";
import { Button } from "./controls";

export function SelectionBar({
  count,
  bytes,
  onReview,
  onClear,
  actionLabel = "Review",
}: {
  count: number;
  bytes: number;
  onReview: () => void;
  onClear: () => void;
  actionLabel?: string;
}) {
  const shown = count > 0;
  // Keep the last figures while the bar sinks away.
  const last = useRef({ count, bytes });
  if (shown) last.current = { count, bytes };
  return (
    <motion.div
      role="region"
      aria-label="Selection"
      aria-hidden={!shown}
      inert={!shown}
      initial={false}
      animate={shown ? { y: 0, opacity: 1 } : { y: 24, opacity: 0 }}
      transition={{ duration: shown ? 0.22 : 0.15, ease: [0.16, 1, 0.3, 1] }}
      className="pointer-events-none absolute inset-x-0 bottom-4 z-10 flex justify-center"
    >
      <div className="pointer-events-auto flex items-center gap-3 rounded-card border border-line bg-content/95 py-2 pr-2 pl-4 shadow-[0_8px_30px_rgb(22_27_38/0.16)] backdrop-blur">
        <span aria-hidden className="h-2 w-2 rounded-full bg-orange-500" />
        <span className="font-medium">
          {count_noun(last.current.count, "item")} selected · {format_bytes(last.current.bytes)}
        </span>
        <Button look="ghost" onClick={onClear}>
          Deselect
        </Button>
        <Button look="primary" onClick={onReview}>
          {actionLabel}
          <ArrowRight aria-hidden className="h-3.5 w-3.5" />
        </Button>
      </div>
    </motion.div>
  );
}
