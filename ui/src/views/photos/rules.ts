// The Photos view's rules: which library leads, the parts bar, the three figures, the ways to
// get space back and the state of each rebuild step. Pure functions of the analysis.
import { WORDS } from "@platform-words";
import { count_noun, format_bytes } from "../../lib/format";
import type { PhotosAnalysis, PhotosLibrary, PhotosParts } from "./schemas";

export const UNKNOWN_DETAIL = WORDS.photos_unknown;
export const STILL_OPEN = "Photos is still open. Check it for a dialog, then try again.";
export const NOT_CONFIRMED = "Vantorel could not confirm every original is in iCloud.";
export const DEFAULT_SUBTITLE = WORDS.photos_subtitle;

/** The System Photo Library, else the first library; null when there is none. */
export function main_library(analysis: PhotosAnalysis | undefined): PhotosLibrary | null {
  if (!analysis) return null;
  return analysis.libraries.find((library) => library.isSystemLibrary) ?? analysis.libraries[0] ?? null;
}

/** Every library but the main one, in the reply's order. */
export function other_libraries(analysis: PhotosAnalysis | undefined): PhotosLibrary[] {
  const main = main_library(analysis);
  return analysis ? analysis.libraries.filter((library) => library !== main) : [];
}

export function header_subtitle(main: PhotosLibrary | null): string {
  if (main && main.totalBytes !== null) return `${main.name} · ${format_bytes(main.totalBytes)}`;
  return DEFAULT_SUBTITLE;
}

export type PartTone = "accent" | "accent-light" | "neutral-1" | "neutral-2" | "neutral-3";

export interface ShownPart {
  key: keyof PhotosParts;
  label: string;
  bytes: number;
  /** Of the sum of the five parts, 0 to 1. */
  share: number;
  tone: PartTone;
}

const PARTS: readonly { key: keyof PhotosParts; label: string; tone: PartTone }[] = [
  { key: "originals", label: "Originals", tone: "accent" },
  { key: "derivatives", label: "Previews", tone: "accent-light" },
  { key: "renders", label: "Edits", tone: "neutral-1" },
  { key: "database", label: "Database", tone: "neutral-2" },
  { key: "other", label: "Other", tone: "neutral-3" },
];

/** The parts above 0 with their share; none when there are no parts or they sum to 0 or less. */
export function shown_parts(parts: PhotosParts | null): ShownPart[] {
  if (!parts) return [];
  const sum = PARTS.reduce((total, part) => total + parts[part.key], 0);
  if (sum <= 0) return [];
  return PARTS.filter((part) => parts[part.key] > 0).map((part) => ({
    ...part,
    bytes: parts[part.key],
    share: parts[part.key] / sum,
  }));
}

export type LocalOnlyState = "unknown" | "some" | "none";

export function local_only_state(library: PhotosLibrary): LocalOnlyState {
  const { localOnlyAssets, localOnlyBytes } = library.cloud;
  if (localOnlyAssets === null || localOnlyBytes === null) return "unknown";
  return localOnlyAssets > 0 || localOnlyBytes > 0 ? "some" : "none";
}

export interface Figure {
  label: string;
  /** Null: "Unknown". */
  bytes: number | null;
  detail: string;
  caution: boolean;
}

/** The three figures of the main library, in order. */
export function figures(library: PhotosLibrary): Figure[] {
  const cloud = library.cloud;
  const offload_detail =
    cloud.offloadableAssets === null
      ? UNKNOWN_DETAIL
      : cloud.offloadableAssets === 0
        ? "No originals here that iCloud also has."
        : `${count_noun(cloud.offloadableAssets, "photo or video", "photos and videos")}. Safe to offload.`;
  const state = local_only_state(library);
  const local_detail =
    state === "unknown"
      ? UNKNOWN_DETAIL
      : state === "none"
        ? "Every original is also in iCloud."
        : (cloud.localOnlyAssets ?? 0) > 0
          ? `${count_noun(cloud.localOnlyAssets ?? 0, "photo or video is", "photos and videos are")} not in iCloud yet.`
          : "Some originals are not in iCloud yet.";
  const deleted_detail =
    cloud.recentlyDeletedAssets === null
      ? UNKNOWN_DETAIL
      : `${count_noun(cloud.recentlyDeletedAssets, "item")} still on disk.`;
  return [
    { label: WORDS.photos_in_both, bytes: cloud.offloadableBytes, detail: offload_detail, caution: false },
    { label: WORDS.photos_local_only, bytes: cloud.localOnlyBytes, detail: local_detail, caution: state === "some" },
    { label: "Recently Deleted", bytes: cloud.recentlyDeletedBytes, detail: deleted_detail, caution: false },
  ];
}

export function rebuild_outcome(library: PhotosLibrary): string {
  if (!library.offload.rebuildAllowed) return "Not available yet";
  return `Frees about ${format_bytes(library.cloud.offloadableBytes ?? 0)} now`;
}

export function rebuild_blocked_text(library: PhotosLibrary): string {
  return library.offload.rebuildBlockedReason ?? NOT_CONFIRMED;
}

export function recently_deleted_outcome(library: PhotosLibrary): string {
  const bytes = library.cloud.recentlyDeletedBytes;
  if (bytes === null || bytes === 0) return "Nothing waiting";
  return `Frees ${format_bytes(bytes)}`;
}

/** The state of one showing of the rebuild steps. */
export interface StepsState {
  running: boolean;
  quitting: boolean;
  quitMessage: string | null;
  moving: boolean;
  moveError: string | null;
}

export function initial_steps(analysis: PhotosAnalysis): StepsState {
  return { running: analysis.photosRunning, quitting: false, quitMessage: null, moving: false, moveError: null };
}

export interface StepsView {
  quitDone: boolean;
  /** "Quit Photos" is offered. */
  offerQuit: boolean;
  moveDone: boolean;
  moveDisabled: boolean;
  /** "Quit Photos first." is shown under the move button. */
  quitFirst: boolean;
  openEnabled: boolean;
  showTrashCard: boolean;
}

/** What each step shows, from the step state and whether the library moved. */
export function steps_view(state: StepsState, moved: boolean): StepsView {
  return {
    quitDone: !state.running || moved,
    offerQuit: state.running && !moved,
    moveDone: moved,
    moveDisabled: state.running || state.moving,
    quitFirst: state.running && !moved,
    openEnabled: moved,
    showTrashCard: moved,
  };
}

/** The state after a quit reply. */
export function after_quit(state: StepsState, running: boolean): StepsState {
  return { ...state, quitting: false, running, quitMessage: running ? STILL_OPEN : null };
}

/** What the Overview counts for the Photos scan: the main library's offloadable figures when
 *  the rebuild is allowed. */
export function overview_summary(analysis: PhotosAnalysis | undefined): { bytes: number; count: number } {
  const main = main_library(analysis);
  if (!main || !main.offload.rebuildAllowed) return { bytes: 0, count: 0 };
  return { bytes: main.cloud.offloadableBytes ?? 0, count: main.cloud.offloadableAssets ?? 0 };
}

/** "Freed 12.3 GB." after a move. */
export function freed_line(bytes: number): string {
  return `Freed ${format_bytes(bytes)}.`;
}
