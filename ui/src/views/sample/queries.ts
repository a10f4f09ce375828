// The stand-in list view's scan. It exists only in preview, where its sample producer answers;
// the application's own views replace it.
import { call_command } from "../../lib/client";
import { remember_sample_sizes, SAMPLE_HOME, simulate_progress } from "../../lib/preview";
import { scan_query } from "../../lib/scan_query";
import { SampleFilesSchema, type SampleFile, type SampleFiles } from "./schemas";

const FOLDERS = [
  ["Library/Caches/com.example.Browser", "Cache", "delete"],
  ["Library/Logs/DiagnosticReports", "Log", "delete"],
  ["Downloads", "Download", "trash"],
  ["Movies/Exports", "Video", "trash"],
  ["Library/Developer/Xcode/DerivedData", "Build output", "delete"],
] as const;

/** A deterministic list of 260 sample files (more than one dialog section shows). */
export function sample_files(): SampleFiles {
  const files: SampleFile[] = [];
  for (let i = 0; i < 260; i++) {
    const [folder, kind, removal] = FOLDERS[i % FOLDERS.length];
    // Sizes spread over four orders of magnitude, largest first for the first rows.
    const bytes = Math.round(48_000_000_000 / (i + 1) ** 1.35) + ((i * 7_919) % 100_000);
    const name = `${kind.toLowerCase().replace(/ /g, "-")}-${String(i + 1).padStart(3, "0")}${kind === "Video" ? ".mov" : kind === "Download" ? ".dmg" : ""}`;
    files.push({
      path: `${SAMPLE_HOME}/${folder}/${name}`,
      name,
      bytes,
      kind,
      removal,
      modifiedAt: new Date(Date.UTC(2026, 0, 1) - i * 86_400_000 * 3).toISOString(),
    });
  }
  return { files, totalBytes: files.reduce((sum, file) => sum + file.bytes, 0) };
}

export const sample_list_queries = {
  files: () =>
    scan_query(["sample-files"], ({ jobId, onProgress }) =>
      call_command("sample_files_scan", {}, {
        schema: SampleFilesSchema,
        jobId,
        onProgress,
        sample: async (context) => {
          const answer = sample_files();
          remember_sample_sizes(answer.files);
          await simulate_progress(context, "scanning", 900, answer.totalBytes, answer.files.slice(0, 12).map((f) => f.path));
          return answer;
        },
      }),
    ),
};
