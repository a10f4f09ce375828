import {
  queryOptions,
  useIsFetching,
  useIsMutating,
  useMutation,
  useQuery,
  useQueryClient,
  type QueryClient,
  type QueryKey,
} from "@tanstack/react-query";
import { useCallback, useSyncExternalStore } from "react";
import { cancel_job, new_job_id } from "./client";
import { query_client } from "./queries";
import type { JobProgress } from "./schemas";

// Scan state lives beside the query cache: for each scan key (as JSON text) the job id of the
// run in flight and its latest progress. Subscribers hear a run's start and end synchronously;
// progress is told at most once a frame, however many scans report at once.
interface ScanRun {
  jobId: string;
  progress: JobProgress | null;
}
const runs = new Map<string, ScanRun>();
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of listeners) listener();
}

const PROGRESS_FRAME_MS = 16;
let progress_timer: ReturnType<typeof setTimeout> | null = null;

function notify_progress(): void {
  if (progress_timer !== null) return;
  progress_timer = setTimeout(() => {
    progress_timer = null;
    notify();
  }, PROGRESS_FRAME_MS);
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function key_text(key: QueryKey): string {
  return JSON.stringify(key);
}

export interface ScanRunContext {
  jobId: string;
  onProgress: (progress: JobProgress) => void;
}

/** Query options for one scan: never stale by age, kept for the page's life, no retry, runs
 *  offline too, and marked as a scan for `scanning_count`. */
export function scan_query<T>(
  key: QueryKey,
  run: (context: ScanRunContext) => Promise<T>,
) {
  const text = key_text(key);
  return queryOptions({
    queryKey: key,
    queryFn: async () => {
      const jobId = new_job_id();
      runs.set(text, { jobId, progress: null });
      notify();
      try {
        return await run({
          jobId,
          onProgress: (progress) => {
            const entry = runs.get(text);
            if (entry?.jobId !== jobId) return;
            runs.set(text, { jobId, progress });
            notify_progress();
          },
        });
      } finally {
        if (runs.get(text)?.jobId === jobId) runs.delete(text);
        notify();
      }
    },
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    retryOnMount: false,
    networkMode: "always",
    meta: { scan: true },
  });
}

export type ScanOptions<T> = ReturnType<typeof scan_query<T>>;
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- members of a group differ in T
export type AnyScanOptions = ScanOptions<any>;

export function scan_progress(key: QueryKey): JobProgress | null {
  return runs.get(key_text(key))?.progress ?? null;
}

export function scan_job_id(key: QueryKey): string | null {
  return runs.get(key_text(key))?.jobId ?? null;
}

export function use_scan_progress(key: QueryKey): JobProgress | null {
  const text = key_text(key);
  const read = () => runs.get(text)?.progress ?? null;
  return useSyncExternalStore(subscribe, read, read);
}

/** Runs the scan again; joins a run already in flight, so one key never runs twice at once. */
export async function rescan_query<T>(
  options: ScanOptions<T>,
  client: QueryClient = query_client,
): Promise<T> {
  const state = client.getQueryState(options.queryKey);
  if (state?.fetchStatus !== "fetching") {
    // Drops the result and the error. A view showing the query starts its refetch right here,
    // synchronously; the fetch below then joins that run rather than starting a second one.
    void client.resetQueries({ queryKey: options.queryKey, exact: true }).catch(() => undefined);
  }
  return client.fetchQuery(options) as Promise<T>;
}

/** Rescans every member at once and settles when all have settled; failures stay on their own
 *  queries. */
export async function run_scan_group(
  members: readonly AnyScanOptions[],
  client: QueryClient = query_client,
): Promise<void> {
  await Promise.allSettled(members.map((member) => rescan_query(member, client)));
}

const is_scan = { predicate: (query: { meta?: Record<string, unknown> }) => query.meta?.scan === true };

export function scanning_count(client: QueryClient = query_client): number {
  return client.isFetching(is_scan);
}

export function use_scanning_count(): number {
  return useIsFetching(is_scan);
}

/** A view's scan: the query's state plus progress, cancel and rescan. */
export function use_scan_query<T>(options: ScanOptions<T>, enabled = true) {
  const client = useQueryClient();
  const query = useQuery({ ...options, enabled, refetchOnWindowFocus: false });
  const progress = use_scan_progress(options.queryKey);
  const cancel = useCallback(() => {
    const jobId = scan_job_id(options.queryKey);
    if (jobId) cancel_job(jobId);
  }, [options.queryKey]);
  const rescan = useCallback(
    () => rescan_query(options, client).then(() => undefined, () => undefined),
    [options, client],
  );
  return { ...query, progress, cancel, rescan };
}

/** Several scans as one group under `group_key`: start does nothing while a run is in flight. */
export function start_scan_group(group_key: QueryKey, members: readonly AnyScanOptions[]) {
  const client = useQueryClient();
  const mutation = useMutation({
    mutationKey: group_key,
    mutationFn: () => run_scan_group(members, client),
    retry: false,
    networkMode: "always",
  });
  const isScanning = useIsMutating({ mutationKey: group_key }) > 0;
  const start = useCallback(() => {
    if (client.isMutating({ mutationKey: group_key }) > 0) return;
    mutation.mutate();
  }, [client, group_key, mutation]);
  return { isScanning, start };
}
