// The preview's answer to downloads_scan: a Downloads folder of every kind and age, with one
// application bundle and one system installer.
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, simulate_progress } from "../../lib/preview";
import type { DownloadItem, DownloadKind, DownloadsScan } from "./schemas";

const DAY_MS = 86_400_000;
// A fixed "now" keeps the sample the same from run to run.
const SAMPLE_NOW = Date.UTC(2026, 5, 1);

const ROWS: readonly [name: string, kind: DownloadKind, bytes: number, days: number, directory?: boolean][] = [
  ["Xcode_16.xip", "installer", 3_410_000_000, 240],
  ["Docker.dmg", "installer", 612_000_000, 40],
  ["Figma.app", "installer", 402_000_000, 12, true],
  ["dataset-2025.tar.gz", "archive", 1_280_000_000, 200],
  ["photos-export.zip", "archive", 388_000_000, 3],
  ["Keynote recording.mov", "video", 924_000_000, 64],
  ["podcast-episode-12.mp3", "audio", 71_000_000, 18],
  ["IMG_0412.HEIC", "image", 3_100_000, 1],
  ["Invoice 2026-04.pdf", "document", 410_000, 33],
  ["Lease agreement.pdf", "document", 1_900_000, 190],
  ["Unpacked fonts", "folder", 48_000_000, 95, true],
  ["notes.bin", "other", 220_000, 0],
];

function iso(days: number): string {
  return new Date(SAMPLE_NOW - days * DAY_MS).toISOString().replace(".000Z", "+00:00");
}

function row(path: string, name: string, kind: DownloadKind, bytes: number, days: number, directory = false): DownloadItem {
  return {
    path,
    name,
    kind,
    bytes,
    isDirectory: directory,
    addedAt: iso(days),
    modifiedAt: iso(days),
    ageDays: days,
    removal: "trash",
  };
}

export function downloads_sample_result(): DownloadsScan {
  const folder = `${SAMPLE_HOME}/Downloads`;
  const items = ROWS.map(([name, kind, bytes, days, directory]) => row(`${folder}/${name}`, name, kind, bytes, days, directory)).sort(
    (a, b) => b.bytes - a.bytes,
  );
  const systemInstallers = [
    row("/Applications/Install macOS Sequoia.app", "Install macOS Sequoia.app", "installer", 14_800_000_000, 310, true),
  ];
  const totalBytes = [...items, ...systemInstallers].reduce((sum, item) => sum + item.bytes, 0);
  return { folder, items, systemInstallers, totalBytes };
}

export async function downloads_sample(context: SampleContext): Promise<DownloadsScan> {
  const answer = downloads_sample_result();
  const rows = [...answer.systemInstallers, ...answer.items];
  remember_sample_sizes(rows);
  await simulate_progress(context, "measuring", 700, answer.totalBytes, rows.slice(0, 8).map((item) => item.path));
  return answer;
}
