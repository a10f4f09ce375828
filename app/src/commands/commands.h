#pragma once

// The task of every command the page can send. Each decodes its arguments in the declared
// order, then does its work in the task, on a blocking thread, or as a job, and replies once.

#include "lib/command.h"

namespace vantorel::app::commands {

// system.cpp
void system_overview(Ctx ctx);
void disk_usage(Ctx ctx);
/// What `disk_usage` answers, as JSON text.
[[nodiscard]] Result<std::string> disk_usage_answer();
void full_disk_access_status(Ctx ctx);
void open_privacy_settings(Ctx ctx);
void open_path(Ctx ctx);
void reveal_in_finder(Ctx ctx);
void open_external(Ctx ctx);
void job_cancel(Ctx ctx);

// removal.cpp
void files_remove(Ctx ctx);
void files_remove_as_admin(Ctx ctx);
void trash_summary(Ctx ctx);
void trash_empty(Ctx ctx);

// storage.cpp
void space_scan(Ctx ctx);
void space_forget(Ctx ctx);
void space_children(Ctx ctx);
void space_largest_files(Ctx ctx);
void space_apply_removal(Ctx ctx);

// caches.cpp
void caches_scan(Ctx ctx);

// browsers.cpp
void browsers_scan(Ctx ctx);
void browsers_quit(Ctx ctx);

// junk.cpp
void junk_scan(Ctx ctx);
void junk_run_action(Ctx ctx);

// downloads.cpp
void downloads_scan(Ctx ctx);

// apps.cpp
void apps_list(Ctx ctx);
void app_related_files(Ctx ctx);
void app_icon(Ctx ctx);
void apps_uninstall(Ctx ctx);

// leftovers.cpp
void leftovers_scan(Ctx ctx);

// packages.cpp
void packages_scan(Ctx ctx);
void packages_uninstall(Ctx ctx);
void packages_manager_plan(Ctx ctx);
void packages_remove_manager(Ctx ctx);

// projects.cpp
void stale_scan(Ctx ctx);
void projects_scan(Ctx ctx);

// archive.cpp
void archive_estimate(Ctx ctx);
void archive_create(Ctx ctx);

// photos.cpp
void photos_analyze(Ctx ctx);
void photos_trash_library(Ctx ctx);
void photos_quit_app(Ctx ctx);
void photos_open_app(Ctx ctx);

// docker.cpp
void docker_scan(Ctx ctx);
void docker_remove(Ctx ctx);

}  // namespace vantorel::app::commands
