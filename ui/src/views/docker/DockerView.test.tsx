// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { create_query_client } from "../../lib/queries";
import { DockerDeleteDialog } from "./DockerDeleteDialog";
import { DockerView } from "./DockerView";
import type { DockerDeletion } from "./rules";
import { reset_docker_sample } from "./sample";
import type { DockerItem, DockerRemoveResult } from "./schemas";

beforeEach(() => {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
  reset_docker_sample();
});
afterEach(cleanup);

function entry(id: string, kind: DockerItem["kind"], bytes: number | null = 10): DockerDeletion {
  return {
    key: id,
    engineId: "E1",
    context: "orbstack",
    engineName: "OrbStack",
    item: { id, name: id, kind, bytes, sharedBytes: null, detail: "", removalBlocked: null, createdAt: null },
  };
}

const button = (name: string) => screen.getByRole("button", { name });

describe("DockerDeleteDialog", () => {
  test("a volume among the entries waits for the confirmation", () => {
    render(
      <DockerDeleteDialog entries={[entry("web", "container"), entry("data", "volume", null)]} remove={vi.fn()} onFinished={vi.fn()} onClose={vi.fn()} />,
    );
    screen.getByText("Delete 2 resources");
    screen.getByText("OrbStack · volume · Unknown size");
    expect(button("Delete permanently")).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Confirm permanent volume data deletion" }));
    expect(button("Delete permanently")).toHaveProperty("disabled", false);
  });

  test("Stop after this one skips the rest; refusals show Not confirmed with their message", async () => {
    let answer: (result: DockerRemoveResult) => void = () => undefined;
    const remove = vi.fn(() => new Promise<DockerRemoveResult>((resolve) => (answer = resolve)));
    const finished = vi.fn();
    render(
      <DockerDeleteDialog
        entries={[entry("a", "container"), entry("b", "image"), entry("c", "image")]}
        remove={remove}
        onFinished={finished}
        onClose={vi.fn()}
      />,
    );
    fireEvent.click(button("Delete permanently"));
    screen.getByText("Deleting one resource at a time. Stop takes effect between resources.");
    fireEvent.click(button("Stop after this one"));
    expect(button("Stopping after this one")).toHaveProperty("disabled", true);
    await act(async () => answer({ removed: true, message: "Deleted permanently." }));
    await screen.findByText("1 resource deleted");
    expect(remove).toHaveBeenCalledTimes(1);
    expect(finished).toHaveBeenCalledTimes(1);
    expect(screen.getAllByText("Skipped")).toHaveLength(2);
    screen.getByText("Deleted");
    expect(document.activeElement).toBe(button("Done"));
  });

  test("an accepted but unconfirmed deletion is Not confirmed", async () => {
    const message = "The resource is still listed by the engine. Scan again before retrying.";
    render(
      <DockerDeleteDialog
        entries={[entry("a", "container")]}
        remove={async () => ({ removed: false, message })}
        onFinished={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    fireEvent.click(button("Delete permanently"));
    await screen.findByText("0 resources deleted");
    screen.getByText("Not confirmed");
    screen.getByText(message);
  });
});

// The preview's engines answer after simulated delays of a few seconds in all, more on a busy
// machine: these tests get more than the default five seconds.
describe("DockerView in preview", () => {
  function show() {
    const client = create_query_client();
    render(
      <QueryClientProvider client={client}>
        <DockerView />
      </QueryClientProvider>,
    );
    return client;
  }

  test("sections, selection, deletion against the sample and the rescan afterwards", async () => {
    show();
    screen.getByText("Measuring Docker engines");
    const orbstack = await screen.findByRole("region", { name: "OrbStack" });
    const desktop = screen.getByRole("region", { name: "Docker Desktop" });
    within(desktop).getByText("2 items");
    expect(within(desktop).getAllByText("Unknown").length).toBeGreaterThanOrEqual(2);
    expect(within(orbstack).getByRole("checkbox", { name: "Select k2x9m4q7w1 in OrbStack" })).toHaveProperty("ariaDisabled", "true");
    within(orbstack).getByText("Stop this container in Docker or OrbStack, then scan again.");

    fireEvent.click(within(orbstack).getByRole("checkbox", { name: "Select old-worker in OrbStack" }));
    fireEvent.click(within(orbstack).getByRole("checkbox", { name: "Select scratch-cache in OrbStack" }));
    screen.getByText("2 items selected · 269 MB");
    fireEvent.click(button("Review deletion"));
    screen.getByText("Delete 2 resources");
    expect(button("Delete permanently")).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("checkbox", { name: "Confirm permanent volume data deletion" }));
    fireEvent.click(button("Delete permanently"));
    await screen.findByText("2 resources deleted", undefined);
    expect(screen.getAllByText("Deleted permanently (demo).")).toHaveLength(2);
    fireEvent.click(button("Done"));
    // The refreshed scan no longer lists them.
    await vi.waitFor(() => expect(screen.queryByText("old-worker")).toBeNull(), { timeout: 30_000 });
    expect(screen.queryByText("scratch-cache")).toBeNull();
  });

  test("Scan again clears the selection", async () => {
    show();
    const orbstack = await screen.findByRole("region", { name: "OrbStack" });
    fireEvent.click(within(orbstack).getByRole("checkbox", { name: "Select old-worker in OrbStack" }));
    screen.getByText("1 item selected · 123 MB");
    fireEvent.click(button("Scan again"));
    screen.getByText("Measuring Docker engines");
    const again = await screen.findByRole("region", { name: "OrbStack" });
    expect(within(again).getByRole("checkbox", { name: "Select old-worker in OrbStack" }).getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByText("1 item selected · 123 MB")).toBeNull();
  });
});
