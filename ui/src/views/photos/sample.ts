// The preview's answers for the Photos commands: one healthy System Photo Library, or, chosen
// by the page address's "photos" parameter, a blocked library ("blocked"), a library without
// Full Disk Access ("no-access") or no library ("none").
import type { SampleContext } from "../../lib/client";
import { remember_sample_sizes, sample_delay, SAMPLE_HOME, simulate_progress } from "../../lib/preview";
import type { RemovalReport } from "../../lib/schemas";
import type { PhotosAnalysis, PhotosLibrary } from "./schemas";

export type PhotosSampleVariant = "healthy" | "blocked" | "no-access" | "none";

const LIBRARY_PATH = `${SAMPLE_HOME}/Pictures/Photos Library.photoslibrary`;

const HEALTHY: PhotosLibrary = {
  path: LIBRARY_PATH,
  name: "Photos Library",
  isSystemLibrary: true,
  status: "ok",
  totalBytes: 84_210_000_000,
  parts: {
    originals: 71_400_000_000,
    derivatives: 9_120_000_000,
    renders: 1_870_000_000,
    database: 1_240_000_000,
    other: 580_000_000,
  },
  cloud: {
    totalAssets: 18_412,
    cloudAssets: 18_412,
    localOnlyAssets: 0,
    offloadableAssets: 18_204,
    offloadableBytes: 69_800_000_000,
    localOnlyBytes: 0,
    recentlyDeletedAssets: 37,
    recentlyDeletedBytes: 412_000_000,
  },
  icloudEnabled: true,
  offload: { rebuildAllowed: true, rebuildBlockedReason: null },
};

/** The variant named by the page address's "photos" parameter; healthy otherwise. */
export function photos_sample_variant(search: string = globalThis.location?.search ?? ""): PhotosSampleVariant {
  const value = new URLSearchParams(search).get("photos");
  return value === "blocked" || value === "no-access" || value === "none" ? value : "healthy";
}

export function photos_sample_result(variant: PhotosSampleVariant): PhotosAnalysis {
  switch (variant) {
    case "none":
      return { libraries: [], photosRunning: false };
    case "no-access":
      return {
        libraries: [
          {
            ...HEALTHY,
            status: "needs-full-disk-access",
            totalBytes: null,
            parts: null,
            cloud: {
              totalAssets: null,
              cloudAssets: null,
              localOnlyAssets: null,
              offloadableAssets: null,
              offloadableBytes: null,
              localOnlyBytes: null,
              recentlyDeletedAssets: null,
              recentlyDeletedBytes: null,
            },
            icloudEnabled: false,
            offload: { rebuildAllowed: false, rebuildBlockedReason: "Vantorel needs Full Disk Access to read this library." },
          },
        ],
        photosRunning: false,
      };
    case "blocked":
      return {
        libraries: [
          {
            ...HEALTHY,
            cloud: { ...HEALTHY.cloud, cloudAssets: 17_100, localOnlyAssets: 1_312, localOnlyBytes: 6_240_000_000 },
            offload: {
              rebuildAllowed: false,
              rebuildBlockedReason: "1,312 photos exist only on this Mac. Let them finish uploading to iCloud first.",
            },
          },
        ],
        photosRunning: true,
      };
    case "healthy":
      return { libraries: [HEALTHY], photosRunning: true };
  }
}

export async function sample_photos_analyze(context: SampleContext): Promise<PhotosAnalysis> {
  const answer = photos_sample_result(photos_sample_variant());
  remember_sample_sizes(answer.libraries.map((library) => ({ path: library.path, bytes: library.totalBytes ?? 0 })));
  await simulate_progress(context, "measuring", 900, answer.libraries[0]?.totalBytes ?? 0, answer.libraries.map((l) => l.path));
  return answer;
}

export async function sample_photos_quit({ signal }: SampleContext): Promise<{ running: boolean }> {
  await sample_delay(600, signal);
  return { running: false };
}

export async function sample_photos_trash({ args, signal, emit }: SampleContext): Promise<RemovalReport> {
  const path = String(args.path ?? "");
  emit({ phase: "removing", done: 0, total: 1, bytes: 0, current: path });
  await sample_delay(700, signal);
  const bytes = HEALTHY.totalBytes ?? 0;
  return { removed: [{ path, bytes, method: "trash" }], failed: [], freedBytes: 0, trashedBytes: bytes };
}

export async function sample_photos_open(): Promise<null> {
  return null;
}
