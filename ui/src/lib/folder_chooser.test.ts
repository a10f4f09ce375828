import { afterEach, expect, test, vi } from "vitest";
import * as client from "./client";
import { choose_folders, SAMPLE_CHOSEN_FOLDER } from "./folder_chooser";

afterEach(() => vi.restoreAllMocks());

test.each([
  { answer: null, paths: null },
  { answer: [], paths: null },
  { answer: "/srv/Projects", paths: ["/srv/Projects"] },
  { answer: ["/a", "/b"], paths: ["/a", "/b"] },
])("the shell's answer $answer gives $paths", async ({ answer, paths }) => {
  const call = vi.spyOn(client, "call_command").mockImplementation(async (_name, _args, options) => options.schema.parse(answer));
  expect(await choose_folders("Choose a folder to map", "/home/me", false)).toEqual(paths);
  expect(call).toHaveBeenCalledWith(
    "dialog|open",
    { directory: true, multiple: false, title: "Choose a folder to map", defaultPath: "/home/me" },
    expect.anything(),
  );
});

test("an answer of another shape is refused", async () => {
  vi.spyOn(client, "call_command").mockImplementation(async (_name, _args, options) => options.schema.parse({ path: "/x" }));
  await expect(choose_folders("t", undefined, true)).rejects.toThrow();
});

test("the preview answers one sample folder", async () => {
  // Outside the application the client answers from the sample producers.
  expect(await choose_folders("t", undefined, false)).toEqual([SAMPLE_CHOSEN_FOLDER]);
  expect(await choose_folders("t", undefined, true)).toEqual([SAMPLE_CHOSEN_FOLDER]);
});
