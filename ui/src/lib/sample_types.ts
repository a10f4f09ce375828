// What the preview's sample producers receive and answer; shared by the command client and the
// sample answers, so neither imports the other for it.
import type { ProgressRecord } from "./schemas";

/** What a sample producer receives in preview: an abort signal (cancel_job) and an emitter of
 *  progress records, which the client completes with the call's job id. */
export interface SampleContext {
  signal: AbortSignal;
  emit: (record: ProgressRecord) => void;
  args: Record<string, unknown>;
}
export type SampleProducer = (context: SampleContext) => Promise<unknown>;

/** Names the sample producers of a module that is loaded when the preview first calls one of
 *  them, so that the application's page never loads it. */
export function later_samples<M>(load: () => Promise<M>) {
  return <K extends { [P in keyof M]: M[P] extends SampleProducer ? P : never }[keyof M]>(name: K): SampleProducer =>
    async (context) => ((await load())[name] as SampleProducer)(context);
}
