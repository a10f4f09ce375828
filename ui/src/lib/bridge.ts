// The one place that touches the application's page interface. The native window injects
// `window.__VANTOREL__` before the page's scripts run; without it the page is a preview.

/** The native side's page interface. Replies resolve with the parsed JSON result and reject
 *  with the parsed JSON error value; events deliver their parsed JSON payload. */
export interface Bridge {
  invoke(name: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VANTOREL__?: Bridge;
  }
}

/** The injected bridge, or null in preview. */
export function native_bridge(): Bridge | null {
  if (typeof window === "undefined") return null;
  const bridge = window.__VANTOREL__;
  return bridge && typeof bridge.invoke === "function" && typeof bridge.listen === "function"
    ? bridge
    : null;
}

/** Decided once, when the page loads. */
export const IN_APP: boolean = native_bridge() !== null;

/** Marks the document for the styles: "desktop" inside the application, "browser" in preview. */
export function mark_shell(root: HTMLElement = document.documentElement): void {
  root.dataset.shell = IN_APP ? "desktop" : "browser";
}
