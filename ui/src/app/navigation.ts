// Hash routing: the location hash names the view ("#/junk", or "#junk").
import { useSyncExternalStore } from "react";
import type { Bridge } from "../lib/bridge";
import { is_view_id, type ViewId } from "./view_table";

/** The view id the hash names: without its "#" and one "/" after it; "overview" when empty.
 *  The text may name no view. */
export function current_view(hash: string = window.location.hash): string {
  const id = hash.replace(/^#/, "").replace(/^\//, "");
  return id === "" ? "overview" : id;
}

/** The view to show for a hash: the one it names, else the Overview. */
export function shown_view(hash: string): ViewId {
  const id = current_view(hash);
  return is_view_id(id) ? id : "overview";
}

export function navigate_to(id: ViewId): void {
  window.location.hash = `/${id}`;
}

function subscribe(listener: () => void): () => void {
  window.addEventListener("hashchange", listener);
  return () => window.removeEventListener("hashchange", listener);
}

/** The shown view, following the hash. */
export function use_shown_view(): ViewId {
  return useSyncExternalStore(
    subscribe,
    () => shown_view(window.location.hash),
    () => "overview" as const,
  );
}

/** What a "navigate" payload does: a view id goes there, anything else is ignored. */
export function handle_navigate(payload: unknown, go: (id: ViewId) => void = navigate_to): void {
  if (is_view_id(payload)) go(payload);
}

/** Listens for the native menu's "navigate" until the returned function is called. */
export function listen_navigate(bridge: Bridge | null): () => void {
  if (!bridge) return () => undefined;
  let detached = false;
  let detach: (() => void) | null = null;
  bridge
    .listen("navigate", (payload) => handle_navigate(payload))
    .then((stop) => {
      if (detached) stop();
      else detach = stop;
    })
    .catch(() => undefined);
  return () => {
    detached = true;
    detach?.();
  };
}
