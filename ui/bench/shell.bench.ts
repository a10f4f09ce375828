// After a removal the page searches every cached result for the removed paths, and the
// Overview adds up every found item. Each is timed beside its floor: one plain walk over the
// same cached data, and one plain sort of the same found items.
import { QueryClient } from "@tanstack/react-query";
import { bench, describe } from "vitest";
import { found_total, type FoundItem, type FoundRecord } from "../src/lib/found";
import { mark_stale_after_removal } from "../src/lib/stale_marking";

const AREAS = ["caches", "browsers", "downloads", "junk", "leftovers", "stale", "projects", "packages", "photos", "apps"];
const PATHS = 100_000;

function path_of(i: number): string {
  return `/home/user/Library/Area${i % 10}/Group${Math.floor(i / 100) % 40}/Folder${i % 97}/item-${i}.bin`;
}

// Ten results of 10,000 entries each, shaped as scan results are: records in lists in records.
const client = new QueryClient({ defaultOptions: { queries: { gcTime: Infinity } } });
const cached: unknown[] = [];
for (const [index, area] of AREAS.entries()) {
  const per = PATHS / AREAS.length;
  const groups = [];
  for (let g = 0; g < 10; g++) {
    const items = [];
    for (let k = 0; k < per / 10; k++) {
      const i = index * per + g * (per / 10) + k;
      items.push({ path: path_of(i), bytes: 1000 + i, name: `item-${i}.bin`, removal: "trash" });
    }
    groups.push({ id: `${area}-${g}`, label: `Group ${g}`, items });
  }
  const data = { groups, totalBytes: 1, unreadable: [] };
  client.setQueryData([area], data);
  cached.push(data);
}

// 250 removed paths; none is mentioned, so every text is looked at.
const removed = Array.from({ length: 250 }, (_, i) => `/home/user/Removed${i}/folder-${i}`);

function plain_walk(value: unknown): number {
  if (typeof value === "string") return value.length > 0 ? 1 : 0;
  if (value === null || typeof value !== "object") return 0;
  let n = 0;
  if (Array.isArray(value)) for (const v of value) n += plain_walk(v);
  else for (const key in value) n += plain_walk((value as Record<string, unknown>)[key]);
  return n;
}

describe("after a removal: 250 paths against 100,000 cached paths", () => {
  bench("plain walk (floor)", () => {
    let n = 0;
    for (const data of cached) n += plain_walk(data);
    if (n === 0) throw new Error("nothing walked");
  });
  bench("mark_stale_after_removal", () => {
    mark_stale_after_removal(removed, client);
  });
});

// 50,000 found items over nine areas, a quarter of them nested in or equal to another.
const records: FoundRecord[] = [];
const all_items: FoundItem[] = [];
for (let r = 0; r < 9; r++) {
  const items: FoundItem[] = [];
  for (let k = 0; k < 50_000 / 9; k++) {
    const i = r * 6000 + k;
    const nested = i % 4 === 0;
    items.push({ path: nested ? `${path_of(i - 1)}/inner/${i}` : path_of(i), bytes: 10 + (i % 1000) });
  }
  records.push({ bytes: 1e12, count: items.length, items });
  all_items.push(...items);
}

describe("Overview total: 50,000 found items", () => {
  bench("plain sort by path (floor)", () => {
    const sorted = all_items.slice().sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    if (sorted.length === 0) throw new Error("nothing sorted");
  });
  bench("overview found total", () => {
    if (found_total(records) <= 0) throw new Error("no total");
  });
});
