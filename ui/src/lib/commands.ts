// Every command name the page sends, in one typed map: components and views call the action
// modules and query factories, which take their names from here.

export const COMMANDS = {
  system_overview: "system_overview",
  disk_usage: "disk_usage",
  open_privacy_settings: "open_privacy_settings",
  trash_summary: "trash_summary",
  trash_empty: "trash_empty",
  files_remove: "files_remove",
  files_remove_as_admin: "files_remove_as_admin",
  reveal_in_finder: "reveal_in_finder",
  open_path: "open_path",
  dialog_open: "dialog|open",
  caches_scan: "caches_scan",
  browsers_scan: "browsers_scan",
  browsers_quit: "browsers_quit",
  downloads_scan: "downloads_scan",
  junk_scan: "junk_scan",
  apps_list: "apps_list",
  app_icon: "app_icon",
  app_related_files: "app_related_files",
  apps_uninstall: "apps_uninstall",
  leftovers_scan: "leftovers_scan",
  stale_scan: "stale_scan",
  photos_analyze: "photos_analyze",
  projects_scan: "projects_scan",
  packages_scan: "packages_scan",
  packages_uninstall: "packages_uninstall",
  packages_manager_plan: "packages_manager_plan",
  packages_remove_manager: "packages_remove_manager",
  open_external: "open_external",
} as const;

export type CommandName = (typeof COMMANDS)[keyof typeof COMMANDS];
