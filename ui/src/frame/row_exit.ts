import { useCallback, useEffect, useRef, useState } from "react";
import { prefers_reduced_motion } from "./motion_pref";

export const EXIT_MS = 420;
export const EXIT_REDUCED_MS = 180;

/** Exit animation of removed rows: `exit_rows(ids, then)` marks the rows as leaving and calls
 *  `then` once the animation is over (at once for no ids). Timers die with the view. */
export function use_row_exit() {
  const [exitingIds, set_exiting] = useState<ReadonlySet<string>>(() => new Set());
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const exit_rows = useCallback((ids: readonly string[], then: () => void) => {
    if (ids.length === 0) {
      then();
      return;
    }
    set_exiting((current) => new Set([...current, ...ids]));
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      then();
      set_exiting((current) => {
        const next = new Set(current);
        for (const id of ids) next.delete(id);
        return next;
      });
    }, prefers_reduced_motion() ? EXIT_REDUCED_MS : EXIT_MS);
    timers.current.add(timer);
  }, []);

  return { exitingIds, exit_rows };
}
