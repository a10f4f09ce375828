// The Projects view's rules: kind groups and counts, the idle choice, suggestions, filters,
// texts and the removal request. Pure functions, so the tables can be tested directly.
import { count_noun, display_locale, format_bytes, tilde_path } from "../../lib/format";
import type { RemovalDialogRequest } from "../../frame/removal_store";
import type { ArtifactKind, ProjectArtifact, ProjectsScanResult } from "./schemas";

export type KindGroup = "javascript" | "output" | "rust" | "python" | "mobile" | "other";
export type KindChoice = "all" | KindGroup;

/** The kind groups in the order the kind choice lists them. */
export const KIND_GROUPS: readonly { id: KindGroup; label: string; kinds: readonly ArtifactKind[] }[] = [
  {
    id: "javascript",
    label: "JavaScript",
    kinds: ["node-modules", "next", "nuxt", "svelte-kit", "turbo", "parcel-cache", "expo", "angular"],
  },
  { id: "output", label: "Build output", kinds: ["dist", "build", "out"] },
  { id: "rust", label: "Rust", kinds: ["target"] },
  { id: "python", label: "Python", kinds: ["venv", "tox", "pytest-cache", "mypy-cache"] },
  { id: "mobile", label: "Mobile", kinds: ["pods", "gradle", "gradle-build", "dart-tool"] },
  { id: "other", label: "Other", kinds: ["vendor", "zig-cache", "terraform"] },
];

const GROUP_OF = new Map<ArtifactKind, KindGroup>(
  KIND_GROUPS.flatMap((group) => group.kinds.map((kind) => [kind, group.id] as const)),
);

export function group_of(kind: ArtifactKind): KindGroup {
  return GROUP_OF.get(kind) ?? "other";
}

export function kind_counts(artifacts: readonly ProjectArtifact[]): Record<KindChoice, number> {
  const counts: Record<KindChoice, number> = {
    all: artifacts.length, javascript: 0, output: 0, rust: 0, python: 0, mobile: 0, other: 0,
  };
  for (const artifact of artifacts) counts[group_of(artifact.kind)] += 1;
  return counts;
}

/** "All", then the chosen group and every group holding artifacts, each with its count. */
export function kind_options(artifacts: readonly ProjectArtifact[], chosen: KindChoice) {
  const counts = kind_counts(artifacts);
  return [
    { value: "all" as KindChoice, label: "All", count: counts.all },
    ...KIND_GROUPS.filter((group) => group.id === chosen || counts[group.id] > 0).map((group) => ({
      value: group.id as KindChoice,
      label: group.label,
      count: counts[group.id],
    })),
  ];
}

/** The idle spans and filter labels of `projectIdleDays`. */
export const IDLE_TEXTS: Record<number, { span: string; label: string }> = {
  14: { span: "2 weeks", label: "2 weeks+" },
  30: { span: "a month", label: "1 month+" },
  90: { span: "3 months", label: "3 months+" },
  180: { span: "6 months", label: "6 months+" },
};

export function idle_texts(idle_days: number): { span: string; label: string } {
  return IDLE_TEXTS[idle_days] ?? IDLE_TEXTS[30];
}

export type IdleChoice = "any" | "idle";

/** Safe to remove in a project idle for long enough: "review" folders never are. */
export function is_suggested(artifact: ProjectArtifact, idle_days: number): boolean {
  return artifact.risk === "safe" && artifact.idleDays >= idle_days;
}

/** The paths of every suggested artifact, whatever the filters show. */
export function suggested_paths(artifacts: readonly ProjectArtifact[], idle_days: number): Set<string> {
  return new Set(artifacts.filter((artifact) => is_suggested(artifact, idle_days)).map((artifact) => artifact.path));
}

export interface Filters {
  kind: KindChoice;
  idle: IdleChoice;
  text: string;
  idleDays: number;
}

/** The artifacts passing the kind choice, the idle choice and the text filter. */
export function visible_artifacts(artifacts: readonly ProjectArtifact[], filters: Filters): ProjectArtifact[] {
  const locale = display_locale();
  const needle = filters.text.trim().toLocaleLowerCase(locale);
  return artifacts.filter(
    (artifact) =>
      (filters.kind === "all" || group_of(artifact.kind) === filters.kind) &&
      (filters.idle === "any" || artifact.idleDays >= filters.idleDays) &&
      (needle === "" ||
        artifact.projectName.toLocaleLowerCase(locale).includes(needle) ||
        artifact.path.toLocaleLowerCase(locale).includes(needle)),
  );
}

export function restore_text(artifact: ProjectArtifact): string {
  return artifact.restore === null ? "Recreated by the next build" : `Restore with ${artifact.restore}`;
}

export function header_subtitle(result: ProjectsScanResult | undefined): string {
  if (!result || result.artifacts.length === 0) {
    return "node_modules and build folders of projects you are not working on";
  }
  return [
    count_noun(result.projectCount, "project"),
    count_noun(result.artifacts.length, "build folder"),
    format_bytes(result.totalBytes),
  ].join(" · ");
}

export function suggest_tooltip(idle_days: number): string {
  return `Folders that rebuild, in projects idle for ${idle_texts(idle_days).span} or more`;
}

/** The empty state's text for the project folders of the settings. */
export function nothing_found_text(roots: readonly string[], home: string | undefined): string {
  const where = roots.length === 0 ? "your home folder" : roots.map((root) => tilde_path(root, home)).join(", ");
  return `Vantorel looked in ${where} for node_modules, .next, target, .venv, Pods and other folders a build recreates.`;
}

export const REVIEW_WARNING =
  "Some build output may be hand-made or committed. Check those folders before you remove them.";

/** The removal dialog's request for the chosen artifacts. */
export function removal_request(
  chosen: readonly ProjectArtifact[],
  home: string | undefined,
  onComplete: RemovalDialogRequest["onComplete"],
): RemovalDialogRequest {
  return {
    title: `Remove ${count_noun(chosen.length, "build folder")}`,
    scope: "automated",
    itemNoun: "build folder",
    candidates: chosen.map((artifact) => ({
      id: artifact.path,
      path: artifact.path,
      name: `${artifact.projectName} · ${artifact.name}`,
      bytes: artifact.bytes,
      method: artifact.removal,
      detail: `${restore_text(artifact)} · ${tilde_path(artifact.projectPath, home)}`,
    })),
    warning: chosen.some((artifact) => artifact.risk === "review") ? REVIEW_WARNING : undefined,
    onComplete,
  };
}

/** The Overview's figures for this view: the suggested artifacts only. */
export function projects_summary(result: ProjectsScanResult, idle_days: number) {
  const suggested = result.artifacts.filter((artifact) => is_suggested(artifact, idle_days));
  return {
    bytes: suggested.reduce((sum, artifact) => sum + artifact.bytes, 0),
    count: suggested.length,
    items: suggested.map((artifact) => ({ path: artifact.path, bytes: artifact.bytes })),
  };
}
