// The Packages scan under ["packages"] and its found summary.
import { z } from "zod";
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { FoundItem, ViewSummary } from "../../lib/found";
import { scan_query } from "../../lib/scan_query";

export const PackageSchema = z.object({
  kind: z.enum(["package", "toolchain", "runtime", "storage"]),
  removable: z.boolean(),
  active: z.boolean(),
  path: z.string().nullable(),
  bytes: z.number(),
});
export type Package = z.infer<typeof PackageSchema>;

export const PackagesScanSchema = z.object({
  managers: z.array(z.object({ packages: z.array(PackageSchema) })),
  totalBytes: z.number(),
  packageCount: z.number(),
});
export type PackagesScan = z.infer<typeof PackagesScanSchema>;

export const PACKAGES_KEY = ["packages"] as const;

export const packages_queries = {
  scan: () =>
    scan_query(PACKAGES_KEY, ({ jobId, onProgress }) =>
      call_command(COMMANDS.packages_scan, {}, { schema: PackagesScanSchema, jobId, onProgress }),
    ),
};

export function is_removable(item: Package): boolean {
  return item.kind !== "storage" && item.removable && !item.active;
}

/** Packages without a path count in full; a path counts once (its largest package), and not at
 *  all when it lies under another counted path. */
export function package_total(packages: readonly Package[]): number {
  let total = 0;
  const largest = new Map<string, number>();
  for (const item of packages) {
    if (item.path === null) total += item.bytes;
    else largest.set(item.path, Math.max(largest.get(item.path) ?? 0, item.bytes));
  }
  // Shorter paths first, so an enclosing path is counted before what lies under it.
  const paths = [...largest.keys()].sort((a, b) => a.length - b.length);
  const counted: string[] = [];
  for (const path of paths) {
    if (counted.some((outer) => path.startsWith(outer.endsWith("/") ? outer : `${outer}/`))) continue;
    counted.push(path);
    total += largest.get(path)!;
  }
  return total;
}

export const packages_summary: ViewSummary = {
  scan: packages_queries.scan(),
  quick: true,
  extract: (result: PackagesScan) => {
    const removable = result.managers.flatMap((manager) => manager.packages).filter(is_removable);
    return {
      bytes: package_total(removable),
      count: removable.length,
      items: removable
        .filter((item): item is Package & { path: string } => item.path !== null)
        .map(({ path, bytes }): FoundItem => ({ path, bytes })),
    };
  },
};
