// The application shell's folder chooser, for every view that lets the user pick folders.
import { z } from "zod";
import { call_command } from "./client";
import { SAMPLE_HOME } from "./preview";

/** The folder the preview's chooser answers. */
export const SAMPLE_CHOSEN_FOLDER = `${SAMPLE_HOME}/Projects`;

// The shell answers null when cancelled, one path for a single choice, a list for several.
const DialogAnswerSchema = z.union([z.null(), z.string(), z.array(z.string())]);

/** Asks the user for folders with the shell's open dialog. Resolves with the chosen paths, or
 *  null when the user cancelled (or chose nothing). */
export async function choose_folders(
  title: string,
  start: string | undefined,
  multiple: boolean,
): Promise<string[] | null> {
  const args: Record<string, unknown> = { directory: true, multiple, title };
  if (start) args.defaultPath = start;
  const answer = await call_command("dialog|open", args, {
    schema: DialogAnswerSchema,
    sample: async () => (multiple ? [SAMPLE_CHOSEN_FOLDER] : SAMPLE_CHOSEN_FOLDER),
  });
  if (answer === null) return null;
  const paths = typeof answer === "string" ? [answer] : answer;
  return paths.length > 0 ? paths : null;
}
