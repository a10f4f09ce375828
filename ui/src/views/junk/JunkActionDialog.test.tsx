// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { stub_reduced_motion } from "../../frame/reduced_motion_stub";
import { update_settings } from "../../lib/settings";
import { JunkActionDialog } from "./JunkActionDialog";
import type { JunkActionResult, JunkRuleResult } from "./schemas";

beforeEach(() => {
  stub_reduced_motion();
  update_settings({ trashOnly: false });
});
afterEach(cleanup);

const GO_MODULES: JunkRuleResult = {
  id: "go-modules",
  title: "Go module cache",
  description: "Modules Go downloaded. Downloaded again when a build needs them.",
  group: "developer",
  risk: "safe",
  removal: "delete",
  kind: "command",
  items: [{ id: "/home/ana/go/pkg/mod", path: "/home/ana/go/pkg/mod", name: "Module cache", detail: null, bytes: 900_000_000, modifiedAt: null }],
  totalBytes: 900_000_000,
  action: { command: "go clean -modcache", label: "Clear cache" },
  note: null,
};

const BYPASS = "“Always use the Trash” does not apply here: go deletes what it clears for good, without the Trash.";

function show(): void {
  render(
    <JunkActionDialog
      rule={GO_MODULES}
      run={() => new Promise<JunkActionResult>(() => undefined)}
      onAnswer={() => undefined}
      onSettled={() => undefined}
      onClose={() => undefined}
    />,
  );
}

describe("JunkActionDialog", () => {
  // The tool deletes by itself: with "Always use the Trash" on, the confirmation says that
  // nothing of it goes to the Trash, and follows the setting while it is open.
  test("says the command deletes for good while Always use the Trash is on", async () => {
    show();
    await screen.findByText("go clean -modcache");
    expect(screen.queryByText(BYPASS)).toBeNull();
    act(() => void update_settings({ trashOnly: true }));
    screen.getByText(BYPASS);
    screen.getByRole("button", { name: "Clear cache" });
    act(() => void update_settings({ trashOnly: false }));
    expect(screen.queryByText(BYPASS)).toBeNull();
  });
});
