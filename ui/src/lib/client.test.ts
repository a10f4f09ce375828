import { describe, expect, test } from "vitest";
import { z, ZodError } from "zod";
import type { Bridge } from "./bridge";
import { create_command_client } from "./client";
import { CommandError } from "./errors";
import { sample_delay, simulate_progress } from "./preview";
import { RemovalReportSchema, type JobProgress } from "./schemas";

/** A bridge that records what was sent and lets the test answer each call by hand. */
function fake_bridge() {
  const sent: { name: string; args: unknown }[] = [];
  const pending: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  let handler: ((payload: unknown) => void) | null = null;
  let listens = 0;
  const bridge: Bridge = {
    invoke(name, args) {
      sent.push({ name, args });
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
    async listen(event, h) {
      expect(event).toBe("job-progress");
      listens++;
      handler = h;
      return () => undefined;
    },
  };
  return {
    bridge,
    sent,
    pending,
    listens: () => listens,
    event: (payload: unknown) => handler?.(payload),
  };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const Result = z.object({ n: z.number() });
const progress = (jobId: string, extra: Partial<JobProgress> = {}) => ({
  jobId,
  phase: "scanning",
  done: 1,
  total: null,
  bytes: 10,
  current: null,
  ...extra,
});

describe("call_command inside the application", () => {
  test("adds jobId at the top level, checks the result and drops unlisted keys", async () => {
    const fake = fake_bridge();
    const client = create_command_client(fake.bridge);
    const call = client.call_command("x_scan", { root: "/" }, { schema: Result, jobId: "j1" });
    await flush();
    expect(fake.sent).toEqual([{ name: "x_scan", args: { root: "/", jobId: "j1" } }]);
    fake.pending[0].resolve({ n: 3, extra: true });
    await expect(call).resolves.toStrictEqual({ n: 3 });
  });

  test("sends a record without job id unchanged and attaches one listener only", async () => {
    const fake = fake_bridge();
    const client = create_command_client(fake.bridge);
    const args = { a: 1 };
    const calls = [
      client.call_command("one", args, { schema: z.null() }),
      client.call_command("two", {}, { schema: z.null() }),
    ];
    await flush();
    expect(fake.sent[0].args).toBe(args);
    fake.pending.forEach((p) => p.resolve(null));
    await Promise.all(calls);
    expect(fake.listens()).toBe(1);
  });

  test("routes progress by job id, ignores bad payloads and drops late progress", async () => {
    const fake = fake_bridge();
    const client = create_command_client(fake.bridge);
    const seen: Record<string, JobProgress[]> = { a: [], b: [] };
    const a = client.call_command("s", {}, { schema: z.null(), jobId: "a", onProgress: (p) => seen.a.push(p) });
    const b = client.call_command("s", {}, { schema: z.null(), jobId: "b", onProgress: (p) => seen.b.push(p) });
    await flush();
    fake.event(progress("a"));
    fake.event(progress("b", { done: 7, current: "/x" }));
    fake.event({ ...progress("a"), total: undefined }); // total missing, not null
    fake.event(progress("nobody"));
    fake.pending[0].resolve(null);
    await a;
    fake.event(progress("a", { done: 99 }));
    expect(seen.a.map((p) => p.done)).toEqual([1]);
    expect(seen.b).toEqual([progress("b", { done: 7, current: "/x" })]);
    fake.pending[1].resolve(null);
    await b;
  });

  test.each([
    ["a wire record", { kind: "needs-admin", message: "m" }, "needs-admin", "m"],
    ["an unknown kind", { kind: "nope", message: "m" }, "io", '{"kind":"nope","message":"m"}'],
    ["plain text", "broken pipe", "io", "broken pipe"],
  ])("a rejection with %s becomes a CommandError", async (_name, value, kind, message) => {
    const fake = fake_bridge();
    const client = create_command_client(fake.bridge);
    const call = client.call_command("c", {}, { schema: z.null() });
    await flush();
    fake.pending[0].reject(value);
    await expect(call).rejects.toMatchObject({ name: "CommandError", kind, message });
  });

  test("an answer missing a schema key rejects with the validation failure itself", async () => {
    const fake = fake_bridge();
    const client = create_command_client(fake.bridge);
    const call = client.call_command("c", {}, { schema: Result });
    await flush();
    fake.pending[0].resolve({});
    const error = await call.catch((e) => e);
    expect(error).toBeInstanceOf(ZodError);
    expect(error).not.toBeInstanceOf(CommandError);
  });

  test("a failed listener registration fails every command with kind io", async () => {
    const bridge: Bridge = {
      invoke: async () => null,
      listen: async () => {
        throw "no events";
      },
    };
    const client = create_command_client(bridge);
    for (let i = 0; i < 2; i++) {
      await expect(client.call_command("c", {}, { schema: z.null() })).rejects.toMatchObject({
        kind: "io",
        message: "no events",
      });
    }
  });

  test("cancel_job sends job_cancel and ignores its answer", async () => {
    const fake = fake_bridge();
    create_command_client(fake.bridge).cancel_job("j9");
    expect(fake.sent).toEqual([{ name: "job_cancel", args: { jobId: "j9" } }]);
    fake.pending[0].reject({ kind: "io", message: "late" });
    await flush();
  });
});

describe("call_command in preview", () => {
  test("runs the sample producer, adds the job id to its progress and checks its answer", async () => {
    const client = create_command_client(null);
    const seen: JobProgress[] = [];
    const result = await client.call_command(
      "sample_scan",
      {},
      {
        schema: Result,
        jobId: "p1",
        onProgress: (p) => seen.push(p),
        sample: async (context) => {
          await simulate_progress(context, "scanning", 8, 800, ["/a", "/b"]);
          return { n: 1, dropped: 2 };
        },
      },
    );
    expect(result).toStrictEqual({ n: 1 });
    expect(seen).toHaveLength(9);
    expect(seen[0]).toEqual({ jobId: "p1", phase: "scanning", done: 0, total: 8, bytes: 0, current: "/a" });
    expect(seen[8]).toMatchObject({ done: 8, bytes: 800, current: "/a" });
  });

  test("cancelling a running sample ends it with kind cancelled at its next wait", async () => {
    const client = create_command_client(null);
    let steps = 0;
    const call = client.call_command("slow", {}, {
      schema: z.null(),
      jobId: "p2",
      sample: async ({ signal }) => {
        for (;;) {
          await sample_delay(5, signal);
          steps++;
        }
      },
    });
    // Cancelled once it has taken a step, however slowly the machine runs it.
    while (steps === 0) await new Promise((resolve) => setTimeout(resolve, 1));
    client.cancel_job("p2");
    await expect(call).rejects.toMatchObject({ kind: "cancelled", message: "Cancelled" });
    expect(steps).toBeGreaterThan(0);
  });

  test("the frame's own commands answer from the sample model", async () => {
    const client = create_command_client(null);
    const disk = await client.call_command("disk_usage", {}, { schema: z.object({ freeBytes: z.number(), purgeableBytes: z.number(), availableBytes: z.number() }) });
    expect(disk.availableBytes).toBe(disk.freeBytes + disk.purgeableBytes);
    await expect(client.call_command("app_icon", {}, { schema: z.string() })).rejects.toMatchObject({
      kind: "io",
      message: "Icons need the desktop app",
    });
  });
});

describe("paths whose names are not UTF-8", () => {
  // The native side writes each byte of such a name as a lone low surrogate; the page must
  // show it as a replacement character and send the very same text back.
  test("come back to the native side as they were written", async () => {
    const reply = JSON.parse(
      '{"removed":[{"path":"/h/caf\\udce9.txt","bytes":3,"method":"trash"}],' +
        '"failed":[],"freedBytes":0,"trashedBytes":3}',
    );
    const fake = fake_bridge();
    const client = create_command_client(fake.bridge);
    const first = client.call_command("files_remove", {}, { schema: RemovalReportSchema });
    await flush();
    fake.pending[0].resolve(reply);
    const report = await first;
    const path = report.removed[0].path;
    expect(path).toBe("/h/caf\udce9.txt");
    expect(path.charCodeAt(6)).toBe(0xdce9);
    // What a reader sees: one replacement character where the byte was.
    expect(new TextDecoder().decode(new TextEncoder().encode(path))).toBe("/h/caf\ufffd.txt");

    void client.call_command("files_remove", { items: [{ path, method: "delete" }] }, {
      schema: RemovalReportSchema,
    });
    await flush();
    const text = JSON.stringify(fake.sent[1].args);
    expect(text).toBe('{"items":[{"path":"/h/caf\\udce9.txt","method":"delete"}]}');
    // A real U+FFFD in a name is a different text and stays one.
    expect(JSON.stringify("caf\ufffd.txt")).toBe('"caf\ufffd.txt"');
  });
});
