import { useSyncExternalStore } from "react";

/** The view id the location hash names ("#/space" gives "space"), or null when it names none. */
export function hash_view(hash: string): string | null {
  const match = /^#\/([a-z]+)\/?$/.exec(hash);
  return match ? match[1] : null;
}

function subscribe(listener: () => void): () => void {
  window.addEventListener("hashchange", listener);
  return () => window.removeEventListener("hashchange", listener);
}

/** The view the location hash names, following its changes. */
export function use_hash_view(): string | null {
  return useSyncExternalStore(
    subscribe,
    () => hash_view(window.location.hash),
    () => null,
  );
}
