// The kinds of an application's files in the Libraries, and the label each shows with. The
// uninstall dialog and the Leftovers view read this one table.

export const LEFTOVER_KINDS = [
  "support-files",
  "caches",
  "preferences",
  "container",
  "group-container",
  "saved-state",
  "logs",
  "web-data",
  "cookies",
  "launch-agent",
  "launch-daemon",
  "helper-tool",
  "app-scripts",
] as const;

export type LeftoverKind = (typeof LEFTOVER_KINDS)[number];

const LABELS: Record<LeftoverKind, string> = {
  "support-files": "Support files",
  caches: "Caches",
  preferences: "Preferences",
  container: "Container",
  "group-container": "Group container",
  "saved-state": "Saved state",
  logs: "Logs",
  "web-data": "Web data",
  cookies: "Cookies",
  "launch-agent": "Launch agent",
  "launch-daemon": "Launch daemon",
  "helper-tool": "Helper tool",
  "app-scripts": "App scripts",
};

/** The label of `kind`; an unknown kind shows as it came. */
export function leftover_kind_label(kind: string): string {
  return (LABELS as Record<string, string>)[kind] ?? kind;
}
