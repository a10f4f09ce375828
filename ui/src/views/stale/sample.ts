// The preview's answer to stale_scan: a believable home with folders untouched for months.
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, simulate_progress } from "../../lib/preview";
import type { StaleFolder, StaleScanResult } from "./schemas";

const DAY_MS = 86_400_000;
// A fixed "now" keeps the sample the same from run to run.
const SAMPLE_NOW = Date.UTC(2026, 5, 1);

const FOLDERS: readonly [string, number, number, number][] = [
  // path below the home, bytes, files, days since the last change
  ["Movies/Final Cut Backups/Wedding 2021.fcpbundle", 48_300_000_000, 1_204, 1_460],
  ["Documents/Old Projects/thesis-data", 12_800_000_000, 38_210, 980],
  ["Downloads/Installers", 6_420_000_000, 57, 410],
  ["Pictures/Exports 2023", 4_910_000_000, 2_318, 520],
  ["Music/Stems", 3_220_000_000, 611, 300],
  ["Developer/archive/game-engine", 2_140_000_000, 91_003, 240],
  ["Documents/Scans", 1_090_000_000, 1_880, 150],
  ["Desktop/Screen Recordings", 812_000_000, 24, 120],
  ["VirtualBox VMs/Ubuntu 20.04", 22_600_000_000, 12, 760],
  ["Documents/Taxes 2019", 241_000_000, 312, 2_000],
];

function iso(days: number): string {
  return new Date(SAMPLE_NOW - days * DAY_MS).toISOString().replace(".000Z", "+00:00");
}

/** The sample result for `months` (the request's threshold). */
export function stale_sample_result(months: number): StaleScanResult {
  const folders: StaleFolder[] = FOLDERS.map(([relative, bytes, files, days]): StaleFolder => {
    const path = `${SAMPLE_HOME}/${relative}`;
    return {
      path,
      name: relative.slice(relative.lastIndexOf("/") + 1),
      bytes,
      files,
      lastModified: iso(days),
      lastUsed: null,
      lastTouched: iso(days),
      idleDays: days,
      isBundle: relative.endsWith(".fcpbundle"),
      removal: "trash",
    };
  }).sort((a, b) => b.bytes - a.bytes);
  const thresholds = [...new Set([3, 6, 12, 24, months])].sort((a, b) => a - b);
  return {
    root: SAMPLE_HOME,
    months,
    minBytes: 100_000_000,
    groups: thresholds.map((m) => {
      const kept = folders.filter((folder) => folder.idleDays * DAY_MS >= m * 30.44 * DAY_MS);
      return { months: m, folders: kept, totalBytes: kept.reduce((sum, folder) => sum + folder.bytes, 0) };
    }),
  };
}

export async function stale_sample(context: SampleContext): Promise<StaleScanResult> {
  const options = (context.args.options ?? {}) as { months?: number };
  const answer = stale_sample_result(options.months ?? 6);
  const all = answer.groups[0]?.folders ?? [];
  remember_sample_sizes(all);
  await simulate_progress(context, "scanning", 1_100, all.reduce((sum, f) => sum + f.bytes, 0), all.map((f) => f.path));
  return answer;
}
