// The Packages view's answers in preview (the page outside the application): an inventory with
// every kind of entry and a manager whose scan was partial, uninstalls that succeed except one,
// and one plan of each method.
import type { SampleContext } from "../../lib/client";
import { CommandError } from "../../lib/errors";
import { remember_sample_sizes, SAMPLE_HOME, sample_delay } from "../../lib/preview";
import type { RemovalReport } from "../../lib/schemas";
import {
  MANAGER_IDS,
  type ManagerEntry,
  type ManagerId,
  type ManagerRemovalPlan,
  type ManagerRemovalResult,
  type PackageEntry,
  type PackageInventory,
  type UninstallResult,
} from "./schemas";

const H = SAMPLE_HOME;
const MB = 1_000_000;

/** A package entry with every member not given at its plain default. */
export function entry(partial: Partial<PackageEntry> & Pick<PackageEntry, "id" | "name" | "bytes">): PackageEntry {
  return {
    version: null,
    path: null,
    kind: "package",
    requestedBy: "on-request",
    dependents: 0,
    active: false,
    removable: true,
    removal: "command",
    command: null,
    needsAdmin: false,
    lastUsedAt: null,
    description: null,
    note: null,
    installations: [],
    ...partial,
  };
}

/** A detected manager with every member not given at its plain default. */
export function manager(partial: Partial<ManagerEntry> & Pick<ManagerEntry, "id" | "name">): ManagerEntry {
  return {
    detected: true,
    executable: null,
    root: null,
    version: null,
    packages: [],
    totalBytes: 0,
    error: null,
    note: null,
    cleanup: null,
    locations: [],
    ...partial,
  };
}

const CELLAR = "/opt/homebrew/Cellar";

function sample_managers(): ManagerEntry[] {
  return [
    manager({
      id: "homebrew",
      name: "Homebrew",
      executable: "/opt/homebrew/bin/brew",
      root: "/opt/homebrew",
      version: "4.5.2",
      cleanup: { bytes: 612 * MB, items: 14 },
      locations: ["/opt/homebrew"],
      packages: [
        entry({
          id: "formula:node",
          name: "node",
          version: "23.11.0",
          bytes: 236 * MB,
          path: `${CELLAR}/node`,
          command: "brew uninstall --formula node",
          description: "Platform built on V8 to build network applications",
          installations: [
            { version: "23.11.0", path: `${CELLAR}/node/23.11.0`, bytes: 118 * MB },
            { version: "22.9.0", path: `${CELLAR}/node/22.9.0`, bytes: 118 * MB },
          ],
        }),
        entry({
          id: "formula:ffmpeg",
          name: "ffmpeg",
          version: "7.1.1",
          bytes: 184 * MB,
          path: `${CELLAR}/ffmpeg`,
          command: "brew uninstall --formula ffmpeg",
          description: "Play, record, convert, and stream audio and video",
          lastUsedAt: "2026-01-20T10:00:00Z",
          installations: [{ version: "7.1.1", path: `${CELLAR}/ffmpeg/7.1.1`, bytes: 184 * MB }],
        }),
        entry({
          id: "formula:openssl@3",
          name: "openssl@3",
          version: "3.5.0",
          bytes: 53 * MB,
          path: `${CELLAR}/openssl@3`,
          requestedBy: "dependency",
          command: "brew uninstall --formula openssl@3",
          note: "Needed by node and ffmpeg",
          removable: false,
        }),
        entry({
          id: "cask:visual-studio-code",
          name: "visual-studio-code",
          version: "1.101.0",
          bytes: 512 * MB,
          path: "/opt/homebrew/Caskroom/visual-studio-code",
          command: "brew uninstall --cask visual-studio-code",
          needsAdmin: true,
          description: "Open-source code editor",
        }),
      ],
    }),
    manager({
      id: "npm",
      name: "npm",
      executable: "/opt/homebrew/bin/npm",
      version: "10.9.2",
      locations: ["/opt/homebrew/lib/node_modules"],
      packages: [
        entry({
          id: "typescript",
          name: "typescript",
          version: "5.8.3",
          bytes: 23 * MB,
          path: "/opt/homebrew/lib/node_modules/typescript",
          command: "npm uninstall --global typescript",
          description: "TypeScript is a language for application scale JavaScript development",
        }),
        entry({
          id: "vercel",
          name: "vercel",
          version: "41.6.0",
          bytes: 96 * MB,
          path: "/opt/homebrew/lib/node_modules/vercel",
          command: "npm uninstall --global vercel",
          lastUsedAt: "2025-10-02T09:00:00Z",
        }),
        entry({
          id: "store:cache",
          name: "npm cache",
          bytes: 1_240 * MB,
          path: `${H}/.npm/_cacache`,
          kind: "storage",
          requestedBy: "unknown",
          removable: false,
          removal: "trash",
          note: "Downloaded package archives; npm fetches them again when needed",
        }),
      ],
    }),
    manager({
      id: "nvm",
      name: "nvm",
      root: `${H}/.nvm`,
      version: "0.40.3",
      locations: [`${H}/.nvm`],
      packages: [
        entry({
          id: "node:v22.15.0",
          name: "Node.js",
          version: "22.15.0",
          bytes: 191 * MB,
          path: `${H}/.nvm/versions/node/v22.15.0`,
          kind: "toolchain",
          active: true,
          removal: "trash",
          note: "Default version",
        }),
        entry({
          id: "node:v18.20.8",
          name: "Node.js",
          version: "18.20.8",
          bytes: 164 * MB,
          path: `${H}/.nvm/versions/node/v18.20.8`,
          kind: "toolchain",
          removal: "trash",
          lastUsedAt: "2025-08-14T12:00:00Z",
        }),
        entry({
          id: "node:v16.20.2",
          name: "Node.js",
          version: "16.20.2",
          bytes: 148 * MB,
          path: `${H}/.nvm/versions/node/v16.20.2`,
          kind: "toolchain",
          removal: "trash",
        }),
      ],
    }),
    manager({
      id: "rustup",
      name: "rustup",
      executable: `${H}/.cargo/bin/rustup`,
      version: "1.28.2",
      locations: [`${H}/.rustup`],
      packages: [
        entry({
          id: "toolchain:stable-aarch64-apple-darwin",
          name: "stable-aarch64-apple-darwin",
          version: "1.87.0",
          bytes: 1_310 * MB,
          path: `${H}/.rustup/toolchains/stable-aarch64-apple-darwin`,
          kind: "toolchain",
          active: true,
          command: "rustup toolchain uninstall stable-aarch64-apple-darwin",
          note: "Default toolchain",
        }),
        entry({
          id: "toolchain:nightly-aarch64-apple-darwin",
          name: "nightly-aarch64-apple-darwin",
          version: "1.89.0-nightly",
          bytes: 1_420 * MB,
          path: `${H}/.rustup/toolchains/nightly-aarch64-apple-darwin`,
          kind: "toolchain",
          command: "rustup toolchain uninstall nightly-aarch64-apple-darwin",
        }),
      ],
    }),
    manager({
      id: "pipx",
      name: "pipx",
      executable: `${H}/.local/bin/pipx`,
      version: "1.7.1",
      locations: [`${H}/.local/pipx`],
      packages: [
        entry({
          id: "tool:httpie",
          name: "httpie",
          version: "3.2.4",
          bytes: 41 * MB,
          path: `${H}/.local/pipx/venvs/httpie`,
          command: "pipx uninstall httpie",
          note: "Provides http and https",
        }),
      ],
    }),
    manager({
      id: "pip",
      name: "pip",
      executable: "/usr/bin/pip3",
      version: "24.3.1",
      error: "pip's package list could not be read: the tool did not answer within 30 seconds",
      locations: [`${H}/Library/Python/3.9/lib/python/site-packages`],
      packages: [],
    }),
    manager({
      id: "simulators",
      name: "Xcode Simulators",
      executable: "/usr/bin/xcrun",
      packages: [
        entry({
          id: "runtime:iOS-17-5",
          name: "iOS 17.5",
          version: "21F79",
          bytes: 7_340 * MB,
          path: "/Library/Developer/CoreSimulator/Volumes/iOS_21F79",
          kind: "runtime",
          needsAdmin: true,
          command: "xcrun simctl runtime delete 21F79",
        }),
      ],
    }),
    manager({
      id: "gem",
      name: "RubyGems",
      executable: "/usr/bin/gem",
      version: "3.0.3.1",
      packages: [
        entry({
          id: "observed:cocoapods-1.15.2",
          name: "cocoapods",
          version: "1.15.2",
          bytes: 12 * MB,
          path: `${H}/.gem/ruby/2.6.0/gems/cocoapods-1.15.2`,
          requestedBy: "unknown",
          removal: "trash",
        }),
      ],
    }),
    manager({ id: "yarn", name: "Yarn", executable: "/opt/homebrew/bin/yarn", version: "1.22.22" }),
    manager({ id: "cargo", name: "Cargo", executable: `${H}/.cargo/bin/cargo`, version: "1.87.0" }),
  ];
}

function counted(managers: ManagerEntry[]): PackageInventory {
  // The sample's figures: each manager's total is the sum of its top-level entries.
  const shaped = managers.map((m) => ({ ...m, totalBytes: m.packages.reduce((sum, p) => sum + p.bytes, 0) }));
  // ManagerId order, as the scan lists managers.
  const order = new Map(MANAGER_IDS.map((id, index) => [id, index]));
  shaped.sort((a, b) => (order.get(a.id) ?? 0) - (order.get(b.id) ?? 0));
  return {
    managers: shaped,
    totalBytes: shaped.reduce((sum, m) => sum + m.totalBytes, 0),
    packageCount: shaped.reduce((sum, m) => sum + m.packages.length, 0),
  };
}

/** A fresh sample inventory. */
export function packages_sample(): PackageInventory {
  return counted(sample_managers());
}

let sample_state: PackageInventory = packages_sample();

/** Starts the sample over (tests). */
export function reset_packages_sample(): void {
  sample_state = packages_sample();
}

export async function sample_packages_scan(context: SampleContext): Promise<PackageInventory> {
  const total = sample_state.managers.length;
  for (const [index, m] of sample_state.managers.entries()) {
    context.emit({ phase: "Checking package managers", done: index, total, bytes: 0, current: m.root ?? m.executable });
    await sample_delay(60, context.signal);
  }
  remember_sample_sizes(
    sample_state.managers.flatMap((m) => m.packages).flatMap((p) => (p.path === null ? [] : [{ path: p.path, bytes: p.bytes }])),
  );
  return structuredClone(sample_state);
}

interface UninstallArgs {
  managerId: ManagerId;
  packageId: string;
}

export async function sample_uninstall(context: SampleContext): Promise<UninstallResult> {
  const request = context.args.request as UninstallArgs;
  await sample_delay(700, context.signal);
  const found = sample_state.managers.find((m) => m.id === request.managerId);
  const item = found?.packages.find((p) => p.id === request.packageId);
  if (!found || !item) throw new CommandError("not-found", `${request.packageId} is no longer listed by ${request.managerId}`);
  const command = item.command ?? `${request.managerId} uninstall ${item.name}`;
  if (request.packageId === "tool:httpie") {
    return {
      ...request,
      command,
      exitCode: 1,
      success: false,
      output: "Error: could not remove the shared library folder: Resource busy\n",
      removed: false,
      freedBytes: 0,
    };
  }
  sample_state = counted(
    sample_state.managers.map((m) => (m === found ? { ...m, packages: m.packages.filter((p) => p !== item) } : m)),
  );
  return { ...request, command, exitCode: 0, success: true, output: `Uninstalled ${item.name} (demo)\n`, removed: true, freedBytes: item.bytes };
}

function sample_plan(id: ManagerId): ManagerRemovalPlan {
  const m = sample_state.managers.find((candidate) => candidate.id === id);
  const name = m?.name ?? id;
  const bytes = m?.totalBytes ?? 0;
  const affectedCount = m?.packages.length ?? 0;
  const base = { managerId: id, name, bytes, affectedCount, command: null, owner: null, guidanceUrl: null };
  if (id === "nvm") {
    return {
      ...base,
      method: "trash",
      paths: [`${H}/.nvm`],
      note: "nvm keeps everything in its own folder. Remove the lines that load it from your shell's startup file afterwards.",
      guidanceUrl: "https://example.org/nvm/uninstall",
      fingerprint: JSON.stringify({ manager: "Nvm", paths: [`${H}/.nvm`], bytes }),
    };
  }
  if (id === "npm") {
    return {
      ...base,
      method: "package",
      paths: [`${CELLAR}/node`],
      bytes: 236 * MB,
      affectedCount: 4,
      command: "brew uninstall --formula node",
      owner: { managerId: "homebrew", packageId: "formula:node" },
      note: "npm came with Homebrew's node. Uninstalling node removes npm and the global packages installed with it.",
      fingerprint: JSON.stringify({ manager: "Npm", owner: "formula:node" }),
    };
  }
  return {
    ...base,
    method: "unavailable",
    paths: [],
    bytes: 0,
    affectedCount,
    note: `${name} was not installed in a way Vantorel can verify. Use its own uninstaller.`,
    guidanceUrl: id === "homebrew" ? "https://example.org/homebrew/uninstall" : null,
    fingerprint: "",
  };
}

export async function sample_manager_plan(context: SampleContext): Promise<ManagerRemovalPlan> {
  await sample_delay(500, context.signal);
  return sample_plan(context.args.managerId as ManagerId);
}

export async function sample_remove_manager(context: SampleContext): Promise<ManagerRemovalResult> {
  const request = context.args.request as { managerId: ManagerId; fingerprint: string };
  await sample_delay(900, context.signal);
  const plan = sample_plan(request.managerId);
  if (plan.method === "unavailable" || plan.fingerprint !== request.fingerprint) {
    throw new CommandError("invalid", "The installation changed since it was reviewed. Review it again.");
  }
  const trash = plan.method === "trash";
  const report: RemovalReport = {
    removed: plan.paths.map((path) => ({ path, bytes: plan.bytes, method: trash ? ("trash" as const) : ("delete" as const) })),
    failed: [],
    freedBytes: trash ? 0 : plan.bytes,
    trashedBytes: trash ? plan.bytes : 0,
  };
  const gone = (path: string | null) => path !== null && plan.paths.some((p) => path === p || path.startsWith(`${p}/`));
  sample_state = counted(
    sample_state.managers
      .filter((m) => !(trash && m.id === request.managerId))
      .map((m) => ({ ...m, packages: m.packages.filter((p) => !gone(p.path)) })),
  );
  return { report, completed: true, output: trash ? "" : "Uninstalling /opt/homebrew/Cellar/node/23.11.0... (demo)\n" };
}
