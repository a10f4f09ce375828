// Sample answers for the preview (the page outside the application). They share one small
// model: a disk whose free space grows by what sample removals delete, and a Trash that grows
// by what they move to it.
import { WORDS } from "@platform-words";
import type { SampleContext, SampleProducer } from "./sample_types";
import { cancelled_error, CommandError } from "./errors";
import type { DiskSpace, ProgressRecord, RemovalReport, SystemOverview } from "./schemas";

export const SAMPLE_HOME = "/Users/robin";

/** Resolves after `ms`; rejects with "Cancelled" as soon as the signal aborts. */
export function sample_delay(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(cancelled_error());
      return;
    }
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", on_abort);
      resolve();
    }, ms);
    function on_abort() {
      clearTimeout(timer);
      reject(cancelled_error());
    }
    signal.addEventListener("abort", on_abort, { once: true });
  });
}

/** Believable progress over `duration` ms: max(paths, 8) steps, 0 through steps. */
export async function simulate_progress(
  context: Pick<SampleContext, "emit" | "signal">,
  phase: string,
  duration: number,
  total_bytes: number,
  paths: readonly string[],
): Promise<void> {
  const steps = Math.max(paths.length, 8);
  for (let step = 0; step <= steps; step++) {
    const record: ProgressRecord = {
      phase,
      done: step,
      total: steps,
      bytes: Math.round((total_bytes * step) / steps),
      current: paths[step % Math.max(paths.length, 1)] ?? null,
    };
    context.emit(record);
    await sample_delay(duration / steps, context.signal);
  }
}

interface SampleModel {
  disk: { volumeName: string; totalBytes: number; freeBytes: number; purgeableBytes: number };
  trash_bytes: number;
  trash_items: number;
  sizes: Map<string, number>;
}

function fresh_model(): SampleModel {
  return {
    disk: {
      volumeName: WORDS.data_volume_label(undefined),
      totalBytes: 994_662_584_320,
      freeBytes: 118_407_331_840,
      purgeableBytes: 9_316_044_800,
    },
    trash_bytes: 1_842_300_000,
    trash_items: 37,
    sizes: new Map(),
  };
}

let model = fresh_model();

/** Starts the sample model over (tests). */
export function reset_sample_model(): void {
  model = fresh_model();
}

/** Views' sample producers register the sizes of the paths they show, so that a sample removal
 *  frees what the row said. */
export function remember_sample_sizes(items: Iterable<{ path: string; bytes: number }>): void {
  for (const item of items) model.sizes.set(item.path, item.bytes);
}

export function sample_disk(): DiskSpace {
  const { disk } = model;
  return { ...disk, availableBytes: disk.freeBytes + disk.purgeableBytes };
}

export function sample_trash_bytes(): number {
  return model.trash_bytes;
}

function sample_overview(): SystemOverview {
  return {
    disk: sample_disk(),
    home: SAMPLE_HOME,
    userName: "robin",
    fullDiskAccess: "granted",
    macosVersion: "15.4",
    appVersion: "0.1.0 (preview)",
  };
}

interface SampleItem {
  path: string;
  method: "trash" | "delete";
}

function read_items(args: Record<string, unknown>): SampleItem[] {
  const items = args.items;
  if (!Array.isArray(items)) throw new CommandError("invalid", "missing items");
  return items as SampleItem[];
}

async function sample_remove({ args, emit, signal }: SampleContext): Promise<RemovalReport> {
  const items = read_items(args);
  const report: RemovalReport = { removed: [], failed: [], freedBytes: 0, trashedBytes: 0 };
  const pause = Math.min(90, 900 / Math.max(items.length, 1));
  for (const [index, item] of items.entries()) {
    emit({ phase: "removing", done: index, total: items.length, bytes: 0, current: item.path });
    await sample_delay(pause, signal);
    const bytes = model.sizes.get(item.path) ?? 0;
    report.removed.push({ path: item.path, bytes, method: item.method });
    if (item.method === "delete") {
      report.freedBytes += bytes;
      model.disk.freeBytes += bytes;
    } else {
      report.trashedBytes += bytes;
      model.trash_bytes += bytes;
      model.trash_items += 1;
    }
    model.sizes.delete(item.path);
  }
  return report;
}

const FRAME_SAMPLES: Record<string, SampleProducer> = {
  system_overview: async ({ signal }) => {
    await sample_delay(120, signal);
    return sample_overview();
  },
  disk_usage: async () => sample_disk(),
  trash_summary: async () => ({
    path: `${SAMPLE_HOME}/.Trash`,
    bytes: model.trash_bytes,
    items: model.trash_bytes > 0 ? model.trash_items : 0,
    readable: true,
  }),
  trash_empty: async ({ signal }) => {
    await sample_delay(700, signal);
    const freed = model.trash_bytes;
    model.disk.freeBytes += freed;
    model.trash_bytes = 0;
    model.trash_items = 0;
    return { removed: [], failed: [], freedBytes: freed, trashedBytes: 0 };
  },
  files_remove: sample_remove,
  files_remove_as_admin: sample_remove,
  open_privacy_settings: async () => null,
  reveal_in_finder: async () => null,
  open_path: async () => null,
  app_icon: async () => {
    throw new CommandError("io", "Icons need the desktop app");
  },
};

/** The sample answer of one of the frame's own commands, if it has one. */
export function frame_sample(name: string): SampleProducer | undefined {
  return Object.hasOwn(FRAME_SAMPLES, name) ? FRAME_SAMPLES[name] : undefined;
}
