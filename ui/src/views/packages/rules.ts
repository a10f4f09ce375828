// The Packages view's rules apart from its drawing: what can be selected, sizes that count a
// folder once, search, grouping by manager, and the texts built from counts.
import { WORDS } from "@platform-words";
import { count_noun, format_age, format_bytes, tilde_path } from "../../lib/format";
import type { RemovalCandidate } from "../../frame/removal_store";
import type {
  ItemKind,
  ManagerEntry,
  ManagerId,
  ManagerRemovalPlan,
  PackageEntry,
  PackageInventory,
  UninstallResult,
} from "./schemas";

export type KindFilter = "all" | ItemKind;

/** The kind filter's segments; runtimes only where the system has simulators ("All" still
 *  lists every entry). */
export const KIND_CHOICES: readonly { value: KindFilter; label: string }[] = [
  { value: "all", label: "All" },
  { value: "package", label: "Packages" },
  { value: "toolchain", label: "Toolchains" },
  ...(WORDS.simulator_runtimes ? [{ value: "runtime" as const, label: "Runtimes" }] : []),
  { value: "storage", label: "Stored data" },
];

/** One entry with the manager that lists it. */
export interface ListedPackage {
  key: string;
  manager: ManagerEntry;
  entry: PackageEntry;
}

export function row_key(manager: ManagerId, entry_id: string): string {
  return `${manager}::${entry_id}`;
}

/** The name, then a blank and the version when there is one. */
export function entry_label(entry: Pick<PackageEntry, "name" | "version">): string {
  return entry.version ? `${entry.name} ${entry.version}` : entry.name;
}

/** Stored data, entries this program does not offer to remove and the version in use are never
 *  selected. */
export function is_selectable(entry: Pick<PackageEntry, "kind" | "removable" | "active">): boolean {
  return entry.kind !== "storage" && entry.removable && !entry.active;
}

function is_under(path: string, outer: string): boolean {
  return path.startsWith(outer.endsWith("/") ? outer : `${outer}/`);
}

/** Entries without a path add their bytes; a path adds the largest bytes seen for it, once, and
 *  nothing when it lies under another listed path. */
export function unique_bytes(entries: readonly Pick<PackageEntry, "path" | "bytes">[]): number {
  let total = 0;
  const largest = new Map<string, number>();
  for (const entry of entries) {
    if (entry.path === null) total += entry.bytes;
    else largest.set(entry.path, Math.max(largest.get(entry.path) ?? 0, entry.bytes));
  }
  // Shorter paths first: an enclosing path is kept before anything under it is looked at.
  const paths = [...largest.keys()].sort((a, b) => a.length - b.length);
  const kept: string[] = [];
  for (const path of paths) {
    if (kept.some((outer) => is_under(path, outer))) continue;
    kept.push(path);
    total += largest.get(path)!;
  }
  return total;
}

/** The search as the field holds it: trimmed and in lower case. */
export function normal_search(text: string): string {
  return text.trim().toLowerCase();
}

/** `search` is already normal. "~/" looks at paths only, under the home folder; any other text
 *  is looked for in the entry's texts and its manager's name. */
export function matches_search(
  entry: PackageEntry,
  manager: Pick<ManagerEntry, "name">,
  search: string,
  home: string | undefined,
): boolean {
  if (search === "") return true;
  if (search.startsWith("~/")) {
    const prefix = `${(home ?? "").replace(/\/+$/, "")}/${search.slice(2)}`.toLowerCase();
    const paths = [entry.path, ...entry.installations.map((copy) => copy.path)];
    return paths.some((path) => path !== null && path.toLowerCase().startsWith(prefix));
  }
  const texts = [
    entry.name,
    entry.id,
    entry.version,
    entry.description,
    entry.note,
    manager.name,
    entry.path,
    ...entry.installations.flatMap((copy) => [copy.path, copy.version]),
  ];
  return texts.some((text) => text !== null && text.toLowerCase().includes(search));
}

export interface ManagerGroup {
  manager: ManagerEntry;
  items: ListedPackage[];
  bytes: number;
}

function listed(manager: ManagerEntry, entries: readonly PackageEntry[]): ListedPackage[] {
  return entries.map((entry) => ({ key: row_key(manager.id, entry.id), manager, entry }));
}

/** The groups the list shows: managers with matching entries (and, with nothing filtered,
 *  managers with an error), those without an error first, then the largest. */
export function group_managers(
  inventory: PackageInventory,
  kind: KindFilter,
  search: string,
  home: string | undefined,
): ManagerGroup[] {
  const unfiltered = kind === "all" && search === "";
  const groups: ManagerGroup[] = [];
  for (const manager of inventory.managers) {
    const entries = manager.packages.filter(
      (entry) => (kind === "all" || entry.kind === kind) && matches_search(entry, manager, search, home),
    );
    if (entries.length === 0 && !(unfiltered && manager.error !== null)) continue;
    groups.push({ manager, items: listed(manager, entries), bytes: unique_bytes(entries) });
  }
  // Stable: equal groups keep the inventory's order.
  return groups.sort(
    (a, b) => Number(a.manager.error !== null) - Number(b.manager.error !== null) || b.bytes - a.bytes,
  );
}

/** "a", "a and b", "a, b and c". */
export function join_and(names: readonly string[]): string {
  if (names.length <= 1) return names.join("");
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** With nothing filtered, the managers that have neither entries nor an error; null when none
 *  or when a filter is on. */
export function closing_line(inventory: PackageInventory, kind: KindFilter, search: string): string | null {
  if (kind !== "all" || search !== "") return null;
  const names = inventory.managers
    .filter((manager) => manager.packages.length === 0 && manager.error === null)
    .map((manager) => manager.name);
  return names.length === 0 ? null : `Also checked ${join_and(names)}: nothing installed globally.`;
}

/** The count on a manager's header: items when any is stored data, runtimes, toolchains
 *  (rustup) or versions when all are of that kind, else packages. */
export function header_count_noun(manager: ManagerId, entries: readonly Pick<PackageEntry, "kind">[]): string {
  const noun = (() => {
    if (entries.some((entry) => entry.kind === "storage")) return "item";
    if (entries.length > 0 && entries.every((entry) => entry.kind === "runtime")) return "runtime";
    if (entries.length > 0 && entries.every((entry) => entry.kind === "toolchain"))
      return manager === "rustup" ? "toolchain" : "version";
    return "package";
  })();
  return count_noun(entries.length, noun);
}

export function kind_counts(inventory: PackageInventory): Record<KindFilter, number> {
  const counts: Record<KindFilter, number> = { all: 0, package: 0, toolchain: 0, runtime: 0, storage: 0 };
  for (const manager of inventory.managers) {
    for (const entry of manager.packages) {
      counts.all += 1;
      counts[entry.kind] += 1;
    }
  }
  return counts;
}

export function header_subtitle(inventory: PackageInventory | undefined): string {
  if (!inventory) return WORDS.packages_subtitle;
  const tools = inventory.managers.filter((manager) => manager.packages.length > 0).length;
  return `${count_noun(inventory.packageCount, "item")} across ${count_noun(tools, "tool")} · ${format_bytes(inventory.totalBytes)}`;
}

/** Nothing to show: no inventory, or no manager with an entry or an error. */
export function inventory_is_empty(inventory: PackageInventory | undefined): boolean {
  return !inventory || inventory.managers.every((manager) => manager.packages.length === 0 && manager.error === null);
}

/** The second line of an entry: note, description and when it was last used, or its path. */
export function entry_detail(entry: PackageEntry, home: string | undefined, now: number = Date.now()): string {
  const parts = [entry.note, entry.description, entry.lastUsedAt ? `Last used ${format_age(entry.lastUsedAt, now).toLowerCase()}` : null]
    .filter((part): part is string => part !== null && part !== "");
  if (parts.length > 0) return parts.join(" · ");
  return entry.path ? tilde_path(entry.path, home) : "";
}

/** The manager header's second line. */
export function manager_detail(manager: ManagerEntry, home: string | undefined): string {
  if (manager.error !== null) return "Partial scan · View scan details";
  const where = manager.executable ?? manager.root;
  return where ? tilde_path(where, home) : "";
}

/** The selected entries that can go, split by how they go. */
export interface Review {
  selected: ListedPackage[];
  command: ListedPackage[];
  trash: ListedPackage[];
}

export function all_listed(inventory: PackageInventory): ListedPackage[] {
  return inventory.managers.flatMap((manager) => listed(manager, manager.packages));
}

export function review_selection(inventory: PackageInventory, keys: ReadonlySet<string>): Review {
  const selected = all_listed(inventory).filter((item) => keys.has(item.key) && is_selectable(item.entry));
  return {
    selected,
    command: selected.filter((item) => item.entry.removal === "command"),
    trash: selected.filter((item) => item.entry.removal === "trash" && item.entry.path !== null),
  };
}

/** What "Review" opens: the uninstall dialog when any entry goes through its manager's
 *  command, else the shared removal dialog for the folders. */
export function review_action(review: Review): "uninstall" | "trash" | "nothing" {
  if (review.command.length > 0) return "uninstall";
  return review.trash.length > 0 ? "trash" : "nothing";
}

/** The shared removal dialog's request for entries that go to the Trash. */
export function trash_request(items: readonly ListedPackage[], home: string | undefined) {
  const with_path = items.filter((item) => item.entry.path !== null);
  const candidates: RemovalCandidate[] = with_path.map((item) => ({
    id: item.key,
    path: item.entry.path!,
    name: entry_label(item.entry),
    bytes: item.entry.bytes,
    method: "trash",
    detail: `${item.manager.name} · ${tilde_path(item.entry.path!, home)}`,
  }));
  const noun = with_path.every((item) => item.entry.kind === "toolchain") ? "version" : "item";
  return { title: `Remove ${count_noun(candidates.length, noun)}`, candidates };
}

function drop_entries(inventory: PackageInventory, gone: (manager: ManagerEntry, entry: PackageEntry) => boolean): PackageInventory {
  const managers = inventory.managers.map((manager) => {
    const packages = manager.packages.filter((entry) => !gone(manager, entry));
    return packages.length === manager.packages.length ? manager : { ...manager, packages, totalBytes: unique_bytes(packages) };
  });
  const all = managers.flatMap((manager) => manager.packages);
  return { managers, totalBytes: unique_bytes(all), packageCount: all.length };
}

/** The inventory without every entry whose path equals or lies under a removed path; totals
 *  recounted. */
export function drop_removed_entries(inventory: PackageInventory, paths: readonly string[]): PackageInventory {
  if (paths.length === 0) return inventory;
  return drop_entries(
    inventory,
    (_, entry) => entry.path !== null && paths.some((path) => entry.path === path || is_under(entry.path!, path)),
  );
}

/** The inventory without the entries of these row keys; totals recounted. */
export function drop_entry_keys(inventory: PackageInventory, keys: readonly string[]): PackageInventory {
  if (keys.length === 0) return inventory;
  const set = new Set(keys);
  return drop_entries(inventory, (manager, entry) => set.has(row_key(manager.id, entry.id)));
}

// Uninstall dialog texts.

export function uninstall_title(count: number): string {
  return `Uninstall ${count_noun(count, "package")}`;
}

export function trash_after_line(count: number): string {
  return `${count_noun(count, "version folder")} ${count === 1 ? "goes" : "go"} to the Trash afterwards, in their own review.`;
}

/** The error line under an uninstall row: the rejection, or why the package is still there;
 *  null once removed or before it ran. */
export function uninstall_error_line(
  manager_name: string,
  entry_name: string,
  result: UninstallResult | null,
  rejection: string | null,
): string | null {
  if (rejection !== null) return rejection;
  if (!result || result.removed) return null;
  if (result.success) return `${manager_name} finished, but ${entry_name} is still installed.`;
  return result.exitCode === null ? "Still installed." : `Still installed (exit code ${result.exitCode}).`;
}

export function freed_line(removed: number, failed: number): string {
  const stayed = failed > 0 ? ` · ${count_noun(failed, "package")} stayed installed` : "";
  return `Freed right away by ${count_noun(removed, "uninstall")}${stayed}`;
}

export function review_trash_label(count: number): string {
  return `Review ${count_noun(count, "folder")} for the Trash`;
}

// Manager removal dialog.

export interface ConfirmState {
  checked: boolean;
  plan: Pick<ManagerRemovalPlan, "method" | "fingerprint"> | undefined;
  running: boolean;
  loading: boolean;
  failed: boolean;
}

/** The confirm button's rule: ticked, a plan that can be carried out with its fingerprint, and
 *  nothing running, loading or failed. */
export function can_confirm_removal({ checked, plan, running, loading, failed }: ConfirmState): boolean {
  return (
    checked && plan !== undefined && plan.method !== "unavailable" && plan.fingerprint !== "" && !running && !loading && !failed
  );
}

export function plan_heading(plan: ManagerRemovalPlan): string {
  if (plan.method === "unavailable") return "Use the original installer";
  return `${format_bytes(plan.bytes)} · ${count_noun(plan.affectedCount, "listed item")} affected`;
}

export function confirm_label(plan: ManagerRemovalPlan): string {
  return plan.method === "trash" ? `Move ${format_bytes(plan.bytes)} to Trash` : `Uninstall ${format_bytes(plan.bytes)}`;
}
