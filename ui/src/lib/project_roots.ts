// The project folders of the settings (`projectRoots`): what "Add Folder…" and "Remove" do to
// the list, and the one way to change it, which also makes the Projects scan run anew.
import type { QueryClient } from "@tanstack/react-query";
import { PROJECTS_KEY } from "./projects_result";
import { query_client } from "./queries";
import { update_settings } from "./settings";

/** A chosen folder without its trailing "/" characters; a one-character path stays as it is. */
export function trim_folder(path: string): string {
  if (path.length <= 1) return path;
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

/** The list with each chosen folder appended unless it is already there. */
export function add_project_roots(roots: readonly string[], chosen: readonly string[]): string[] {
  const next = [...roots];
  for (const path of chosen) {
    const folder = trim_folder(path);
    if (!next.includes(folder)) next.push(folder);
  }
  return next;
}

export function remove_project_root(roots: readonly string[], folder: string): string[] {
  return roots.filter((root) => root !== folder);
}

/** Stores the new list and resets the projects scan, so the next visit scans the new folders. */
export function set_project_roots(roots: string[], client: QueryClient = query_client): void {
  update_settings({ projectRoots: roots });
  void client.resetQueries({ queryKey: PROJECTS_KEY }).catch(() => undefined);
}
