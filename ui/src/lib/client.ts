import type { z } from "zod";
import { native_bridge, type Bridge } from "./bridge";
import { CommandError, to_command_error } from "./errors";
import { frame_sample } from "./preview";
import type { SampleProducer } from "./sample_types";
import { JobProgressSchema, type JobProgress } from "./schemas";

export type { SampleContext, SampleProducer } from "./sample_types";

export interface CallOptions<S extends z.ZodType> {
  schema: S;
  jobId?: string;
  onProgress?: (progress: JobProgress) => void;
  /** Preview only: produces the answer without the native side. */
  sample?: SampleProducer;
}

export interface CommandClient {
  call_command<S extends z.ZodType>(
    name: string,
    args: Record<string, unknown>,
    options: CallOptions<S>,
  ): Promise<z.output<S>>;
  cancel_job(jobId: string): void;
  readonly in_app: boolean;
}

/** A fresh version 4 UUID; one per call of a job command. */
export function new_job_id(): string {
  return crypto.randomUUID();
}

/** Builds the client over a bridge (null: preview with sample producers). */
export function create_command_client(bridge: Bridge | null): CommandClient {
  // Job id -> progress handler of the one call that owns it, for as long as that call runs.
  const routes = new Map<string, (progress: JobProgress) => void>();
  // Preview: job id -> abort controller of the running sample producer.
  const preview_jobs = new Map<string, AbortController>();
  // Registration of the one "job-progress" listener; made on the first command, kept for good.
  let listener: Promise<unknown> | null = null;

  function attach_listener(active: Bridge): Promise<unknown> {
    if (!listener) {
      listener = active.listen("job-progress", (payload) => {
        const parsed = JobProgressSchema.safeParse(payload);
        if (!parsed.success) return;
        routes.get(parsed.data.jobId)?.(parsed.data);
      });
    }
    return listener;
  }

  async function send(
    name: string,
    args: Record<string, unknown>,
    jobId: string | undefined,
    onProgress: ((progress: JobProgress) => void) | undefined,
    sample: SampleProducer | undefined,
  ): Promise<unknown> {
    const sent = jobId === undefined ? args : { ...args, jobId };
    if (bridge) {
      try {
        await attach_listener(bridge);
      } catch (error) {
        throw new CommandError("io", to_command_error(error).message);
      }
      return bridge.invoke(name, sent);
    }
    const producer = sample ?? frame_sample(name);
    if (!producer) throw new CommandError("io", `No sample answer for ${name}`);
    const controller = new AbortController();
    if (jobId !== undefined) preview_jobs.set(jobId, controller);
    try {
      return await producer({
        signal: controller.signal,
        args: sent,
        emit: (record) => {
          if (jobId !== undefined) onProgress?.({ ...record, jobId });
        },
      });
    } finally {
      if (jobId !== undefined && preview_jobs.get(jobId) === controller) preview_jobs.delete(jobId);
    }
  }

  return {
    in_app: bridge !== null,

    async call_command(name, args, options) {
      const { schema, jobId, onProgress, sample } = options;
      const routed = jobId !== undefined && onProgress !== undefined;
      if (routed) routes.set(jobId, onProgress);
      try {
        let answer: unknown;
        try {
          answer = await send(name, args, jobId, onProgress, sample);
        } catch (error) {
          throw to_command_error(error);
        }
        // A validation failure is passed on as it is; no partial result is used.
        return schema.parse(answer);
      } finally {
        if (routed && routes.get(jobId) === onProgress) routes.delete(jobId);
      }
    },

    cancel_job(jobId) {
      if (bridge) {
        // Fire and forget: cancelling a finished or unknown job does nothing.
        bridge.invoke("job_cancel", { jobId }).catch(() => undefined);
        return;
      }
      preview_jobs.get(jobId)?.abort();
    },
  };
}

/** The page's client, decided once at load. */
export const client: CommandClient = create_command_client(native_bridge());

export function call_command<S extends z.ZodType>(
  name: string,
  args: Record<string, unknown>,
  options: CallOptions<S>,
): Promise<z.output<S>> {
  return client.call_command(name, args, options);
}

export function cancel_job(jobId: string): void {
  client.cancel_job(jobId);
}
