// Requests about the machine that several screens make: the privacy settings, revealing and
// opening a path, emptying the Trash.
import { call_command, new_job_id } from "./client";
import { COMMANDS } from "./commands";
import { NullSchema, RemovalReportSchema, type RemovalReport } from "./schemas";

export function open_privacy_settings(): void {
  // Failures of this request are not shown.
  call_command(COMMANDS.open_privacy_settings, {}, { schema: NullSchema }).catch(() => undefined);
}

/** Shows a path in the file manager; rejects with the command's error. */
export function reveal_in_finder(path: string): Promise<null> {
  return call_command(COMMANDS.reveal_in_finder, { path }, { schema: NullSchema });
}

/** Opens a path with its default application; rejects with the command's error. */
export function open_path(path: string): Promise<null> {
  return call_command(COMMANDS.open_path, { path }, { schema: NullSchema });
}

export function empty_trash(): Promise<RemovalReport> {
  return call_command(COMMANDS.trash_empty, {}, { schema: RemovalReportSchema, jobId: new_job_id() });
}
