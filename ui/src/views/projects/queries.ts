// The projects scan under ["projects"], and the one command the view sends besides it.
import { call_command } from "../../lib/client";
import { COMMANDS } from "../../lib/commands";
import type { ViewSummary } from "../../lib/found";
import { remember_sample_sizes, simulate_progress } from "../../lib/preview";
import { PROJECTS_KEY } from "../../lib/projects_result";
import { scan_query } from "../../lib/scan_query";
import { get_settings } from "../../lib/settings";
import { reveal_in_finder } from "../../lib/system_actions";
import { projects_summary } from "./rules";
import { ProjectsScanResultSchema, type ProjectsScanResult } from "./schemas";

export const projects_queries = {
  /** The scan of the project folders of the settings (the home folder when none are set). */
  scan: () =>
    scan_query(PROJECTS_KEY, ({ jobId, onProgress }) =>
      call_command(
        COMMANDS.projects_scan,
        { options: { roots: get_settings().projectRoots } },
        {
          schema: ProjectsScanResultSchema,
          jobId,
          onProgress,
          sample: async (context) => {
            // Preview only: the sample answer loads when the preview first asks for it.
            const { sample_projects } = await import("./sample");
            const answer = sample_projects();
            remember_sample_sizes(answer.artifacts);
            await simulate_progress(context, "measuring", 900, answer.totalBytes, answer.artifacts.slice(0, 10).map((a) => a.path));
            return answer;
          },
        },
      ),
    ),
};

/** Shows a folder in the file manager; rejects with the command's error. */
export function reveal_folder(path: string): Promise<null> {
  return reveal_in_finder(path);
}

/** The safe build folders of projects idle for the days in the settings. */
export const projects_view_summary: ViewSummary = {
  scan: projects_queries.scan(),
  quick: true,
  extract: (result: ProjectsScanResult, settings) => projects_summary(result, settings.projectIdleDays),
};
