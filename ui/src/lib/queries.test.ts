import { MutationObserver, onlineManager } from "@tanstack/react-query";
import { afterEach, describe, expect, test, vi } from "vitest";
import { create_query_client, system_queries } from "./queries";
import type { DiskSpace } from "./schemas";

// The disk the native side answers with, set up here so the test knows what must arrive.
const answers = vi.hoisted(() => ({
  disk: {
    volumeName: "Data Disk",
    totalBytes: 500_000,
    freeBytes: 200_000,
    availableBytes: 200_000,
    purgeableBytes: 0,
  } satisfies DiskSpace,
}));

vi.mock("./client", async (original) => ({
  ...(await original<typeof import("./client")>()),
  call_command: async (name: string, _args: unknown, options: { schema: { parse: (value: unknown) => unknown } }) => {
    if (name !== "disk_usage") throw new Error(`no answer set up for ${name}`);
    return options.schema.parse(answers.disk);
  },
}));

describe("the page's query cache", () => {
  afterEach(() => onlineManager.setOnline(true));

  // Commands never leave the machine: a page that believes it is offline still runs them.
  test("queries and mutations run while the page believes it is offline", async () => {
    onlineManager.setOnline(false);
    const client = create_query_client();
    const disk = await client.fetchQuery(system_queries.disk());
    expect(disk).toStrictEqual(answers.disk);

    const emptied = new MutationObserver(client, { mutationFn: async () => "emptied" });
    await expect(emptied.mutate()).resolves.toBe("emptied");
  });
});
