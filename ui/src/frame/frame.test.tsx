// @vitest-environment jsdom
import { WORDS } from "@platform-words";
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { CommandError } from "../lib/errors";
import { create_query_client, system_queries } from "../lib/queries";
import type { RemovalReport } from "../lib/schemas";
import { update_settings } from "../lib/settings";
import { RescanButton, SelectSetButton } from "./header_actions";
import { ScanErrorPanel } from "./panels";
import { RemovalDialogHost } from "./RemovalDialog";
import type { RemovalDeps } from "./removal_flow";
import { open_removal_dialog, reset_removal_store, type RemovalCandidate } from "./removal_store";
import { use_row_exit } from "./row_exit";
import { SharedList } from "./SharedList";
import { TrashCard } from "./TrashCard";

const emptying = vi.hoisted(() => ({ runs: [] as Array<(report: RemovalReport) => void> }));
vi.mock("../lib/system_actions", async (original) => ({
  ...(await original<typeof import("../lib/system_actions")>()),
  empty_trash: () => new Promise<RemovalReport>((resolve) => emptying.runs.push(resolve)),
}));

function reduced_motion(on: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: on && query.includes("reduce"),
    media: query,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
  }));
}

beforeEach(() => reduced_motion(false));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("use_row_exit", () => {
  test("no ids call the continuation at once", () => {
    const { result } = renderHook(() => use_row_exit());
    const then = vi.fn();
    result.current.exit_rows([], then);
    expect(then).toHaveBeenCalledTimes(1);
  });

  test.each([
    [false, 420],
    [true, 180],
  ])("with reduced motion %s the rows leave after %d ms", (reduced, ms) => {
    vi.useFakeTimers();
    reduced_motion(reduced);
    const { result } = renderHook(() => use_row_exit());
    const then = vi.fn();
    act(() => result.current.exit_rows(["a", "b"], then));
    expect([...result.current.exitingIds]).toEqual(["a", "b"]);
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(then).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(then).toHaveBeenCalledTimes(1);
    expect(result.current.exitingIds.size).toBe(0);
  });

  test("pending timers die with the view", () => {
    vi.useFakeTimers();
    const { result, unmount } = renderHook(() => use_row_exit());
    const then = vi.fn();
    act(() => result.current.exit_rows(["a"], then));
    unmount();
    vi.advanceTimersByTime(1000);
    expect(then).not.toHaveBeenCalled();
  });
});

describe("header actions", () => {
  test.each([false, true])("act only while no scan runs (busy: %s)", (busy) => {
    const rescan = vi.fn();
    const select = vi.fn();
    render(
      <>
        <RescanButton onRescan={rescan} busy={busy} />
        <SelectSetButton label="Select safe" tooltip="Everything marked safe" onSelect={select} busy={busy} />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Scan again" }));
    fireEvent.click(screen.getByRole("button", { name: "Select safe" }));
    expect(rescan).toHaveBeenCalledTimes(busy ? 0 : 1);
    expect(select).toHaveBeenCalledTimes(busy ? 0 : 1);
  });
});

describe("ScanErrorPanel", () => {
  test.each([
    [new CommandError("permission-denied", "x: Permission denied"), WORDS.refused_title, WORDS.refused_text("x: Permission denied"), WORDS.privacy_settings],
    [new CommandError("cancelled", "Cancelled"), "This scan stopped", "Cancelled", false],
  ])("%s", (error, title, text, offers_settings) => {
    const retry = vi.fn();
    render(<ScanErrorPanel error={error} onRetry={retry} />);
    screen.getByText(title);
    screen.getByText(text);
    expect(screen.queryByRole("button", { name: "Open Privacy Settings" }) !== null).toBe(offers_settings);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(retry).toHaveBeenCalledTimes(1);
  });
});

describe("SharedList header", () => {
  test("with no selectable rows Select all is disabled and Command-A changes nothing", () => {
    const change = vi.fn();
    render(
      <SharedList
        label="Rows"
        items={[{ id: "a", n: 1 }]}
        getId={(r) => r.id}
        getBytes={(r) => r.n}
        getName={(r) => r.id}
        renderPrimary={(r) => ({ icon: null, title: r.id })}
        selected={new Set()}
        onSelectedChange={change}
        sort={{ by: "size", direction: "desc" }}
        onSortChange={() => undefined}
        isSelectable={() => false}
      />,
    );
    const all = screen.getByRole("checkbox", { name: "Select all" });
    expect(all.getAttribute("aria-disabled") === "true" || all.hasAttribute("disabled") || all.hasAttribute("data-disabled")).toBe(true);
    fireEvent.keyDown(all, { key: "a", metaKey: true });
    fireEvent.click(all);
    expect(change).not.toHaveBeenCalled();
  });
});

const GB = 1_000_000_000;
const candidates = (count: number, method: "trash" | "delete"): RemovalCandidate[] =>
  Array.from({ length: count }, (_, i) => ({
    id: `/u/${method}-${i}`,
    path: `/u/${method}-${i}`,
    name: `${method}-${i}`,
    bytes: GB,
    method,
  }));

function render_host(deps: Partial<RemovalDeps> = {}) {
  const client = create_query_client();
  const published: RemovalReport[] = [];
  const full: RemovalDeps = {
    call: async () => {
      throw new Error("unexpected call");
    },
    new_job_id: () => "job",
    trash_only: () => false,
    read_disk: () => null,
    publish: (report) => published.push(report),
    invalidate_system: () => undefined,
    ...deps,
  };
  render(
    <QueryClientProvider client={client}>
      <RemovalDialogHost deps={full} />
    </QueryClientProvider>,
  );
  return { published, client };
}

describe("TrashCard", () => {
  test.each([
    [2_500_000_000, "2.5 GB", false],
    [0, "Empty", true],
  ])("a Trash of %d bytes shows %s, disabled: %s", (bytes, label, disabled) => {
    const client = create_query_client();
    client.setQueryData(system_queries.trash().queryKey, { path: "/home/t/.Trash", bytes, items: bytes > 0 ? 3 : 0, readable: true });
    render(
      <QueryClientProvider client={client}>
        <TrashCard />
      </QueryClientProvider>,
    );
    const button = screen.getByRole("button", { name: label });
    expect(button.hasAttribute("disabled") || button.getAttribute("aria-disabled") === "true").toBe(disabled);
  });

  // The run goes on while the user is in another view: back in the view, the card shows it
  // running and offers no second run; its answer still reaches the card shown then.
  test("an Empty Trash under way outlives the card that started it", async () => {
    emptying.runs.length = 0;
    const client = create_query_client();
    client.setQueryData(system_queries.trash().queryKey, { path: "/home/t/.Trash", bytes: 4_000, items: 2, readable: true });
    const card = () => (
      <QueryClientProvider client={client}>
        <TrashCard />
      </QueryClientProvider>
    );
    const first = render(card());
    fireEvent.click(screen.getByRole("button", { name: "4 KB" }));
    fireEvent.click(screen.getByRole("button", { name: "Empty" }));
    await vi.waitFor(() => expect(emptying.runs.length).toBe(1));
    first.unmount();

    render(card());
    const button = screen.getByRole("button", { name: "4 KB" });
    expect(button.hasAttribute("disabled") || button.getAttribute("aria-disabled") === "true").toBe(true);
    fireEvent.click(button);
    expect(screen.queryByText("Empty the Trash for good?")).toBeNull();
    expect(emptying.runs.length).toBe(1);

    await act(async () =>
      emptying.runs[0]({
        removed: [],
        failed: [{ path: "/home/t/.Trash/files/a", kind: "permission-denied", message: "a: Permission denied" }],
        freedBytes: 0,
        trashedBytes: 0,
      }),
    );
    await screen.findByText("1 item stayed in the Trash");
    screen.getByText("a: Permission denied");
  });

  test("a Trash holding folders it could not read says its size leaves them out", () => {
    const client = create_query_client();
    client.setQueryData(system_queries.trash().queryKey, { path: "/home/t/.Trash", bytes: 4_000, items: 2, readable: true, unreadable: 3 });
    render(
      <QueryClientProvider client={client}>
        <TrashCard />
      </QueryClientProvider>,
    );
    screen.getByText("3 items in the Trash could not be read, so it holds more than this size");
    screen.getByRole("button", { name: "4 KB" });
  });

  test("a Trash that cannot be read sends the user to where the system empties it", () => {
    const client = create_query_client();
    client.setQueryData(system_queries.trash().queryKey, { path: "/home/t/.Trash", bytes: 0, items: 0, readable: false });
    render(
      <QueryClientProvider client={client}>
        <TrashCard />
      </QueryClientProvider>,
    );
    screen.getByText(WORDS.trash_unreadable);
    expect(screen.queryByRole("button")).toBeNull();
  });

  test("a Trash whose folder is a link says so instead", () => {
    const client = create_query_client();
    const reason = "/home/t/.local/share/Trash/files is a link, not the Trash's own folder, so the Trash is neither measured nor emptied";
    client.setQueryData(system_queries.trash().queryKey, { path: "/home/t/.local/share/Trash", bytes: 0, items: 0, readable: false, reason });
    render(
      <QueryClientProvider client={client}>
        <TrashCard />
      </QueryClientProvider>,
    );
    screen.getByText(reason);
    expect(screen.queryByText(WORDS.trash_unreadable)).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
  });
});

describe("RemovalDialog", () => {
  beforeEach(() => {
    reset_removal_store();
    update_settings({ trashOnly: false });
  });

  test.each([
    [250, "and 50 more items"],
    [201, "and 1 more item"],
  ])("a list of %d candidates shows 200 rows and %s", async (count, more) => {
    render_host();
    act(() => open_removal_dialog({ title: "Remove", candidates: candidates(count, "delete"), scope: "user-chosen" }));
    const section = await screen.findByRole("region", { name: "Deleted now" });
    expect(section.querySelectorAll("li")).toHaveLength(201);
    screen.getByText(more);
    screen.getByText(`${count} items · ${count} GB`);
    screen.getByRole("button", { name: `Delete ${count} GB` });
  });

  test("Always use the Trash is read live while the dialog is open", async () => {
    render_host();
    act(() => open_removal_dialog({ title: "Remove", candidates: candidates(2, "delete"), scope: "user-chosen", itemNoun: "cache" }));
    await screen.findByRole("region", { name: "Deleted now" });
    screen.getByText("2 caches · 2 GB");
    act(() => void update_settings({ trashOnly: true }));
    screen.getByRole("region", { name: "Moves to the Trash" });
    expect(screen.queryByRole("region", { name: "Deleted now" })).toBeNull();
    screen.getByRole("button", { name: "Move to Trash 2 GB" });
  });

  test("the finished dialog hands the focus to Done", async () => {
    const report: RemovalReport = {
      removed: [{ path: "/u/trash-0", bytes: GB, method: "trash" }],
      failed: [],
      freedBytes: 0,
      trashedBytes: GB,
    };
    render_host({ call: async (_n, _a, options) => options.schema.parse(report) });
    act(() => open_removal_dialog({ title: "Remove", candidates: candidates(1, "trash"), scope: "user-chosen" }));
    fireEvent.click(await screen.findByRole("button", { name: "Move to Trash 1 GB" }));
    await screen.findByText("Removal complete");
    const done = screen.getByRole("button", { name: "Done" });
    expect(document.activeElement).toBe(done);
  });

  test("emptying the Trash from the finished dialog turns what went there into freed space", async () => {
    emptying.runs.length = 0;
    const report: RemovalReport = {
      removed: [
        { path: "/u/trash-0", bytes: GB, method: "trash" },
        { path: "/u/delete-0", bytes: 2 * GB, method: "delete" },
      ],
      failed: [],
      freedBytes: 2 * GB,
      trashedBytes: GB,
    };
    const { client } = render_host({ call: async (_n, _a, options) => options.schema.parse(report) });
    client.setQueryData(system_queries.trash().queryKey, { path: "/home/t/.Trash", bytes: 5 * GB, items: 3, readable: true });
    act(() =>
      open_removal_dialog({
        title: "Remove",
        candidates: [...candidates(1, "trash"), ...candidates(1, "delete")],
        scope: "user-chosen",
      }),
    );
    fireEvent.click(await screen.findByRole("button", { name: "Remove 2 GB" }));
    await screen.findByText("Removal complete");
    const figure = (label: string) => screen.queryByText(label)?.nextElementSibling?.textContent ?? null;
    expect(figure("In the Trash, free once you empty it")).toBe("1 GB");
    expect(figure("Deleted, free right away")).toBe("2 GB");
    fireEvent.click(await screen.findByRole("button", { name: "5 GB" }));
    fireEvent.click(screen.getByRole("button", { name: "Empty" }));
    await vi.waitFor(() => expect(emptying.runs.length).toBe(1));
    await act(async () => emptying.runs[0]({ removed: [], failed: [], freedBytes: 5 * GB, trashedBytes: 0 }));
    await vi.waitFor(() => expect(figure("In the Trash, free once you empty it")).toBeNull());
    expect(figure("Deleted, free right away")).toBe("3 GB");
  });

  test("Escape in the admin state finishes with what the first pass removed", async () => {
    const first: RemovalReport = {
      removed: [{ path: "/u/delete-0", bytes: GB, method: "delete" }],
      failed: [{ path: "/u/delete-1", kind: "needs-admin", message: "needs admin" }],
      freedBytes: GB,
      trashedBytes: 0,
    };
    const { published } = render_host({ call: async (_n, _a, options) => options.schema.parse(first) });
    const complete = vi.fn();
    act(() => open_removal_dialog({ title: "Remove", candidates: candidates(2, "delete"), scope: "user-chosen", onComplete: complete }));
    fireEvent.click(await screen.findByRole("button", { name: /^Remove|^Delete/ }));
    await screen.findByText(/1 item belongs to the system or another user/);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(published).toEqual([first]);
    expect(complete).toHaveBeenCalledWith({ removedIds: ["/u/delete-0"], report: first });
  });
});
