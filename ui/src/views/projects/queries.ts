// The projects scan under ["projects"], and the one command the view sends besides it.
import { call_command } from "../../lib/client";
import { remember_sample_sizes, simulate_progress } from "../../lib/preview";
import { PROJECTS_KEY } from "../../lib/projects_result";
import { NullSchema } from "../../lib/schemas";
import { scan_query } from "../../lib/scan_query";
import { get_settings } from "../../lib/settings";
import { sample_projects } from "./sample";
import { ProjectsScanResultSchema } from "./schemas";

export const projects_queries = {
  /** The scan of the project folders of the settings (the home folder when none are set). */
  scan: () =>
    scan_query(PROJECTS_KEY, ({ jobId, onProgress }) =>
      call_command(
        "projects_scan",
        { options: { roots: get_settings().projectRoots } },
        {
          schema: ProjectsScanResultSchema,
          jobId,
          onProgress,
          sample: async (context) => {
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
  return call_command("reveal_in_finder", { path }, { schema: NullSchema });
}
