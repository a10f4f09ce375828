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
