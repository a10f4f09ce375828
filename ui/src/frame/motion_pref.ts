import { useSyncExternalStore } from "react";

const QUERY = "(prefers-reduced-motion: reduce)";

/** Whether the user prefers reduced motion, read at the time of the call. */
export function prefers_reduced_motion(): boolean {
  return typeof matchMedia === "function" && matchMedia(QUERY).matches;
}

function subscribe(changed: () => void): () => void {
  if (typeof matchMedia !== "function") return () => undefined;
  const list = matchMedia(QUERY);
  list.addEventListener("change", changed);
  return () => list.removeEventListener("change", changed);
}

/** The same preference, re-rendering when it changes. */
export function use_reduced_motion(): boolean {
  return useSyncExternalStore(subscribe, prefers_reduced_motion, () => false);
}
