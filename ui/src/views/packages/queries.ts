// The Packages view's commands: the inventory scan under ["packages"], one uninstall per call,
// the manager removal plan under ["manager-removal", id] and its removal, and the found summary.
import { queryOptions, type QueryClient } from "@tanstack/react-query";
import { call_command, new_job_id } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { FoundItem, ViewSummary } from "../../lib/found";
import { invalidate_system, query_client } from "../../lib/queries";
import { NullSchema } from "../../lib/schemas";
import { scan_query } from "../../lib/scan_query";
import { all_listed, drop_entry_keys, drop_removed_entries, is_selectable, unique_bytes, type ListedPackage } from "./rules";
import {
  ManagerRemovalPlanSchema,
  ManagerRemovalResultSchema,
  PackageInventorySchema,
  UninstallResultSchema,
  type ManagerId,
  type ManagerRemovalPlan,
  type ManagerRemovalResult,
  type PackageInventory,
  type UninstallResult,
} from "./schemas";
import { later_samples } from "../../lib/sample_types";

// Preview only: the sample answers load when the preview first asks for one.
const samples = later_samples(() => import("./sample"));

export const PACKAGES_KEY = ["packages"] as const;

export const packages_queries = {
  scan: () =>
    scan_query(PACKAGES_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.packages_scan, {}, {
        schema: PackageInventorySchema,
        jobId,
        onProgress,
        sample: samples("sample_packages_scan"),
      }),
    ),
  /** Asked afresh each time the dialog opens: never cached, never retried. */
  manager_plan: (manager: ManagerId, fetch_plan: (manager: ManagerId) => Promise<ManagerRemovalPlan> = request_plan) =>
    queryOptions({
      queryKey: ["manager-removal", manager] as const,
      queryFn: () => fetch_plan(manager),
      retry: false,
      staleTime: 0,
      gcTime: 0,
      refetchOnWindowFocus: false,
    }),
};

export function uninstall_package(item: ListedPackage): Promise<UninstallResult> {
  return call_command(
    COMMANDS.packages_uninstall,
    { request: { managerId: item.manager.id, packageId: item.entry.id } },
    { schema: UninstallResultSchema, jobId: new_job_id(), sample: samples("sample_uninstall") },
  );
}

export function request_plan(manager: ManagerId): Promise<ManagerRemovalPlan> {
  return call_command(
    COMMANDS.packages_manager_plan,
    { managerId: manager },
    { schema: ManagerRemovalPlanSchema, jobId: new_job_id(), sample: samples("sample_manager_plan") },
  );
}

export function remove_manager(plan: Pick<ManagerRemovalPlan, "managerId" | "fingerprint">): Promise<ManagerRemovalResult> {
  return call_command(
    COMMANDS.packages_remove_manager,
    { request: { managerId: plan.managerId, fingerprint: plan.fingerprint } },
    { schema: ManagerRemovalResultSchema, jobId: new_job_id(), sample: samples("sample_remove_manager") },
  );
}

export function open_external(url: string): Promise<null> {
  return call_command(COMMANDS.open_external, { url }, { schema: NullSchema });
}

function update_inventory(client: QueryClient, change: (inventory: PackageInventory) => PackageInventory): void {
  const data = client.getQueryData<PackageInventory>(PACKAGES_KEY);
  if (data) client.setQueryData<PackageInventory>(PACKAGES_KEY, change(data));
}

/** The cached inventory without the entries of these row keys. */
export function forget_entries(keys: readonly string[], client: QueryClient = query_client): void {
  update_inventory(client, (inventory) => drop_entry_keys(inventory, keys));
}

/** The cached inventory without whatever lay at or under the removed paths. */
export function forget_paths(paths: readonly string[], client: QueryClient = query_client): void {
  update_inventory(client, (inventory) => drop_removed_entries(inventory, paths));
}

export function refresh_system(client: QueryClient = query_client): void {
  void invalidate_system(client).catch(() => undefined);
}

export const packages_summary: ViewSummary = {
  scan: packages_queries.scan(),
  quick: true,
  extract: (result: PackageInventory) => {
    const removable = all_listed(result)
      .map((item) => item.entry)
      .filter(is_selectable);
    return {
      bytes: unique_bytes(removable),
      count: removable.length,
      items: removable.flatMap((entry): FoundItem[] => (entry.path === null ? [] : [{ path: entry.path, bytes: entry.bytes }])),
    };
  },
};
