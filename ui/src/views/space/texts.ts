// Texts and small rules the map and the view share.
import { count_noun, display_locale, format_number } from "../../lib/format";
import type { ScanStats, SpaceNode } from "./schemas";

/** A box's title: "12 more items" for a box without node, "340 smaller files" for the folded
 *  small files of a folder, else the node's name. */
export function node_title(node: SpaceNode | null, count: number): string {
  if (!node) return count_noun(count, "more item");
  if (node.kind === "smaller-files") return count_noun(node.files, "smaller file");
  return node.name;
}

/** A share of the parent as a percentage: "0%", "<1%" or a whole number. */
export function share_text(x: number): string {
  if (!(x > 0)) return "0%";
  if (x < 0.01) return "<1%";
  return `${Math.round(100 * x)}%`;
}

/** A folder that can be opened further on the map. */
export function is_openable(node: SpaceNode): boolean {
  return node.kind === "directory" && node.hasChildren;
}

/** Whether the node may be ticked for removal. The folded small files of a folder are not a
 *  thing on disk (their path is the folder's own), so they are never removable. */
export function is_removable(node: SpaceNode): boolean {
  return node.removal !== null && node.kind !== "smaller-files";
}

/** "12 files" below 10,000, then the compact form with at most two significant digits. */
export function file_count_text(n: number): string {
  if (n < 10_000) return count_noun(n, "file");
  const compact = new Intl.NumberFormat(display_locale(), {
    notation: "compact",
    maximumSignificantDigits: 2,
  }).format(n);
  return `${compact} files`;
}

/** "1,234 files in 1 min 35 s"; seconds that round to 60 carry into the minutes. */
export function scan_time_text(files: number, ms: number): string {
  const t = ms / 1000;
  let time: string;
  if (t < 10) {
    time = `${new Intl.NumberFormat(display_locale(), { maximumFractionDigits: 1 }).format(t)} s`;
  } else if (t < 90) {
    time = `${Math.round(t)} s`;
  } else {
    const whole = Math.round(t);
    time = `${Math.floor(whole / 60)} min ${whole % 60} s`;
  }
  return `${format_number(files)} files in ${time}`;
}

/** The folder holding `path`: the text before the last "/", or "/". */
export function parent_folder(path: string): string {
  const cut = path.lastIndexOf("/");
  const parent = cut < 0 ? "" : path.slice(0, cut);
  return parent === "" ? "/" : parent;
}

export type IconKind =
  | "smaller-files"
  | "inaccessible"
  | "app"
  | "photos"
  | "folder"
  | "film"
  | "image"
  | "music"
  | "archive"
  | "disk"
  | "package"
  | "text"
  | "file";

const EXTENSIONS: readonly [IconKind, readonly string[]][] = [
  ["film", ["mov", "mp4", "m4v", "mkv", "avi", "webm", "mxf", "braw", "r3d"]],
  ["image", ["jpg", "jpeg", "png", "heic", "tif", "tiff", "psd", "dng", "cr3", "nef", "arw", "gif", "webp"]],
  ["music", ["mp3", "wav", "aif", "aiff", "flac", "m4a", "logicx"]],
  ["archive", ["zip", "xip", "gz", "tgz", "7z", "rar", "tar", "xz", "zst"]],
  ["disk", ["dmg", "iso", "img", "qcow2", "vhdx", "vmdk", "raw", "sparseimage", "ipsw"]],
  ["package", ["pkg", "mpkg"]],
  ["text", ["pdf", "txt", "md", "doc", "docx", "pages", "key", "csv", "json"]],
];
const KIND_BY_EXTENSION = new Map(
  EXTENSIONS.flatMap(([kind, list]) => list.map((extension) => [extension, kind] as const)),
);

/** The text after the name's last ".", in lower case; none for a leading dot only. */
export function extension_of(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return name.slice(dot + 1).toLowerCase();
}

/** Which icon a node's row or card shows. */
export function icon_kind(node: SpaceNode): IconKind {
  switch (node.kind) {
    case "smaller-files":
      return "smaller-files";
    case "inaccessible":
      return "inaccessible";
    case "directory": {
      const lower = node.name.toLowerCase();
      if (lower.endsWith(".app")) return "app";
      if (lower.endsWith(".photoslibrary")) return "photos";
      return "folder";
    }
    case "file": {
      const extension = extension_of(node.name);
      return (extension && KIND_BY_EXTENSION.get(extension)) || "file";
    }
  }
}

/** Where a deep folder's trail left steps out: after its first `after` steps, `count` steps. */
export type TrailGap = { after: number; count: number };

export type TrailItem<T> =
  | { kind: "step"; step: T }
  | { kind: "between"; steps: T[]; omitted?: { before: number; count: number } };

/** The path bar's steps: every step up to 5; beyond that the first, the folders in between
 *  (second to fourth from the end) as one menu, and the last 3. When the trail left steps out,
 *  the menu says how many, before its `before`-th entry. */
export function collapse_trail<T>(trail: readonly T[], gap?: TrailGap): TrailItem<T>[] {
  if (trail.length <= 5) return trail.map((step) => ({ kind: "step", step }));
  const between: TrailItem<T> = { kind: "between", steps: trail.slice(1, trail.length - 3) };
  if (gap && gap.count > 0) {
    between.omitted = { before: Math.min(Math.max(gap.after - 1, 0), between.steps.length), count: gap.count };
  }
  return [
    { kind: "step", step: trail[0] },
    between,
    ...trail.slice(-3).map((step) => ({ kind: "step" as const, step })),
  ];
}

/** Why the scan left the folder at `path` unread, when it was not refused (a refusal is told in
 *  the platform's words): the text after the path, as a sentence. Undefined when the folder is
 *  not among the scan's kept paths or was refused. */
export function unread_reason(stats: Pick<ScanStats, "inaccessiblePaths" | "inaccessibleReasons">, path: string): string | undefined {
  const index = stats.inaccessiblePaths.indexOf(path);
  const reason = index < 0 ? undefined : stats.inaccessibleReasons?.[index];
  if (!reason) return undefined;
  const text = reason.startsWith(`${path}: `) ? reason.slice(path.length + 2) : reason;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The headline over the unread folders: the platform's words for refused folders when every
 *  kept reason is a refusal, else a plain count. */
export function unread_headline(
  stats: Pick<ScanStats, "inaccessible" | "inaccessibleReasons">,
  refused: (count: number) => string,
): string {
  if (!stats.inaccessibleReasons?.some((reason) => reason !== "")) return refused(stats.inaccessible);
  return `${count_noun(stats.inaccessible, "folder")} could not be read, so sizes there are partial.`;
}
