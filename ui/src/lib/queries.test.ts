import { MutationObserver, onlineManager } from "@tanstack/react-query";
import { afterEach, describe, expect, test, vi } from "vitest";
import { create_query_client, system_queries } from "./queries";
import type { DiskSpace } from "./schemas";
import { settings_storage, settings_storage_reason } from "./settings";

// The disk the native side answers with, set up here so the test knows what must arrive.
const answers = vi.hoisted(() => ({
  disk: {
    volumeName: "Data Disk",
    totalBytes: 500_000,
    freeBytes: 200_000,
    availableBytes: 200_000,
    purgeableBytes: 0,
  } satisfies DiskSpace,
  // What the native side found of the page's storage.
  pageStorage: "ok",
}));

vi.mock("./client", async (original) => ({
  ...(await original<typeof import("./client")>()),
  call_command: async (name: string, _args: unknown, options: { schema: { parse: (value: unknown) => unknown } }) => {
    if (name === "system_overview")
      return options.schema.parse({
        disk: answers.disk,
        home: "/home/ana",
        userName: "ana",
        fullDiskAccess: "unknown",
        macosVersion: "",
        appVersion: "0.5.0",
        pageStorage: answers.pageStorage,
      });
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

  // A database file left read-only in a folder that can still be written is not worded as a
  // read-only folder.
  test("the overview's word on the page's storage reaches the settings", async () => {
    answers.pageStorage = "read-only-file";
    const client = create_query_client();
    await client.fetchQuery(system_queries.overview());
    expect(settings_storage()).toBe("unreadable");
    expect(settings_storage_reason()).toBe("the file that keeps them is read-only");
  });
});
