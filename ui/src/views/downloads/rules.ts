// The Downloads view's rules: rows, kind groups and age filters, the suggested selection,
// the review request and the result after a removal.
import { WORDS } from "@platform-words";
import type { RemovalCandidate } from "../../frame/removal_store";
import { count_noun, format_bytes, tilde_path } from "../../lib/format";
import type { DownloadItem, DownloadKind, DownloadsScan } from "./schemas";

export type KindGroup = "all" | "installers" | "archives" | "media" | "documents" | "folders";
export type AgeFilter = "any" | "month" | "half-year";

const GROUP_KINDS: Record<Exclude<KindGroup, "all">, readonly DownloadKind[]> = {
  installers: ["installer"],
  archives: ["archive"],
  media: ["video", "audio", "image"],
  documents: ["document"],
  folders: ["folder"],
};

export const KIND_GROUPS: readonly { value: KindGroup; label: string }[] = [
  { value: "all", label: "All" },
  { value: "installers", label: "Installers" },
  { value: "archives", label: "Archives" },
  { value: "media", label: "Media" },
  { value: "documents", label: "Documents" },
  { value: "folders", label: "Folders" },
];

export const AGE_FILTERS: readonly { value: AgeFilter; label: string; days: number }[] = [
  { value: "any", label: "Any age", days: 0 },
  { value: "month", label: "1 month+", days: 30 },
  { value: "half-year", label: "6 months+", days: 182 },
];

export const KIND_LABELS: Record<DownloadKind, string> = {
  installer: "Installer",
  archive: "Archive",
  video: "Video",
  audio: "Audio",
  image: "Image",
  document: "Document",
  folder: "Folder",
  other: "File",
};

/** The system installers, then the Downloads entries. */
export function all_rows(result: DownloadsScan): DownloadItem[] {
  return [...result.systemInstallers, ...result.items];
}

export function in_group(row: DownloadItem, group: KindGroup): boolean {
  return group === "all" || GROUP_KINDS[group].includes(row.kind);
}

/** The Kind filter's segments, each with its number of rows in the whole result. */
export function kind_options(result: DownloadsScan | undefined) {
  const rows = result ? all_rows(result) : [];
  return KIND_GROUPS.map((group) => ({
    ...group,
    count: result ? rows.filter((row) => in_group(row, group.value)).length : undefined,
  }));
}

/** The rows that pass the kind group, the age filter and the name filter. */
export function shown_rows(result: DownloadsScan, group: KindGroup, age: AgeFilter, filter: string): DownloadItem[] {
  const days = AGE_FILTERS.find((option) => option.value === age)?.days ?? 0;
  const needle = filter.trim().toLowerCase();
  return all_rows(result).filter(
    (row) =>
      in_group(row, group) && row.ageDays >= days && (needle === "" || row.name.toLowerCase().includes(needle)),
  );
}

export function is_suggested(row: DownloadItem): boolean {
  return (row.kind === "installer" || row.kind === "archive") && row.ageDays >= 7;
}

export function suggested_ids(result: DownloadsScan): Set<string> {
  return new Set(all_rows(result).filter(is_suggested).map((row) => row.path));
}

export function is_system_installer(row: DownloadItem): boolean {
  return row.path.startsWith("/Applications/");
}

/** An application bundle (a folder of another kind) is not opened from the row menu. */
export function can_open(row: DownloadItem): boolean {
  return !row.isDirectory || row.kind === "folder";
}

export function header_subtitle(result: DownloadsScan | undefined, home: string | undefined): string {
  if (!result) return "Installers, archives and files you downloaded";
  const rows = result.items.length + result.systemInstallers.length;
  // A folder that could not be listed has no count to give.
  if (rows === 0 && result.folderUnread !== undefined) return `${tilde_path(result.folder, home)} · could not be read`;
  return `${tilde_path(result.folder, home)} · ${count_noun(rows, "item")} · ${format_bytes(result.totalBytes)}`;
}

export function selected_rows(result: DownloadsScan, selected: ReadonlySet<string>): DownloadItem[] {
  return all_rows(result).filter((row) => selected.has(row.path));
}

/** The removal dialog's title and candidates, installers first. */
export function review_request(
  result: DownloadsScan,
  selected: ReadonlySet<string>,
): { title: string; candidates: RemovalCandidate[] } {
  const rows = selected_rows(result, selected);
  return {
    title: `Remove ${count_noun(rows.length, "download")}`,
    candidates: rows.map((row) => ({ id: row.path, path: row.path, name: row.name, bytes: row.bytes, method: row.removal })),
  };
}

/** The result without the removed rows, its total made again. */
export function apply_downloads_removal(result: DownloadsScan, removed: readonly string[]): DownloadsScan {
  const gone = new Set(removed);
  const items = result.items.filter((row) => !gone.has(row.path));
  const systemInstallers = result.systemInstallers.filter((row) => !gone.has(row.path));
  const totalBytes = [...items, ...systemInstallers].reduce((sum, row) => sum + row.bytes, 0);
  return { ...result, items, systemInstallers, totalBytes };
}

/** The selection without the ids of rows that are gone. */
export function keep_remaining(selected: ReadonlySet<string>, result: DownloadsScan): Set<string> {
  const present = new Set(all_rows(result).map((row) => row.path));
  return new Set([...selected].filter((id) => present.has(id)));
}

/** Why the Downloads folder could not be listed, as a sentence without its full stop: a
 *  refusal in the platform's words, else the system's reason. Null when it was listed through
 *  (or is not there). */
export function unread_text(result: DownloadsScan): string | null {
  const reason = result.folderUnread;
  if (reason === undefined) return null;
  if (reason === "") return WORDS.private_folder;
  return reason.charAt(0).toUpperCase() + reason.slice(1);
}
