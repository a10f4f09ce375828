// The views of the page: id, title and icon, in table order, and the sidebar's groups.
import {
  AppWindow,
  Archive,
  Container,
  DatabaseZap,
  Download,
  FolderClock,
  FolderCode,
  Ghost,
  Globe,
  Images,
  LayoutGrid,
  Map as MapIcon,
  Package,
  Settings,
  Sparkles,
  type LucideIcon,
} from "lucide-react";

export const VIEW_IDS = [
  "overview",
  "caches",
  "browsers",
  "downloads",
  "junk",
  "apps",
  "leftovers",
  "space",
  "stale",
  "photos",
  "projects",
  "packages",
  "docker",
  "archive",
  "settings",
] as const;
export type ViewId = (typeof VIEW_IDS)[number];

export interface ViewEntry {
  id: ViewId;
  title: string;
  icon: LucideIcon;
}

export const VIEW_TABLE: Record<ViewId, ViewEntry> = {
  overview: { id: "overview", title: "Overview", icon: LayoutGrid },
  caches: { id: "caches", title: "System Caches", icon: DatabaseZap },
  browsers: { id: "browsers", title: "Browsers", icon: Globe },
  downloads: { id: "downloads", title: "Downloads", icon: Download },
  junk: { id: "junk", title: "Junk", icon: Sparkles },
  apps: { id: "apps", title: "Applications", icon: AppWindow },
  leftovers: { id: "leftovers", title: "Leftovers", icon: Ghost },
  space: { id: "space", title: "Space Map", icon: MapIcon },
  stale: { id: "stale", title: "Unused Folders", icon: FolderClock },
  photos: { id: "photos", title: "Photos", icon: Images },
  projects: { id: "projects", title: "Projects", icon: FolderCode },
  packages: { id: "packages", title: "Packages", icon: Package },
  docker: { id: "docker", title: "Docker", icon: Container },
  archive: { id: "archive", title: "Archive", icon: Archive },
  settings: { id: "settings", title: "Settings", icon: Settings },
};

/** The sidebar's groups in order; the first has no label. Settings comes after them, alone. */
export const SIDEBAR_GROUPS: readonly { label: string | null; views: readonly ViewId[] }[] = [
  { label: null, views: ["overview"] },
  { label: "Clean up", views: ["caches", "browsers", "downloads", "junk"] },
  { label: "Applications", views: ["apps", "leftovers"] },
  { label: "Storage", views: ["space", "stale", "photos"] },
  { label: "Developer", views: ["projects", "packages", "docker"] },
  { label: "Tools", views: ["archive"] },
];

const IDS: ReadonlySet<string> = new Set(VIEW_IDS);

export function is_view_id(text: unknown): text is ViewId {
  return typeof text === "string" && IDS.has(text);
}
