import { describe, expect, test } from "vitest";
import {
  delete_allowed,
  delete_dialog_title,
  docker_item_selectable,
  docker_selection_key,
  filter_docker_items,
  run_docker_deletions,
  selected_docker_deletions,
  type DeletionState,
  type DockerDeletion,
} from "./rules";
import type { DockerEngine, DockerItem, DockerScan } from "./schemas";

function item(partial: Partial<DockerItem> & Pick<DockerItem, "id">): DockerItem {
  return {
    name: partial.id,
    kind: "image",
    bytes: null,
    sharedBytes: null,
    detail: "",
    removalBlocked: null,
    createdAt: null,
    ...partial,
  };
}

function engine(partial: Partial<DockerEngine>, items: DockerItem[]): DockerEngine {
  return {
    id: "E1",
    context: "orbstack",
    name: "OrbStack",
    socket: "/s.sock",
    usage: { imageBytes: 0, containerBytes: 0, volumeBytes: 0, buildCacheBytes: 0, items },
    error: null,
    ...partial,
  };
}

describe("filter_docker_items", () => {
  const items = [
    item({ id: "i-unknown", name: "alpha" }),
    item({ id: "i-zero", name: "beta", bytes: 0 }),
    item({ id: "i-five", name: "gamma", bytes: 5 }),
    item({ id: "v1", name: "pgdata", kind: "volume", bytes: 5, detail: "nfs · No container references" }),
    item({ id: "c1", name: "Web", kind: "container", bytes: 9, detail: "exited · nginx:1" }),
  ];
  const names = (kind: Parameters<typeof filter_docker_items>[1], search: string) =>
    filter_docker_items(items, kind, search).map((i) => i.name);

  test.each([
    ["all", "", ["Web", "gamma", "pgdata", "beta", "alpha"]],
    ["image", "", ["gamma", "beta", "alpha"]],
    ["volume", "  NFS ", ["pgdata"]],
    ["image", "nfs", []],
    ["all", "nginx", ["Web"]],
    ["all", "I-ZERO", ["beta"]],
    ["build-cache", "", []],
  ] as const)("kind %s, search %j", (kind, search, expected) => {
    expect(names(kind, search)).toEqual(expected);
  });
});

describe("selection", () => {
  const container = item({ id: "c1", kind: "container", bytes: 3 });
  const blocked = item({ id: "c2", kind: "container", removalBlocked: "Stop this container in Docker or OrbStack, then scan again." });
  const cache = item({ id: "b1", kind: "build-cache", bytes: 10 });
  const volume = item({ id: "v1", kind: "volume", createdAt: "2026-01-01T00:00:00Z" });

  test.each([
    ["a stopped container", engine({}, []), container, true],
    ["a blocked item", engine({}, []), blocked, false],
    ["build cache", engine({}, []), cache, false],
    ["an engine without id", engine({ id: null, usage: null, error: "down" }, []), container, false],
  ])("%s may be selected: %s", (_, owner, subject, expected) => {
    expect(docker_item_selectable(owner, subject)).toBe(expected);
  });

  test("the key names engine, context, kind, id and creation time", () => {
    expect(docker_selection_key(engine({}, []), volume)).toBe('["E1","orbstack","volume","v1","2026-01-01T00:00:00Z"]');
    expect(docker_selection_key(engine({ id: null }, []), container)).toBe('[null,"orbstack","container","c1",null]');
  });

  test("entries follow the result's order and skip what cannot be deleted or is gone", () => {
    const first = engine({}, [volume, container, blocked, cache]);
    const failed = engine({ id: null, context: "x", name: "X", usage: null, error: "down" }, []);
    const second = engine({ id: "E2", context: "desktop-linux", name: "Docker Desktop" }, [item({ id: "i1" })]);
    const scan: DockerScan = { engines: [first, failed, second], warning: null };
    const selection = new Set([
      docker_selection_key(second, second.usage!.items[0]),
      docker_selection_key(first, container),
      docker_selection_key(first, blocked),
      docker_selection_key(first, cache),
      '["E1","orbstack","volume","v1","2025-12-31T00:00:00Z"]',
      '["E9","orbstack","image","gone",null]',
    ]);
    expect(selected_docker_deletions(scan, selection)).toEqual([
      { key: docker_selection_key(first, container), engineId: "E1", context: "orbstack", engineName: "OrbStack", item: container },
      { key: docker_selection_key(second, second.usage!.items[0]), engineId: "E2", context: "desktop-linux", engineName: "Docker Desktop", item: second.usage!.items[0] },
    ]);
  });
});

function deletion(id: string, kind: DockerItem["kind"] = "container"): DockerDeletion {
  return { key: id, engineId: "E1", context: "orbstack", engineName: "OrbStack", item: item({ id, kind }) };
}

describe("run_docker_deletions", () => {
  test("one call at a time; refusals and unconfirmed deletions do not stop the rest", async () => {
    const log: string[] = [];
    let in_flight = 0;
    const answers: Record<string, () => Promise<{ removed: boolean; message: string }>> = {
      a: async () => ({ removed: true, message: "Deleted permanently." }),
      b: async () => {
        throw new Error("You cannot remove a running container b.");
      },
      c: async () => ({ removed: false, message: "The resource is still listed by the engine. Scan again before retrying." }),
    };
    await run_docker_deletions(
      [deletion("a"), deletion("b"), deletion("c")],
      () => false,
      (key, state) => log.push(`${key} ${state.status} ${state.message ?? ""}`.trim()),
      async (entry) => {
        in_flight += 1;
        expect(in_flight).toBe(1);
        await Promise.resolve();
        in_flight -= 1;
        return answers[entry.key]();
      },
    );
    expect(log).toEqual([
      "a running",
      "a removed Deleted permanently.",
      "b running",
      "b failed You cannot remove a running container b.",
      "c running",
      "c failed The resource is still listed by the engine. Scan again before retrying.",
    ]);
  });

  test("Stop after this one: the running one finishes, the rest are skipped without a call", async () => {
    let stop = false;
    const states = new Map<string, DeletionState>();
    const called: string[] = [];
    await run_docker_deletions(
      [deletion("a"), deletion("b"), deletion("c")],
      () => stop,
      (key, state) => states.set(key, state),
      async (entry) => {
        called.push(entry.key);
        stop = true;
        return { removed: true, message: "Deleted permanently." };
      },
    );
    expect(called).toEqual(["a"]);
    expect([...states.values()].map((s) => s.status)).toEqual(["removed", "skipped", "skipped"]);
    expect(delete_dialog_title("done", 3, 1)).toBe("1 resource deleted");
  });
});

describe("the delete dialog's rules", () => {
  test.each([
    ["review", 2, 0, "Delete 2 resources"],
    ["running", 1, 0, "Delete 1 resource"],
    ["done", 3, 0, "0 resources deleted"],
    ["done", 3, 2, "2 resources deleted"],
  ] as const)("%s with %d entries, %d removed: %s", (phase, entries, removed, title) => {
    expect(delete_dialog_title(phase, entries, removed)).toBe(title);
  });

  test.each([
    [[deletion("c1")], false, true],
    [[deletion("c1"), deletion("v1", "volume")], false, false],
    [[deletion("c1"), deletion("v1", "volume")], true, true],
    [[], true, false],
  ])("entries %#: confirmed %s -> may delete %s", (entries, confirmed, allowed) => {
    expect(delete_allowed(entries, confirmed)).toBe(allowed);
  });
});
