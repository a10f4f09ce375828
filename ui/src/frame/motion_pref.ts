import { useReducedMotion } from "motion/react";

const QUERY = "(prefers-reduced-motion: reduce)";

/** Whether the user prefers reduced motion, read at the time of the call. */
export function prefers_reduced_motion(): boolean {
  return typeof matchMedia === "function" && matchMedia(QUERY).matches;
}

/** The same preference, re-rendering when it changes. */
export function use_reduced_motion(): boolean {
  return useReducedMotion() ?? false;
}
