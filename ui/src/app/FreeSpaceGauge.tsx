import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { use_reduced_motion } from "../frame/motion_pref";
import { use_run_totals } from "../frame/removal_store";
import { format_bytes, format_bytes_in_unit, split_bytes } from "../lib/format";
import { system_queries } from "../lib/queries";
import { figure_stretch, gauge_shares } from "./disk_figures";

/** A number that springs from the shown value to each new one (at once with reduced motion);
 *  the first value shows at once. The animation library comes with the first change, so the
 *  first paint does not wait for it. */
export function use_spring_number(target: number | undefined): number | undefined {
  const reduced = use_reduced_motion();
  const [shown, set_shown] = useState(target);
  const current = useRef(target);
  useEffect(() => {
    if (target === undefined) return;
    const jump = () => {
      current.current = target;
      set_shown(target);
    };
    // Nothing to spring from, or to: a value shown from the first render loads no animation.
    if (current.current === undefined || current.current === target || reduced) return jump();
    let stopped = false;
    let controls: { stop(): void } | undefined;
    import("motion/react").then(
      ({ animate }) => {
        if (stopped || current.current === undefined) return;
        controls = animate(current.current, target, {
          type: "spring",
          duration: 1.1,
          bounce: 0,
          onUpdate: (value) => {
            current.current = value;
            set_shown(value);
          },
        });
      },
      () => {
        if (!stopped) jump();
      },
    );
    return () => {
      stopped = true;
      controls?.stop();
    };
  }, [target, reduced]);
  return shown;
}

/** The sidebar's free space: large figures, a bar of used and purgeable, the total, and what
 *  this run cleared. */
export function FreeSpaceGauge() {
  const disk = useQuery(system_queries.disk()).data;
  const totals = use_run_totals();
  const free = use_spring_number(disk?.freeBytes);
  const cleared = totals.freedBytes + totals.trashedBytes;
  if (!disk || free === undefined) return <div className="h-[92px] short:h-[60px]" aria-hidden />;
  const shares = gauge_shares(disk);
  const { unit } = split_bytes(disk.freeBytes);
  return (
    <div className="flex flex-col gap-1.5 px-3 pb-3 short:gap-1 short:pb-2" aria-label="Free space">
      <div className="flex items-baseline gap-1">
        <span
          data-testid="gauge-free"
          className="figure-large text-[26px] font-semibold leading-none short:text-[20px] transition-[font-stretch] duration-700"
          style={{ fontStretch: `${figure_stretch(disk.freeBytes, disk.totalBytes)}%` }}
        >
          {format_bytes_in_unit(free, disk.freeBytes)}
        </span>
        <span className="text-[13px] font-medium text-secondary">{unit}</span>
        <span className="ml-1 text-[12px] text-tertiary">free</span>
      </div>
      <div className="flex h-1.5 overflow-hidden rounded-full bg-ink-500/15">
        <div className="bg-ink-500" style={{ width: `${shares.used * 100}%` }} />
        <div className="bg-ink-400/60" style={{ width: `${shares.purgeable * 100}%` }} />
      </div>
      <div className="text-[12px] text-tertiary">
        of {format_bytes(disk.totalBytes)}
        {disk.purgeableBytes > 0 && ` · ${format_bytes(disk.purgeableBytes)} purgeable`}
      </div>
      {cleared > 0 && (
        <div className="animate-fade-in text-[12px] font-medium text-success" data-testid="cleared">
          Cleared {format_bytes(cleared)} since launch
        </div>
      )}
    </div>
  );
}
