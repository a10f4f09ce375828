// The Unused Folders view's rules, apart from React: month options, the shown group, the
// filter, the selection, the removal request and the cached result after a removal.
import { count_noun, format_bytes, format_date, tilde_path } from "../../lib/format";
import type { UserSettings } from "../../lib/settings";
import type { RemovalCandidate } from "../../frame/removal_store";
import type { StaleFolder, StaleGroup, StaleScanResult } from "./schemas";

export type StaleMonths = UserSettings["staleMonths"];

export interface MonthOption {
  value: "3" | "6" | "12" | "24";
  months: StaleMonths;
  label: string;
  /** How the months read inside a sentence ("untouched for a year"). */
  span: string;
}

export const MONTH_OPTIONS: readonly MonthOption[] = [
  { value: "3", months: 3, label: "3 months", span: "3 months" },
  { value: "6", months: 6, label: "6 months", span: "6 months" },
  { value: "12", months: 12, label: "1 year", span: "a year" },
  { value: "24", months: 24, label: "2 years", span: "2 years" },
];

/** The option of `months`; the 6-month option for any other value. */
export function month_option(months: number): MonthOption {
  return MONTH_OPTIONS.find((option) => option.months === months) ?? MONTH_OPTIONS[1];
}

const EMPTY_GROUP: StaleGroup = { months: 0, folders: [], totalBytes: 0 };

/** The result's group of `months`, or an empty group when it has none. */
export function shown_group(result: StaleScanResult | undefined, months: number): StaleGroup {
  return result?.groups.find((group) => group.months === months) ?? EMPTY_GROUP;
}

/** The folders whose path contains the trimmed filter, both lower-cased for the user's
 *  locale; every folder for an empty filter. */
export function filter_folders(folders: readonly StaleFolder[], filter: string): StaleFolder[] {
  const needle = filter.trim().toLocaleLowerCase();
  if (needle === "") return [...folders];
  return folders.filter((folder) => folder.path.toLocaleLowerCase().includes(needle));
}

/** The selection cut down to folders of the shown group (the same set when nothing drops). */
export function trim_selection(selection: ReadonlySet<string>, group: StaleGroup): ReadonlySet<string> {
  const present = new Set(group.folders.map((folder) => folder.path));
  for (const path of selection) {
    if (!present.has(path)) return new Set([...selection].filter((kept) => present.has(kept)));
  }
  return selection;
}

/** Bytes of the selected folders of the shown group, filtered out or not. */
export function selection_bytes(group: StaleGroup, selection: ReadonlySet<string>): number {
  return group.folders.reduce((sum, folder) => (selection.has(folder.path) ? sum + folder.bytes : sum), 0);
}

/** The folder's parent path: up to its last "/", and "/" for a folder directly under the root. */
export function parent_path(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash <= 0 ? "/" : path.slice(0, slash);
}

/** The header's subtitle: "12 folders untouched for 6 months · 48.2 GB". */
export function header_subtitle(group: StaleGroup, months: number): string {
  return `${count_noun(group.folders.length, "folder")} untouched for ${month_option(months).span} · ${format_bytes(group.totalBytes)}`;
}

/** The removal dialog's title: "Remove 3 unused folders". */
export function removal_title(count: number): string {
  return `Remove ${count_noun(count, "unused folder")}`;
}

/** One candidate per selected folder of the shown group, in the group's order. */
export function removal_candidates(
  group: StaleGroup,
  selection: ReadonlySet<string>,
  home: string | undefined,
): RemovalCandidate[] {
  return group.folders
    .filter((folder) => selection.has(folder.path))
    .map((folder) => ({
      id: folder.path,
      path: folder.path,
      name: folder.name,
      bytes: folder.bytes,
      method: folder.removal,
      detail: `Untouched since ${format_date(folder.lastTouched)} · ${tilde_path(parent_path(folder.path), home)}`,
    }));
}

function is_within(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

/** The cached result after `removed` paths went: folders at or below a removed path leave every
 *  group; a folder holding removed paths keeps its place, smaller by their bytes and files
 *  (never below 0); each group's total is summed again. A removed path inside another removed
 *  path is not subtracted twice. */
export function rewrite_after_removal(result: StaleScanResult, removed: readonly string[]): StaleScanResult {
  if (removed.length === 0) return result;
  // The size of each removed path, as the result knows it.
  const sizes = new Map<string, { bytes: number; files: number }>();
  for (const group of result.groups) {
    for (const folder of group.folders) {
      if (removed.includes(folder.path)) sizes.set(folder.path, { bytes: folder.bytes, files: folder.files });
    }
  }
  const outermost = [...sizes.keys()].filter(
    (path) => ![...sizes.keys()].some((other) => other !== path && is_within(path, other)),
  );
  const groups = result.groups.map((group) => {
    const folders: StaleFolder[] = [];
    for (const folder of group.folders) {
      if (removed.some((path) => is_within(folder.path, path))) continue;
      let bytes = folder.bytes;
      let files = folder.files;
      for (const path of outermost) {
        if (!path.startsWith(`${folder.path}/`)) continue;
        const size = sizes.get(path);
        if (!size) continue;
        bytes = Math.max(0, bytes - size.bytes);
        files = Math.max(0, files - size.files);
      }
      folders.push(bytes === folder.bytes && files === folder.files ? folder : { ...folder, bytes, files });
    }
    return { ...group, folders, totalBytes: folders.reduce((sum, folder) => sum + folder.bytes, 0) };
  });
  return { ...result, groups };
}

/** What the Overview and the sidebar show of the view: the group of the current months. */
export function stale_summary(result: StaleScanResult, months: number) {
  const group = shown_group(result, months);
  return {
    bytes: group.totalBytes,
    count: group.folders.length,
    items: group.folders.map((folder) => ({ path: folder.path, bytes: folder.bytes })),
  };
}
