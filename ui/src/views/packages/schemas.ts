import { z } from "zod";
import { RemovalReportSchema } from "../../lib/schemas";

// The package area's records as the native side writes them. Lists that a writer may leave out
// (installations, locations) read as empty.

export const MANAGER_IDS = [
  "homebrew", "npm", "pnpm", "yarn", "bun", "nvm", "fnm", "volta", "n", "pipx", "uv", "pip", "pyenv",
  "rustup", "cargo", "gem", "rbenv", "asdf", "mise", "go", "deno", "java", "simulators", "vite-plus",
  "composer", "conda", "poetry", "maven", "gradle", "cocoapods", "dotnet",
] as const;
export const ManagerIdSchema = z.lazy(() => z.enum(MANAGER_IDS));
export type ManagerId = z.infer<typeof ManagerIdSchema>;

export const ItemKindSchema = z.lazy(() => z.enum(["package", "toolchain", "runtime", "storage"]));
export type ItemKind = z.infer<typeof ItemKindSchema>;

const Bytes = z.number().int().nonnegative();

export const InstallationSchema = z.lazy(() =>
  z.object({
    version: z.string().nullable(),
    path: z.string(),
    bytes: Bytes,
  }),
);
export type Installation = z.infer<typeof InstallationSchema>;

export const PackageEntrySchema = z.lazy(() =>
  z.object({
    id: z.string(),
    name: z.string(),
    version: z.string().nullable(),
    bytes: Bytes,
    path: z.string().nullable(),
    kind: ItemKindSchema,
    requestedBy: z.enum(["on-request", "dependency", "unknown"]),
    dependents: z.number().int().nonnegative(),
    active: z.boolean(),
    removable: z.boolean(),
    removal: z.enum(["command", "trash"]),
    command: z.string().nullable(),
    needsAdmin: z.boolean(),
    lastUsedAt: z.string().nullable(),
    description: z.string().nullable(),
    note: z.string().nullable(),
    installations: z.array(InstallationSchema).optional().default([]),
  }),
);
export type PackageEntry = z.infer<typeof PackageEntrySchema>;

export const ManagerEntrySchema = z.lazy(() =>
  z.object({
    id: ManagerIdSchema,
    name: z.string(),
    detected: z.boolean(),
    executable: z.string().nullable(),
    root: z.string().nullable(),
    version: z.string().nullable(),
    packages: z.array(PackageEntrySchema),
    totalBytes: Bytes,
    error: z.string().nullable(),
    note: z.string().nullable(),
    cleanup: z.object({ bytes: Bytes, items: z.number().int().nonnegative() }).nullable(),
    locations: z.array(z.string()).optional().default([]),
  }),
);
export type ManagerEntry = z.infer<typeof ManagerEntrySchema>;

export const PackageInventorySchema = z.lazy(() =>
  z.object({
    managers: z.array(ManagerEntrySchema),
    totalBytes: Bytes,
    packageCount: z.number().int().nonnegative(),
  }),
);
export type PackageInventory = z.infer<typeof PackageInventorySchema>;

export const UninstallResultSchema = z.lazy(() =>
  z.object({
    managerId: ManagerIdSchema,
    packageId: z.string(),
    command: z.string(),
    exitCode: z.number().int().nullable(),
    success: z.boolean(),
    output: z.string(),
    removed: z.boolean(),
    freedBytes: Bytes,
  }),
);
export type UninstallResult = z.infer<typeof UninstallResultSchema>;

export const PlanMethodSchema = z.lazy(() => z.enum(["trash", "package", "unavailable"]));
export type PlanMethod = z.infer<typeof PlanMethodSchema>;

export const ManagerRemovalPlanSchema = z.lazy(() =>
  z.object({
    managerId: ManagerIdSchema,
    name: z.string(),
    method: PlanMethodSchema,
    paths: z.array(z.string()),
    bytes: Bytes,
    affectedCount: z.number().int().nonnegative(),
    command: z.string().nullable(),
    owner: z.object({ managerId: ManagerIdSchema, packageId: z.string() }).nullable(),
    note: z.string(),
    guidanceUrl: z.string().nullable(),
    fingerprint: z.string(),
  }),
);
export type ManagerRemovalPlan = z.infer<typeof ManagerRemovalPlanSchema>;

export const ManagerRemovalResultSchema = z.lazy(() =>
  z.object({
    report: RemovalReportSchema,
    completed: z.boolean(),
    output: z.string(),
  }),
);
export type ManagerRemovalResult = z.infer<typeof ManagerRemovalResultSchema>;
