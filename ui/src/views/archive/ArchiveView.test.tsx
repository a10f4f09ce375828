// @vitest-environment jsdom
import { QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import { create_archive_store, type ArchiveDeps, type ArchiveResult } from "../../lib/archive_store";
import { query_client } from "../../lib/queries";
import { current_removal_request, reset_removal_store } from "../../frame/removal_store";
import { ArchiveView } from "./ArchiveView";
import { SAMPLE_DESTINATION, SAMPLE_SOURCE } from "./queries";

afterEach(() => {
  cleanup();
  query_client.clear();
  reset_removal_store();
});

function show(folders: string[], deps?: ArchiveDeps) {
  const store = create_archive_store(deps);
  const chooseFolder = vi.fn(async () => folders.shift() ?? null);
  const navigate = vi.fn();
  render(
    <QueryClientProvider client={query_client}>
      <ArchiveView chooseFolder={chooseFolder} navigate={navigate} store={store} />
    </QueryClientProvider>,
  );
  return { store, chooseFolder, navigate };
}

const create_button = () => screen.getByRole("button", { name: "Create Archive" }) as HTMLButtonElement;

describe("Archive view (preview answers)", () => {
  test("archives a project to a drive, verified, then offers the whole folder to the Trash", async () => {
    const { chooseFolder, store } = show([SAMPLE_SOURCE, SAMPLE_DESTINATION]);
    expect(screen.getByText("Keep a folder somewhere else")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Choose Folder…" }));
    expect(chooseFolder).toHaveBeenLastCalledWith("Choose a folder to archive", expect.any(String));
    await screen.findByText("2,146 files · 318 folders · 3 rebuildable folders left out");
    expect(create_button().disabled).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "Choose Destination…" }));
    expect(chooseFolder).toHaveBeenLastCalledWith("Choose where to save the archive", "/Volumes");
    await screen.findByText("Fits");
    expect(screen.getByText("External drive")).toBeTruthy();
    expect(create_button().disabled).toBe(false);

    fireEvent.click(create_button());
    await screen.findByText("Verified");
    expect(screen.getByText(/41% of the original size · 2,465 entries · /)).toBeTruthy();
    // Folders were left out: the Trash figure comes from measuring everything.
    const move = await screen.findByRole("button", { name: "Move to Trash…" });
    await vi.waitFor(() => expect((move as HTMLButtonElement).disabled).toBe(false), { timeout: 30_000 });
    expect(
      screen.getByText(
        "Every file was read back from the archive. Emptying the Trash afterwards frees 2.86 GB. Folders that rebuild were left out of the archive and go with it.",
      ),
    ).toBeTruthy();

    fireEvent.click(move);
    const request = current_removal_request();
    expect(request?.title).toBe("Move “atlas-web” to the Trash");
    expect(request?.scope).toBe("user-chosen");
    expect(request?.candidates).toEqual([
      {
        id: SAMPLE_SOURCE,
        path: SAMPLE_SOURCE,
        name: "atlas-web",
        bytes: 2_861_400_000,
        method: "trash",
        detail: expect.stringMatching(/^Archived to \/Volumes\/Backup Drive\/atlas-web \d{4}-\d\d-\d\d\.zip$/),
      },
    ]);
    act(() => request?.onComplete?.({ removedIds: [SAMPLE_SOURCE], report: { removed: [], failed: [], freedBytes: 0, trashedBytes: 0 } }));
    expect(screen.getByText("“atlas-web” is in the Trash. Empty the Trash to get the space back.")).toBeTruthy();
    expect(store.get().run).toMatchObject({ status: "done", isOriginalTrashed: true });
    // Every cached estimate was dropped (a still-mounted one may come back empty and idle).
    const estimates = query_client.getQueryCache().findAll({ queryKey: ["archive", "estimate"] });
    expect(estimates.map((query) => query.state.data)).toEqual(estimates.map(() => undefined));
  }, 30000);

  test("with nothing left out, the Trash figure is what the archive read, not the estimate", async () => {
    show([SAMPLE_SOURCE, SAMPLE_DESTINATION]);
    fireEvent.click(screen.getByRole("button", { name: "Choose Folder…" }));
    fireEvent.click(await screen.findByRole("switch"));
    fireEvent.click(await screen.findByRole("button", { name: "Choose Destination…" }));
    await screen.findByText("Fits", {}, { timeout: 5000 });
    await screen.findByText("48,312 files · 6,904 folders", {}, { timeout: 5000 });
    fireEvent.click(create_button());
    await screen.findByText("Verified", {}, { timeout: 10000 });
    const move = await screen.findByRole("button", { name: "Move to Trash…" });
    await vi.waitFor(() => expect((move as HTMLButtonElement).disabled).toBe(false), { timeout: 5000 });
    expect(screen.getByText(/ · 55,217 entries · 2\.75 GB read$/)).toBeTruthy();
    expect(screen.getByText("Every file was read back from the archive. Emptying the Trash afterwards frees 2.75 GB.")).toBeTruthy();
    fireEvent.click(move);
    expect(current_removal_request()?.candidates[0]?.bytes).toBe(2_746_944_000);
  }, 30000);

  test("with the toggle on but no rebuildable folder found, the result says none was left out", async () => {
    const project = "/home/robin/plain";
    const result: ArchiveResult = {
      archivePath: `${SAMPLE_DESTINATION}/plain.zip`,
      archiveBytes: 1_000_000,
      sourceBytes: 4_000_000,
      entries: 12,
      ratio: 0.25,
      durationMs: 10,
      verified: true,
      removal: null,
      leftOut: [],
      leftOutCount: 0,
    };
    const { store } = show([], { create: async () => result, cancel: () => {}, new_job_id: () => "job-1" });
    act(() => store.choose_source(project));
    act(() => store.choose_destination(SAMPLE_DESTINATION));
    const request = {
      source: project,
      destinationDir: SAMPLE_DESTINATION,
      fileName: "plain.zip",
      excludeRebuildable: true,
      level: "balanced" as const,
      verify: true,
      trashSourceAfter: false,
    };
    await act(() => store.create(request, 0));
    await screen.findByText("Verified");
    const move = (await screen.findByRole("button", { name: "Move to Trash…" })) as HTMLButtonElement;
    expect(move.disabled).toBe(false);
    expect(screen.getByText("Every file was read back from the archive. Emptying the Trash afterwards frees 4 MB.")).toBeTruthy();
    expect(screen.queryByText(/Folders that rebuild were left out/)).toBeNull();
  }, 20000);

  test("a destination inside the source is refused before anything is written", async () => {
    show([SAMPLE_SOURCE, `${SAMPLE_SOURCE}/backups`]);
    fireEvent.click(screen.getByRole("button", { name: "Choose Folder…" }));
    fireEvent.click(await screen.findByRole("button", { name: "Choose Destination…" }));
    await screen.findByText("Save it outside the folder you are archiving.");
    await screen.findByText(/2,146 files/);
    expect(screen.queryByText("File name")).toBeNull();
    expect(create_button().disabled).toBe(true);
  }, 15000);

  test("a Photos library is sent to Photos, never to the Trash", async () => {
    const library = "/Users/robin/Pictures/Photos Library.photoslibrary";
    const { store, navigate } = show([]);
    act(() => store.choose_source(library));
    act(() => store.choose_destination(SAMPLE_DESTINATION));
    await act(() =>
      store.create({
        source: library,
        destinationDir: SAMPLE_DESTINATION,
        fileName: "Photos.zip",
        excludeRebuildable: false,
        level: "balanced",
        verify: true,
        trashSourceAfter: false,
      }),
    );
    await screen.findByText("Verified");
    expect(screen.queryByRole("button", { name: "Move to Trash…" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open Photos" }));
    expect(navigate).toHaveBeenCalledWith("photos");
  }, 20000);

  test("an archive that leaves folders out says what it lacks instead of offering the original to the Trash", async () => {
    const project = "/home/robin/project";
    const result: ArchiveResult = {
      archivePath: `${SAMPLE_DESTINATION}/project.zip`,
      archiveBytes: 200,
      sourceBytes: 400,
      entries: 2,
      ratio: 0.5,
      durationMs: 10,
      verified: true,
      removal: null,
      leftOut: [
        { path: `${project}/data`, words: `${project}/data, a subvolume with a file system of its own` },
        { path: `${project}/card`, words: `${project}/card, a volume mounted inside it` },
      ],
      leftOutCount: 4,
    };
    const { store } = show([], { create: async () => result, cancel: () => {}, new_job_id: () => "job-1" });
    act(() => store.choose_source(project));
    act(() => store.choose_destination(SAMPLE_DESTINATION));
    await act(() =>
      store.create({
        source: project,
        destinationDir: SAMPLE_DESTINATION,
        fileName: "project.zip",
        excludeRebuildable: false,
        level: "balanced",
        verify: true,
        trashSourceAfter: false,
      }),
    );
    await screen.findByText("Verified");
    const note = screen.getByRole("note", { name: "Left out of the archive" });
    expect(note.textContent).toContain(
      "The archive does not hold all of “project”, so the original stays where it is. Left out of the archive:",
    );
    expect(screen.getByText(`${project}/data, a subvolume with a file system of its own`)).toBeTruthy();
    expect(screen.getByText(`${project}/card, a volume mounted inside it`)).toBeTruthy();
    expect(screen.getByText("2 more folders")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Move to Trash…" })).toBeNull();
  }, 20000);
});
