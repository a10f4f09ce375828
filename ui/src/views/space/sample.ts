// The preview's space map: a made-up tree per root that answers the space commands the way the
// native side does (children with previews, largest files, removal updates, at most 4 trees).
import type { SampleContext } from "../../lib/client";
import { CommandError } from "../../lib/errors";
import { base_name } from "../../lib/format";
import { remember_sample_sizes, SAMPLE_HOME, simulate_progress } from "../../lib/preview";
import type {
  SpaceChild,
  SpaceChildren,
  SpaceNode,
  SpaceRemovalResult,
  SpaceScanResult,
  Tally,
} from "./schemas";

interface SampleNode {
  name: string;
  path: string;
  kind: SpaceNode["kind"];
  bytes: number;
  files: number;
  modified: number;
  parent: number;
  children: number[];
  removed: boolean;
}

interface SampleTree {
  nodes: SampleNode[];
  root_name: string;
  stats: SpaceScanResult["stats"];
}

const GONE = "This map is no longer in memory. Scan again to see it.";
const FOLDER_GONE = "That folder is no longer on the map";

// A small deterministic generator, seeded by the root's text.
function generator(seed_text: string): () => number {
  let seed = 2166136261;
  for (const c of seed_text) seed = Math.imul(seed ^ c.charCodeAt(0), 16777619) >>> 0;
  return () => {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    return seed / 4294967296;
  };
}

const FOLDERS = ["Library", "Movies", "Pictures", "Music", "Documents", "Downloads", "Developer",
  "Projects", "Archive", "Exports", "Footage", "Caches", "Containers", "Backups", "Renders", "Data"];
const FILES = ["interview-take-3.mov", "timelapse.mp4", "raw-0412.dng", "session.logicx",
  "backup-2025.zip", "ubuntu.iso", "vm-disk.qcow2", "installer.pkg", "report.pdf", "dataset.csv",
  "scene.psd", "mix-final.wav", "photos.tar", "notes.md", "build.log", "capture.mkv"];
const APPS = ["Final Cut Pro.app", "Logic Pro.app", "Xcode.app", "Photo Editor.app",
  "Browser.app", "Office Suite.app", "Sketchbook.app", "Terminal Plus.app"];

function build_tree(path: string, root_name: string): SampleTree {
  const random = generator(path);
  const nodes: SampleNode[] = [];
  const now = Date.UTC(2026, 10, 20) / 1000;
  const add = (node: Omit<SampleNode, "children" | "removed">): number => {
    nodes.push({ ...node, children: [], removed: false });
    const index = nodes.length - 1;
    if (node.parent >= 0) nodes[node.parent].children.push(index);
    return index;
  };
  const grow = (index: number, depth: number): void => {
    const here = nodes[index];
    const folder_count = depth === 0 ? 12 : depth < 5 ? Math.floor(random() * 5) + (depth < 2 ? 3 : 1) : 0;
    const file_count = depth === 0 ? 8 : Math.floor(random() * 10);
    const offset = Math.floor(random() * FOLDERS.length);
    for (let i = 0; i < folder_count; i++) {
      const names = depth === 0 && root_name === "Applications" ? APPS : FOLDERS;
      // Each level starts at its own place in the list, so nested folders differ.
      const name = names[(i + offset) % names.length] + (i >= names.length ? ` ${i}` : "");
      const child = add({ name, path: `${here.path}/${name}`, kind: random() < 0.01 && depth > 1 ? "inaccessible" : "directory",
        bytes: 0, files: 0, modified: now - Math.floor(random() * 4e7), parent: index });
      if (nodes[child].kind === "directory") grow(child, depth + 1);
      else nodes[child].bytes = 4096;
    }
    for (let i = 0; i < file_count; i++) {
      const base = FILES[Math.floor(random() * FILES.length)];
      const dot = base.lastIndexOf(".");
      const name = `${base.slice(0, dot)}-${depth}${i}${base.slice(dot)}`;
      const bytes = Math.round(1_000_000 + random() ** 3 * 9e9 / (depth + 1));
      add({ name, path: `${here.path}/${name}`, kind: "file", bytes, files: 1,
        modified: now - Math.floor(random() * 6e7), parent: index });
    }
    if (depth > 0 || file_count > 0) {
      const count = Math.floor(random() * 400) + 20;
      add({ name: "Smaller files", path: here.path, kind: "smaller-files", bytes: count * Math.round(90_000 + random() * 300_000),
        files: count, modified: now - Math.floor(random() * 1e7), parent: index });
    }
    here.bytes = 4096;
    here.files = 0;
    for (const child of here.children) {
      here.bytes += nodes[child].bytes;
      here.files += nodes[child].files;
    }
    here.children.sort((a, b) => nodes[b].bytes - nodes[a].bytes);
  };
  add({ name: root_name, path, kind: "directory", bytes: 0, files: 0, modified: now, parent: -1 });
  grow(0, 0);
  const files = nodes.reduce((sum, node) => sum + (node.kind === "directory" || node.kind === "inaccessible" ? 0 : node.files), 0);
  const private_folders = nodes.filter((node) => node.kind === "inaccessible").map((node) => node.path);
  return {
    nodes,
    root_name,
    stats: {
      durationMs: 2_000 + Math.round(random() * 6_000),
      files,
      directories: nodes.filter((node) => node.kind === "directory").length,
      inaccessible: private_folders.length,
      inaccessiblePaths: private_folders.slice(0, 200),
      nodes: nodes.length,
      cancelled: false,
    },
  };
}

function live(tree: SampleTree, index: number): boolean {
  return index >= 0 && index < tree.nodes.length && !tree.nodes[index].removed;
}

function view(tree: SampleTree, index: number): SpaceNode | null {
  if (!live(tree, index)) return null;
  const node = tree.nodes[index];
  const parent = node.parent >= 0 ? tree.nodes[node.parent] : null;
  return {
    id: index,
    name: index === 0 ? tree.root_name : node.name,
    path: node.path,
    kind: node.kind,
    bytes: node.bytes,
    share: parent ? (parent.bytes > 0 ? node.bytes / parent.bytes : 0) : 1,
    files: node.files,
    modified: node.modified > 0 ? new Date(node.modified * 1000).toISOString() : null,
    hasChildren: node.kind === "directory" && node.children.some((child) => live(tree, child)),
    removal: index === 0 || node.kind === "smaller-files" ? null : "trash",
  };
}

function live_children(tree: SampleTree, index: number): number[] {
  return tree.nodes[index].children.filter((child) => live(tree, child));
}

function largest(tree: SampleTree, limit: number): SpaceNode[] {
  return tree.nodes
    .map((node, index) => ({ node, index }))
    .filter(({ node, index }) => node.kind === "file" && live(tree, index) && !hidden_by_removed_folder(tree, index))
    .sort((a, b) => b.node.bytes - a.node.bytes || b.index - a.index)
    .slice(0, limit)
    .map(({ index }) => view(tree, index)!);
}

function hidden_by_removed_folder(tree: SampleTree, index: number): boolean {
  for (let at = tree.nodes[index].parent; at >= 0; at = tree.nodes[at].parent) {
    if (tree.nodes[at].removed) return true;
  }
  return false;
}

// Stored trees by scan id, the oldest first; at most four.
const store = new Map<string, SampleTree>();

function stored(scanId: unknown): SampleTree {
  const tree = typeof scanId === "string" ? store.get(scanId) : undefined;
  if (!tree) throw new CommandError("not-found", GONE);
  return tree;
}

function root_of(text: string): { path: string; name: string } {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed === "~") return { path: SAMPLE_HOME, name: "Home" };
  if (!trimmed.startsWith("/")) throw new CommandError("invalid", `${trimmed} is not a full path to a folder`);
  const names: Record<string, string> = { "/Applications": "Applications", "/System/Volumes/Data": "Macintosh HD" };
  const plain = trimmed.replace(/\/+$/, "") || "/";
  return { path: plain, name: plain === SAMPLE_HOME ? "Home" : names[plain] ?? base_name(plain) };
}

export async function sample_space_scan(context: SampleContext): Promise<SpaceScanResult> {
  const { path, name } = root_of(String(context.args.root ?? ""));
  const tree = build_tree(path, name);
  const folders = tree.nodes.filter((node) => node.kind === "directory").slice(0, 24).map((node) => node.path);
  let cancelled = false;
  try {
    await simulate_progress(context, "scanning", 1400, tree.nodes[0].bytes, folders);
  } catch (error) {
    // A stopped scan answers with what it has, marked as cancelled.
    if (!(error instanceof CommandError && error.kind === "cancelled")) throw error;
    cancelled = true;
  }
  tree.stats.cancelled = cancelled;
  const scanId = String(context.args.jobId);
  store.delete(scanId);
  store.set(scanId, tree);
  while (store.size > 4) store.delete(store.keys().next().value!);
  const top = largest(tree, 50);
  return {
    scanId,
    root: view(tree, 0)!,
    stats: { ...tree.stats },
    largestFiles: { count: top.length, bytes: top.reduce((sum, node) => sum + node.bytes, 0) },
  };
}

export async function sample_space_children({ args }: SampleContext): Promise<SpaceChildren> {
  const tree = stored(args.scanId);
  const id = Number(args.nodeId);
  const limit = Number(args.limit);
  const node = view(tree, id);
  if (!node) throw new CommandError("not-found", FOLDER_GONE);
  const trail = [];
  for (let at = id; at >= 0; at = tree.nodes[at].parent) {
    trail.unshift({ id: at, name: at === 0 ? tree.root_name : tree.nodes[at].name, path: tree.nodes[at].path });
  }
  const children: SpaceChild[] = [];
  const remainder: Tally = { count: 0, bytes: 0 };
  live_children(tree, id).forEach((child, position) => {
    const child_view = view(tree, child)!;
    if (position >= limit) {
      remainder.count += 1;
      remainder.bytes += child_view.bytes;
      return;
    }
    let preview: SpaceNode[] = [];
    const previewRest: Tally = { count: 0, bytes: 0 };
    if (position < 48 && child_view.hasChildren) {
      const inner = live_children(tree, child);
      preview = inner.slice(0, 24).map((index) => view(tree, index)!);
      for (const index of inner.slice(24)) {
        previewRest.count += 1;
        previewRest.bytes += tree.nodes[index].bytes;
      }
    }
    children.push({ ...child_view, preview, previewRest });
  });
  remember_sample_sizes(children);
  return { node, trail, children, remainder };
}

export async function sample_space_largest({ args }: SampleContext): Promise<SpaceNode[]> {
  const files = largest(stored(args.scanId), Number(args.limit));
  remember_sample_sizes(files);
  return files;
}

export async function sample_space_apply_removal({ args }: SampleContext): Promise<SpaceRemovalResult> {
  const tree = stored(args.scanId);
  const paths = Array.isArray(args.paths) ? args.paths.map(String) : [];
  const missing: string[] = [];
  const touched = new Set<number>();
  let bytes = 0;
  for (const path of paths) {
    const index = tree.nodes.findIndex((node, at) => at > 0 && node.kind !== "smaller-files" && node.path === path);
    if (index <= 0 || !live(tree, index) || hidden_by_removed_folder(tree, index)) {
      missing.push(path);
      continue;
    }
    const gone = tree.nodes[index];
    gone.removed = true;
    bytes += gone.bytes;
    for (let at = gone.parent; at >= 0; at = tree.nodes[at].parent) {
      tree.nodes[at].bytes = Math.max(0, tree.nodes[at].bytes - gone.bytes);
      tree.nodes[at].files = Math.max(0, tree.nodes[at].files - gone.files);
      touched.add(at);
    }
  }
  for (const at of touched) tree.nodes[at].children.sort((a, b) => tree.nodes[b].bytes - tree.nodes[a].bytes);
  return { root: view(tree, 0)!, bytes, missing };
}

export async function sample_space_forget({ args }: SampleContext): Promise<null> {
  if (typeof args.scanId === "string") store.delete(args.scanId);
  return null;
}
