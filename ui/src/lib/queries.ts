import { QueryClient, queryOptions, useQuery } from "@tanstack/react-query";
import { call_command, new_job_id } from "./client";
import { take_first_answer } from "./first_answers";
import {
  DiskSpaceSchema,
  SystemOverviewSchema,
  TrashSummarySchema,
  type DiskSpace,
  type SystemOverview,
} from "./schemas";
import { report_page_storage } from "./settings";

/** The page's query cache: no refetch when the window regains focus, no retry. Commands are
 *  answered by this machine, so nothing waits for the page to believe it is online. */
export function create_query_client(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { refetchOnWindowFocus: false, retry: false, networkMode: "always" },
      mutations: { retry: false, networkMode: "always" },
    },
  });
}

/** The native side found the page's storage unusable: the page's own storage cannot tell, so
 *  the settings hear it from here. */
function note_page_storage(storage: SystemOverview["pageStorage"]): void {
  if (storage !== undefined && storage !== "ok") report_page_storage(storage);
}

/** One cache per page load. */
export const query_client: QueryClient = create_query_client();

export const SYSTEM_KEY = ["system"] as const;

/** Queries over the system's figures; invalidating ["system"] marks all of them out of date. */
export const system_queries = {
  overview: () =>
    queryOptions({
      queryKey: ["system", "overview"] as const,
      queryFn: async () => {
        const overview = await call_command("system_overview", {}, { schema: SystemOverviewSchema });
        note_page_storage(overview.pageStorage);
        return overview;
      },
      staleTime: 60_000,
    }),
  disk: () =>
    queryOptions({
      queryKey: ["system", "disk"] as const,
      queryFn: () => call_command("disk_usage", {}, { schema: DiskSpaceSchema }),
      // The window's first document carries this answer, taken as it started loading.
      initialData: () => take_first_answer("disk_usage", DiskSpaceSchema),
      initialDataUpdatedAt: () => performance.timeOrigin,
      staleTime: 15_000,
      refetchInterval: 30_000,
    }),
  trash: () =>
    queryOptions({
      queryKey: ["system", "trash"] as const,
      queryFn: () =>
        call_command("trash_summary", {}, { schema: TrashSummarySchema, jobId: new_job_id() }),
      staleTime: 5_000,
    }),
};

export function invalidate_system(client: QueryClient = query_client): Promise<void> {
  return client.invalidateQueries({ queryKey: SYSTEM_KEY });
}

/** The cached disk figures, or null when the disk query has not answered. */
export function cached_disk(client: QueryClient = query_client): DiskSpace | null {
  return client.getQueryData(system_queries.disk().queryKey) ?? null;
}

/** The home folder from the overview query; undefined until it has answered. */
export function home_folder(client: QueryClient = query_client): string | undefined {
  return client.getQueryData(system_queries.overview().queryKey)?.home;
}

export function use_home_folder(): string | undefined {
  return useQuery(system_queries.overview()).data?.home;
}
