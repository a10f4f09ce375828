import { describe, expect, it } from "vitest";
import type { JobProgress } from "../../lib/schemas";
import { drop_artifacts_inside } from "./ArchiveView";
import {
  can_create,
  destination_problem,
  estimate_line,
  fit,
  may_not_fit_text,
  freed_text,
  is_photos_library,
  left_out_heading,
  more_left_out_text,
  phase_label,
  progress_fraction,
  progress_line,
  ratio_text,
  run_message,
  same_disk,
  volume_name,
} from "./rules";

const progress = (phase: string, done: number, total: number | null): JobProgress => ({
  jobId: "j",
  phase,
  done,
  total,
  bytes: done,
  current: null,
});

describe("destination problem", () => {
  it.each([
    ["/Users/r/Project", "/Users/r/Project", "Save it outside the folder you are archiving."],
    ["/Users/r/Project", "/Users/r/Project/out", "Save it outside the folder you are archiving."],
    ["/Users/r/Project", "/Users/r/Project-old", null],
    ["/Users/r/Project", "/Volumes/Backup", null],
    ["/Users/r/Project", null, null],
  ])("%s to %s", (source, destination, expected) => {
    expect(destination_problem(source, destination)).toBe(expected);
  });
});

describe("volume names", () => {
  it.each([
    ["/Volumes/Backup Drive/archives", "Backup Drive"],
    ["/Volumes/Backup", "Backup"],
    ["/media/robin/USB", "USB"],
    ["/run/media/robin/Disk/x", "Disk"],
    ["/media/robin", null],
    ["/Users/robin/Volumes/X", null],
    ["/mediafoo/a/b", null],
  ])("%s", (path, name) => {
    expect(volume_name(path)).toBe(name);
  });

  it.each([
    ["/Users/r/a", "/Users/r/b", true],
    ["/Volumes/A/x", "/Volumes/A/y", true],
    ["/Volumes/A/x", "/Volumes/B/y", false],
    ["/Users/r/a", "/media/r/B", false],
  ])("%s and %s on one disk: %s", (a, b, same) => {
    expect(same_disk(a, b)).toBe(same);
  });
});

describe("fit", () => {
  it.each([
    [100, null, "unknown"],
    [100, 100, "fits"],
    [101, 100, "may-not-fit"],
  ] as const)("%d bytes with %s free", (bytes, free, expected) => {
    expect(fit(bytes, free)).toBe(expected);
  });
});

describe("may not fit", () => {
  it("blames the files when they alone are larger than the free space", () => {
    expect(may_not_fit_text(200, 250, 100)).toBe(
      "The folder is larger than the free space. Compression often makes up the difference; if it does not, Vantorel stops and removes the unfinished archive.",
    );
  });
  it("blames the names when the files would fit without them", () => {
    expect(may_not_fit_text(3_000, 1_804_686_482, 1_580_000_000)).toBe(
      "The archive also holds the full name of every file and folder, 1.8 GB here, so it is larger than the free space. If the drive fills up, Vantorel stops and removes the unfinished archive.",
    );
  });
});

describe("phases and fraction", () => {
  it.each([
    [null, "Getting ready", null],
    [progress("preparing", 0, null), "Listing files", null],
    [progress("preparing", 5, 10), "Listing files", null],
    [progress("writing", 5, 10), "Writing the archive", 0.5],
    [progress("writing", 5, 0), "Writing the archive", null],
    [progress("writing", 15, 10), "Writing the archive", 1],
    [progress("verifying", 1, 4), "Checking every file", 0.25],
    [progress("trashing", 1, 4), "Getting ready", 0.25],
  ])("%o", (record, label, fraction) => {
    expect(phase_label(record)).toBe(label);
    expect(progress_fraction(record)).toBe(fraction);
  });

  it("adds done of total in sizes when there is a total", () => {
    expect(progress_line(progress("writing", 1_000_000, 4_000_000))).toBe("Writing the archive · 1 MB of 4 MB");
    expect(progress_line(progress("preparing", 0, null))).toBe("Listing files");
  });
});

describe("texts", () => {
  it.each([
    [0.414, "41% of the original size"],
    [1, "100% of the original size"],
    [0.005, "1% of the original size"],
  ])("ratio %d", (ratio, text) => {
    expect(ratio_text(ratio)).toBe(text);
  });

  it.each([
    [3_000_000_000, 1_000_000_000, true, false, "The archive is on the same disk, so emptying the Trash afterwards frees about 2 GB."],
    [1_000_000_000, 3_000_000_000, true, false, "The archive is on the same disk, so emptying the Trash afterwards frees about Zero KB."],
    [3_000_000_000, 1_000_000_000, false, false, "Every file was read back from the archive. Emptying the Trash afterwards frees 3 GB."],
    [
      3_000_000_000,
      1_000_000_000,
      false,
      true,
      "Every file was read back from the archive. Emptying the Trash afterwards frees 3 GB. Folders that rebuild were left out of the archive and go with it.",
    ],
  ])("freed %d / %d same disk %s left out %s", (folder, archive, same, left, text) => {
    expect(freed_text(folder, archive, same, left)).toBe(text);
  });

  it("names what the archive leaves out", () => {
    expect(left_out_heading("project")).toBe(
      "The archive does not hold all of “project”, so the original stays where it is. Left out of the archive:",
    );
    expect(more_left_out_text(1)).toBe("1 more folder");
    expect(more_left_out_text(3)).toBe("3 more folders");
  });

  it.each([
    [2146, 318, 0, "2,146 files · 318 folders"],
    [1, 1, 1, "1 file · 1 folder · 1 rebuildable folder left out"],
    [0, 2, 3, "0 files · 2 folders · 3 rebuildable folders left out"],
  ])("estimate line %d %d %d", (files, folders, excluded, text) => {
    expect(estimate_line(files, folders, excluded)).toBe(text);
  });

  it.each([
    ["stopped", undefined, "Stopped. The unfinished archive was removed."],
    ["failed", "disk full", "disk full"],
    ["idle", undefined, null],
  ])("run message %s", (status, message, text) => {
    expect(run_message(status, message)).toBe(text);
  });

  it.each([
    ["/Users/r/Pictures/Photos Library.photoslibrary", true],
    ["/Users/r/Pictures/Old.PhotosLibrary//", true],
    ["/Users/r/Pictures/photoslibrary", false],
  ])("Photos library %s", (path, yes) => {
    expect(is_photos_library(path)).toBe(yes);
  });
});

describe("create button", () => {
  const ready = { destination: "/Volumes/B", problem: null, estimated: true, measuring: false, creating: false };
  it.each([
    [{}, true],
    [{ destination: null }, false],
    [{ problem: "Save it outside the folder you are archiving." }, false],
    [{ estimated: false }, false],
    [{ measuring: true }, false],
    [{ creating: true }, false],
  ])("%o", (change, enabled) => {
    expect(can_create({ ...ready, ...change })).toBe(enabled);
  });
});

describe("projects result after the source went", () => {
  it("drops the build folders at or below the source and their bytes", () => {
    const data = {
      artifacts: [
        { path: "/u/P/node_modules", bytes: 10 },
        { path: "/u/P", bytes: 1 },
        { path: "/u/P2/target", bytes: 5 },
      ],
      totalBytes: 16,
    };
    expect(drop_artifacts_inside(data, "/u/P")).toEqual({ artifacts: [{ path: "/u/P2/target", bytes: 5 }], totalBytes: 5 });
    expect(drop_artifacts_inside(data, "/u/Q")).toBe(data);
    expect(drop_artifacts_inside(undefined, "/u/P")).toBeUndefined();
  });
});
