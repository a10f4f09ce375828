import { WORDS } from "@platform-words";
import { MutationObserver, onlineManager } from "@tanstack/react-query";
import { afterEach, describe, expect, test } from "vitest";
import { create_query_client, system_queries } from "./queries";

describe("the page's query cache", () => {
  afterEach(() => onlineManager.setOnline(true));

  // Commands never leave the machine: a page that believes it is offline still runs them.
  test("queries and mutations run while the page believes it is offline", async () => {
    onlineManager.setOnline(false);
    const client = create_query_client();
    const disk = await client.fetchQuery(system_queries.disk());
    expect(disk.volumeName).toBe(WORDS.data_volume_label(undefined));

    const emptied = new MutationObserver(client, { mutationFn: async () => "emptied" });
    await expect(emptied.mutate()).resolves.toBe("emptied");
  });
});
