import { vi } from "vitest";

/// For tests in jsdom, which has no matchMedia: a stand-in under which the user prefers
/// reduced motion and nothing else matches, so views render without their transitions.
export function stub_reduced_motion() {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query.includes("reduce"),
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
}
