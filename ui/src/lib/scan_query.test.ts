// @vitest-environment jsdom
import { QueryClientProvider, QueryObserver } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { describe, expect, test } from "vitest";
import { CommandError } from "./errors";
import { create_query_client } from "./queries";
import {
  rescan_query,
  run_scan_group,
  scan_job_id,
  scan_progress,
  scan_query,
  scanning_count,
  start_scan_group,
} from "./scan_query";

/** A scan whose runs the test finishes by hand. */
function manual_scan(key: string[]) {
  const runs: { jobId: string; finish: (v: number) => void; fail: (e: unknown) => void; progress: (done: number) => void }[] = [];
  const options = scan_query(key, ({ jobId, onProgress }) =>
    new Promise<number>((resolve, reject) => {
      runs.push({
        jobId,
        finish: resolve,
        fail: reject,
        progress: (done) => onProgress({ jobId, phase: "scanning", done, total: null, bytes: 0, current: null }),
      });
    }),
  );
  return { options, runs };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("scan queries", () => {
  test("rescan pressed twice while a scan runs starts one run only", async () => {
    const client = create_query_client();
    const scan = manual_scan(["dedup"]);
    const first = rescan_query(scan.options, client);
    await tick();
    const second = rescan_query(scan.options, client);
    await tick();
    expect(scan.runs).toHaveLength(1);
    expect(scanning_count(client)).toBe(1);
    scan.runs[0].progress(4);
    expect(scan_progress(["dedup"])?.done).toBe(4);
    expect(scan_job_id(["dedup"])).toBe(scan.runs[0].jobId);
    scan.runs[0].finish(7);
    await expect(Promise.all([first, second])).resolves.toEqual([7, 7]);
    expect(scan_progress(["dedup"])).toBeNull();
    expect(scan_job_id(["dedup"])).toBeNull();
    expect(scanning_count(client)).toBe(0);
  });

  test("a rescan after a failure clears the error and runs again with a new job id", async () => {
    const client = create_query_client();
    const scan = manual_scan(["retry"]);
    const first = rescan_query(scan.options, client);
    await tick();
    scan.runs[0].fail(new CommandError("cancelled", "Cancelled"));
    await expect(first).rejects.toMatchObject({ kind: "cancelled" });
    expect(client.getQueryState(["retry"])?.status).toBe("error");
    const second = rescan_query(scan.options, client);
    await tick();
    expect(client.getQueryState(["retry"])?.error).toBeNull();
    expect(scan.runs).toHaveLength(2);
    expect(scan.runs[1].jobId).not.toBe(scan.runs[0].jobId);
    scan.runs[1].finish(1);
    await expect(second).resolves.toBe(1);
  });

  test("with a view showing a failed scan, each rescan runs it once, failing or not", async () => {
    const client = create_query_client();
    const scan = manual_scan(["shown"]);
    const observer = new QueryObserver(client, { ...scan.options, refetchOnWindowFocus: false });
    const unsubscribe = observer.subscribe(() => undefined);
    await tick();
    expect(scan.runs).toHaveLength(1);
    scan.runs[0].fail(new CommandError("io", "x"));
    await tick();
    for (const [index, outcome] of [[1, "fails"], [2, "succeeds"]] as const) {
      const again = rescan_query(scan.options, client);
      await tick();
      expect(scan.runs).toHaveLength(index + 1);
      if (outcome === "fails") {
        scan.runs[index].fail(new CommandError("io", "again"));
        await expect(again).rejects.toMatchObject({ message: "again" });
      } else {
        scan.runs[index].finish(3);
        await expect(again).resolves.toBe(3);
      }
      await tick();
      expect(scan.runs).toHaveLength(index + 1);
    }
    unsubscribe();
  });

  test("a rescan replaces a cached result", async () => {
    const client = create_query_client();
    const scan = manual_scan(["replace"]);
    const first = rescan_query(scan.options, client);
    await tick();
    scan.runs[0].finish(1);
    await first;
    const second = rescan_query(scan.options, client);
    await tick();
    expect(client.getQueryData(["replace"])).toBeUndefined();
    scan.runs[1].finish(2);
    await expect(second).resolves.toBe(2);
  });

  test("a group waits for every member, even when one fails early", async () => {
    const client = create_query_client();
    const a = manual_scan(["group-a"]);
    const b = manual_scan(["group-b"]);
    let settled = false;
    const group = run_scan_group([a.options, b.options], client).then(() => (settled = true));
    await tick();
    a.runs[0].fail(new CommandError("io", "disk gone"));
    await tick();
    expect(settled).toBe(false);
    b.runs[0].finish(5);
    await group;
    expect(client.getQueryState(["group-a"])?.error).toMatchObject({ message: "disk gone" });
    expect(client.getQueryData(["group-b"])).toBe(5);
  });

  test("start_scan_group reports scanning until all members settle and ignores a second start", async () => {
    const client = create_query_client();
    const a = manual_scan(["hook-a"]);
    const b = manual_scan(["hook-b"]);
    const wrapper = ({ children }: { children: ReactNode }) =>
      createElement(QueryClientProvider, { client }, children);
    const { result } = renderHook(() => start_scan_group(["scan-everything"], [a.options, b.options]), { wrapper });
    expect(result.current.isScanning).toBe(false);
    act(() => result.current.start());
    await waitFor(() => expect(result.current.isScanning).toBe(true));
    act(() => result.current.start());
    await tick();
    expect(a.runs).toHaveLength(1);
    await act(async () => {
      a.runs[0].fail(new CommandError("io", "x"));
      await tick();
    });
    expect(result.current.isScanning).toBe(true);
    await act(async () => {
      b.runs[0].finish(1);
      await tick();
    });
    await waitFor(() => expect(result.current.isScanning).toBe(false));
  });
});
