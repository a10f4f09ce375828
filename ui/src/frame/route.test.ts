import { expect, test } from "vitest";
import { hash_view } from "./route";

test.each([
  ["#/space", "space"],
  ["#/space/", "space"],
  ["#/", null],
  ["", null],
  ["#space", null],
  ["#/space/deeper", null],
])("hash %s names %s", (hash, view) => {
  expect(hash_view(hash)).toBe(view);
});
