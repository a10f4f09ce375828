// The Docker view's answers in preview (the page outside the application): two engines, and
// deletions that succeed against the sample unless the item changed since the scan.
import type { SampleContext } from "../../lib/client";
import { CommandError } from "../../lib/errors";
import { SAMPLE_HOME, sample_delay } from "../../lib/preview";
import { docker_item_selectable } from "./rules";
import type { DockerItem, DockerRemoveResult, DockerScan } from "./schemas";

function item(partial: Partial<DockerItem> & Pick<DockerItem, "id" | "name" | "kind" | "detail">): DockerItem {
  return { bytes: null, sharedBytes: null, removalBlocked: null, createdAt: null, ...partial };
}

/** A fresh sample: an OrbStack engine with items of every kind and a Docker Desktop engine with
 *  an image and a volume without a size. */
export function docker_sample(): DockerScan {
  return {
    engines: [
      {
        id: "ORB1:4F2C:9D1E",
        context: "orbstack",
        name: "OrbStack",
        socket: `${SAMPLE_HOME}/.orbstack/run/docker.sock`,
        error: null,
        usage: {
          imageBytes: 2_914_000_000,
          containerBytes: 184_500_000,
          volumeBytes: 1_326_000_000,
          buildCacheBytes: 845_000_000,
          items: [
            item({ id: "sha256:5b1f0e7a9c3d", name: "postgres:16", kind: "image", bytes: 438_000_000, sharedBytes: 74_800_000, detail: "1 container reference", removalBlocked: "Remove the referencing containers first, then scan again." }),
            item({ id: "sha256:9e2a44c01b7f", name: "node:22-alpine", kind: "image", bytes: 161_000_000, sharedBytes: 0, detail: "No container references" }),
            item({ id: "sha256:c07d8e5f2a19", name: "sha256:c07d8e5f2a19", kind: "image", bytes: 1_215_000_000, sharedBytes: 0, detail: "No container references" }),
            item({ id: "f3a9c1d2e4b5", name: "api-db", kind: "container", bytes: 62_000_000, detail: "running · postgres:16", removalBlocked: "Stop this container in Docker or OrbStack, then scan again." }),
            item({ id: "a81b7c6d5e4f", name: "old-worker", kind: "container", bytes: 122_500_000, detail: "exited · node:22-alpine" }),
            item({ id: "pgdata", name: "pgdata", kind: "volume", bytes: 1_180_000_000, detail: "local · 1 container reference", removalBlocked: "Remove the referencing containers first, then scan again.", createdAt: "2026-03-02T09:14:55Z" }),
            item({ id: "scratch-cache", name: "scratch-cache", kind: "volume", bytes: 146_000_000, detail: "local · No container references", createdAt: "2025-11-20T16:02:10Z" }),
            item({ id: "k2x9m4q7w1", name: "k2x9m4q7w1", kind: "build-cache", bytes: 845_000_000, sharedBytes: 0, detail: "regular · Not in use", removalBlocked: "Build cache is managed through Docker's prune tools." }),
          ],
        },
      },
      {
        id: "DD7A:21B0:EE54",
        context: "desktop-linux",
        name: "Docker Desktop",
        socket: `${SAMPLE_HOME}/.docker/run/docker.sock`,
        error: null,
        usage: {
          imageBytes: 77_900_000,
          containerBytes: 0,
          volumeBytes: null,
          buildCacheBytes: 0,
          items: [
            item({ id: "sha256:1d34ab98e0f2", name: "redis:7", kind: "image", bytes: 77_900_000, sharedBytes: 0, detail: "No container references" }),
            item({ id: "legacy-data", name: "legacy-data", kind: "volume", detail: "local · No container references", createdAt: "2025-06-11T08:30:00Z" }),
          ],
        },
      },
    ],
    warning: null,
  };
}

let sample_state: DockerScan = docker_sample();

/** Starts the sample over (tests). */
export function reset_docker_sample(): void {
  sample_state = docker_sample();
}

export async function sample_docker_scan(context: SampleContext): Promise<DockerScan> {
  context.emit({ phase: "Finding local Docker engines", done: 0, total: null, bytes: 0, current: null });
  await sample_delay(250, context.signal);
  for (const engine of sample_state.engines) {
    context.emit({ phase: `Measuring ${engine.name}`, done: 0, total: null, bytes: 0, current: null });
    await sample_delay(350, context.signal);
  }
  return structuredClone(sample_state);
}

interface SampleRequest {
  context: string;
  kind: string;
  engineId: string;
  itemId: string;
  createdAt: string | null;
}

export async function sample_docker_remove(context: SampleContext): Promise<DockerRemoveResult> {
  const request = context.args.request as SampleRequest;
  await sample_delay(400, context.signal);
  const engine = sample_state.engines.find((e) => e.context === request.context && e.id === request.engineId);
  const items = engine?.usage?.items ?? [];
  const index = items.findIndex(
    (i) => i.kind === request.kind && i.id === request.itemId && i.createdAt === request.createdAt,
  );
  if (!engine || index < 0 || !docker_item_selectable(engine, items[index])) {
    throw new CommandError("invalid", "The resource changed since the scan. Scan again.");
  }
  items.splice(index, 1);
  return { removed: true, message: "Deleted permanently (demo)." };
}
