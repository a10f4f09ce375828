// The Archive view's rules: pure functions of the estimate, the chosen folders and the run.
// Paths are compared as text, never resolved.
import { count_noun, format_bytes } from "../../lib/format";
import type { JobProgress } from "../../lib/schemas";

/** Why the destination cannot take the archive, or null. */
export function destination_problem(source: string | null, destination: string | null): string | null {
  if (source === null || destination === null) return null;
  if (destination === source || destination.startsWith(`${source}/`)) {
    return "Save it outside the folder you are archiving.";
  }
  return null;
}

// Where removable drives are mounted: "/Volumes/NAME", and on this platform also
// "/media/USER/NAME" and "/run/media/USER/NAME".
const VOLUME_PATTERNS = [/^\/Volumes\/([^/]+)/, /^\/media\/[^/]+\/([^/]+)/, /^\/run\/media\/[^/]+\/([^/]+)/];

/** The name of the drive the path lies on, or null for the start-up disk. */
export function volume_name(path: string | null): string | null {
  if (path === null) return null;
  for (const pattern of VOLUME_PATTERNS) {
    const match = pattern.exec(path);
    if (match) return match[1];
  }
  return null;
}

/** Both on the same disk: their volume names are equal (both null included). */
export function same_disk(source: string, destination: string): boolean {
  return volume_name(source) === volume_name(destination);
}

export type Fit = "unknown" | "fits" | "may-not-fit";

/** Whether an archive taking at most `bytes` (its names and headers included) fits. */
export function fit(bytes: number, free: number | null): Fit {
  if (free === null) return "unknown";
  return bytes <= free ? "fits" : "may-not-fit";
}

/**
 * Why an archive may not fit: the folder's files, or, where they fit, the names the archive
 * holds besides them (a deep folder's can take far more than its files).
 */
export function may_not_fit_text(folder_bytes: number, zip_bytes: number, free: number | null): string {
  if (free !== null && folder_bytes <= free) {
    return `The archive also holds the full name of every file and folder, ${format_bytes(Math.max(zip_bytes - folder_bytes, 0))} here, so it is larger than the free space. If the drive fills up, Vantorel stops and removes the unfinished archive.`;
  }
  return "The folder is larger than the free space. Compression often makes up the difference; if it does not, Vantorel stops and removes the unfinished archive.";
}

export function phase_label(progress: JobProgress | null): string {
  switch (progress?.phase) {
    case "preparing":
      return "Listing files";
    case "writing":
      return "Writing the archive";
    case "verifying":
      return "Checking every file";
    default:
      return "Getting ready";
  }
}

/** Done over total, at most 1; null for an indeterminate bar. */
export function progress_fraction(progress: JobProgress | null): number | null {
  if (progress === null || !progress.total || progress.phase === "preparing") return null;
  return Math.min(progress.done / progress.total, 1);
}

export function ratio_text(ratio: number): string {
  return `${Math.round(ratio * 100)}% of the original size`;
}

export function freed_text(folder_bytes: number, archive_bytes: number, on_same_disk: boolean, left_out: boolean): string {
  const main = on_same_disk
    ? `The archive is on the same disk, so emptying the Trash afterwards frees about ${format_bytes(Math.max(folder_bytes - archive_bytes, 0))}.`
    : `Every file was read back from the archive. Emptying the Trash afterwards frees ${format_bytes(folder_bytes)}.`;
  return left_out ? `${main} Folders that rebuild were left out of the archive and go with it.` : main;
}

/**
 * What the view says instead of offering the original to the Trash when the archive leaves
 * folders of it out (volumes mounted inside it, subvolumes): its heading, and the line for those
 * left out beyond the ones named.
 */
export function left_out_heading(name: string): string {
  return `The archive does not hold all of “${name}”, so the original stays where it is. Left out of the archive:`;
}

export function more_left_out_text(more: number): string {
  return `${count_noun(more, "more folder")}`;
}

/** "2,146 files · 318 folders", with " · N rebuildable folders left out" when any were. */
export function estimate_line(files: number, folders: number, excluded: number): string {
  const line = `${count_noun(files, "file")} · ${count_noun(folders, "folder")}`;
  return excluded > 0 ? `${line} · ${count_noun(excluded, "rebuildable folder")} left out` : line;
}

/** The phase label, then " · done of total" in sizes when there is a total. */
export function progress_line(progress: JobProgress | null): string {
  const label = phase_label(progress);
  if (!progress?.total) return label;
  return `${label} · ${format_bytes(progress.done)} of ${format_bytes(progress.total)}`;
}

export function is_photos_library(path: string): boolean {
  return path.replace(/\/+$/, "").toLowerCase().endsWith(".photoslibrary");
}

/** What "Create Archive" needs. */
export function can_create(input: {
  destination: string | null;
  problem: string | null;
  estimated: boolean;
  measuring: boolean;
  creating: boolean;
}): boolean {
  return input.destination !== null && input.problem === null && input.estimated && !input.measuring && !input.creating;
}

/** The message under the form after a run, if any. */
export function run_message(status: string, message?: string): string | null {
  if (status === "stopped") return "Stopped. The unfinished archive was removed.";
  if (status === "failed") return message ?? null;
  return null;
}
