// The arithmetic of the free-space gauge and the Overview's disk section. A disk whose total
// reads 0 (nothing measured) draws every share empty rather than dividing by it.
import type { DiskSpace } from "../lib/schemas";

function share(part: number, total: number): number {
  if (!(total > 0) || !Number.isFinite(part)) return 0;
  return Math.min(Math.max(part / total, 0), 1);
}

/** The figures' font stretch in percent: 100 + min(free / total x 70, 25). */
export function figure_stretch(free: number, total: number): number {
  return 100 + Math.min(share(free, total) * 70, 25);
}

/** The gauge's two shares of the total: used and not purgeable, then purgeable. */
export function gauge_shares(disk: DiskSpace): { used: number; purgeable: number } {
  const { totalBytes: total, freeBytes: free, purgeableBytes: purgeable } = disk;
  return { used: share(total - free - purgeable, total), purgeable: share(purgeable, total) };
}

export type DiskPart = "Used" | "Purgeable" | "Can be cleared" | "Free";

export interface DiskShare {
  label: DiskPart;
  bytes: number;
  /** Fraction of the total, 0 when the total is 0. */
  fraction: number;
}

/** The disk bar's four shares, in order, leaving out those of 0 bytes. What can be cleared is
 *  cut to what is used and not purgeable. */
export function disk_shares(disk: DiskSpace, found: number): DiskShare[] {
  const { totalBytes: total, freeBytes: free, purgeableBytes: purgeable } = disk;
  const used = total - free;
  const shown = Math.min(found, Math.max(used - purgeable, 0));
  const parts: [DiskPart, number][] = [
    ["Used", Math.max(used - purgeable - shown, 0)],
    ["Purgeable", purgeable],
    ["Can be cleared", shown],
    ["Free", free],
  ];
  return parts
    .filter(([, bytes]) => bytes > 0)
    .map(([label, bytes]) => ({ label, bytes, fraction: share(bytes, total) }));
}

/** The altitude scale: 148 by 210 units, a fraction f of the total at y = 10 + 168 x (1 - f). */
export const SCALE_WIDTH = 148;
export const SCALE_HEIGHT = 210;
export function scale_y(fraction: number): number {
  return 10 + 168 * (1 - fraction);
}

export const SCALE_TICKS: readonly { fraction: number; long: boolean }[] = [
  { fraction: 0, long: true },
  { fraction: 0.25, long: false },
  { fraction: 0.5, long: true },
  { fraction: 0.75, long: false },
  { fraction: 1, long: true },
];

/** Where the scale's markers sit: free now, and free after clearing what was found (null when
 *  nothing was found). Both 0 when the total is 0. */
export function altitude_markers(disk: DiskSpace, found: number): { free: number; after: number | null } {
  const free = share(disk.freeBytes, disk.totalBytes);
  if (!(found > 0)) return { free, after: null };
  return { free, after: share(disk.freeBytes + found, disk.totalBytes) };
}
