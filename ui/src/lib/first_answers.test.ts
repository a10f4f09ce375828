// @vitest-environment jsdom
import { WORDS } from "@platform-words";
import { QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, test } from "vitest";
import { reset_first_answers, take_first_answer } from "./first_answers";
import { create_query_client, system_queries } from "./queries";
import { DiskSpaceSchema } from "./schemas";

const DISK = { volumeName: "Data", totalBytes: 500, freeBytes: 200, availableBytes: 190, purgeableBytes: 0 };

/** A document whose head holds the data block as the window writes it. */
function document_with(text: string | null): Document {
  const root = document.implementation.createHTMLDocument("t");
  if (text !== null) {
    const block = root.createElement("script");
    block.type = "application/json";
    block.id = "first-answers";
    block.textContent = text;
    root.head.append(block);
  }
  return root;
}

describe("the first document's answers", () => {
  afterEach(() => {
    reset_first_answers();
    document.getElementById("first-answers")?.remove();
  });

  test.each([
    ["no block", null, undefined],
    ["not JSON", "{disk_usage", undefined],
    ["a list", "[1]", undefined],
    ["another command only", JSON.stringify({ system_overview: {} }), undefined],
    ["an answer of the wrong shape", JSON.stringify({ disk_usage: { ...DISK, freeBytes: "2" } }), undefined],
    ["the answer", JSON.stringify({ disk_usage: DISK }), DISK],
    // The window writes <, > and & as escapes: they read back as the same text.
    [
      "escaped text",
      String.raw`{"disk_usage":{"volumeName":"\u003c/script\u003e \u0026","totalBytes":500,` +
        String.raw`"freeBytes":200,"availableBytes":190,"purgeableBytes":0}}`,
      { ...DISK, volumeName: "</script> &" },
    ],
  ])("%s", (_, text, expected) => {
    expect(take_first_answer("disk_usage", DiskSpaceSchema, document_with(text))).toEqual(expected);
  });

  test("each answer is handed out once", () => {
    const root = document_with(JSON.stringify({ disk_usage: DISK }));
    expect(take_first_answer("disk_usage", DiskSpaceSchema, root)).toEqual(DISK);
    expect(take_first_answer("disk_usage", DiskSpaceSchema, root)).toBeUndefined();
  });

  test("the disk query starts from the document's answer, then asks as usual", async () => {
    document.head.append(document_with(JSON.stringify({ disk_usage: DISK })).getElementById("first-answers")!);
    const client = create_query_client();
    // No call has been made: the answer is there at once.
    expect(new QueryObserver(client, system_queries.disk()).getCurrentResult().data).toEqual(DISK);
    // Asking again goes to the command (here the preview's sample answer).
    const fresh = await client.fetchQuery({ ...system_queries.disk(), staleTime: 0 });
    expect(fresh.volumeName).toBe(WORDS.data_volume_label(undefined));
    // A second cache finds nothing left to take.
    const second = create_query_client();
    expect(new QueryObserver(second, system_queries.disk()).getCurrentResult().data).toBeUndefined();
  });
});
