#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "commands/commands.h"
#include "fsutil/measure.h"
#include "jobs/jobs.h"
#include "lib/config.h"
#include "lib/json_writer.h"
#include "lib/runtime.h"
#include "platform/env.h"
#include "platform/opener.h"
#include "platform/words.h"
#include "process/runner.h"

namespace vantorel::app::commands {
namespace {

/// The Full Disk Access pane of the system settings.
constexpr std::string_view kPrivacySettingsLink =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

/// Links that `open_external` hands to the system: the text must begin with one of these,
/// compared byte for byte (letter case counts). Everything else is refused unopened.
constexpr std::array<std::string_view, 4> kAllowedLinkPrefixes = {
    "https://", "http://", "mailto:", "x-apple.systempreferences:"};

/// Folders under the home folder that only an application with Full Disk Access may list,
/// tried in this order.
constexpr std::array<std::string_view, 4> kGuardedFolders = {
    "Library/Safari", "Library/Mail", "Library/Messages", "Library/Containers/com.apple.stocks"};

// ---- Running the system's opener and version tool ----------------------------------------

/// How long the version tool may take; a hanging one leaves the version empty.
constexpr std::uint64_t kVersionLimitSeconds = 3;

/// Hands `target` to the desktop's opener and answers with its outcome once it exits. One that
/// is still running when its watch ends is showing the item; it is left to the desktop and
/// reaped in the background.
Result<void> open_with_system(platform::OpenAction action, const std::string& target) {
    const auto call = platform::opener_call(action, target);
    const auto launched =
        TRY(process::launch_program(call.program, call.args, "open", platform::kOpenerWatchMs));
    if (launched == process::LaunchState::Failed)
        return std::unexpected(
            CommandError{CommandErrorKind::Io, std::string(platform::words().not_opened)});
    return {};
}

/// Answers an open command from a blocking thread, so that no command worker waits while the
/// opener is watched.
void open_in_background(const Ctx& ctx, platform::OpenAction action, const std::string& target) {
    ctx->runtime().spawn_blocking([ctx, action, target] {
        const auto done = open_with_system(action, target);
        if (done)
            ctx->reply_null();
        else
            ctx->reply_error(done.error());
    });
}

/// The system's version from sw_vers, whatever its exit status; "" when it cannot run (as
/// everywhere but macOS) or does not answer within its limit.
std::string macos_version() {
    process::RunOptions options;
    options.timeout_seconds = kVersionLimitSeconds;
    options.environment = process::ChildEnvironment::Inherited;
    const auto out = process::run_program(platform::system_tool_path(platform::SystemTool::SwVers),
                                          {"-productVersion"}, options);
    if (!out) return {};
    return std::string(trim_ascii(out->stdout_text));
}

// ---- Figures and probes --------------------------------------------------------------------

/// Figures of the startup volume. The capacity for important use has no source here, so
/// available equals free and purgeable is 0; the name is the one the system gives the volume.
Result<fsutil::DiskSpace> read_disk_space() {
    auto space = TRY(fsutil::volume_space("/"));
    if (space.volume_name.empty()) space.volume_name = platform::startup_volume_name();
    return space;
}

/// {volumeName, totalBytes, freeBytes, availableBytes, purgeableBytes} at the writer's position.
void write_disk_space(JsonWriter& writer, const fsutil::DiskSpace& space) {
    writer.begin_object()
        .field("volumeName", space.volume_name)
        .field("totalBytes", space.total_bytes)
        .field("freeBytes", space.free_bytes)
        .field("availableBytes", space.available_bytes)
        .field("purgeableBytes", space.purgeable_bytes)
        .end_object();
}

std::string_view probe_full_disk_access() {
    const auto home = platform::home_or_no_home();
    bool refused = false;
    for (auto folder : kGuardedFolders) {
        const auto path = fmt::format("{}/{}", home, folder);
        if (DIR* dir = ::opendir(path.c_str())) {
            ::closedir(dir);
            return "granted";
        }
        if (errno != ENOENT) refused = true;
    }
    return refused ? "denied" : "unknown";
}

/// Below this much room for the user the web view cannot keep the page's data.
constexpr unsigned long long kPageStorageRoom = 1ULL << 20;

/// Whether the web view can keep the page's storage (its stored settings among them):
/// "read-only" (the folder), "read-only-file" (a file of it in a folder that can be written) or
/// "full" when not. The web view keeps it where WebKit puts it for this program
/// (named at start-up by its package name): one database per origin in "localstorage" of the
/// program's folder in the user's data folder, written beside itself (its log and shared
/// memory files). The page's own storage cannot tell a refused write, so only this side can.
/// Each of those that exists must be writable (a folder or database left behind by a run as
/// another user is not); a folder not made yet is judged by the nearest folder above it.
std::string_view probe_page_storage() {
    const std::filesystem::path data =
        std::filesystem::path(platform::xdg_data_home()) / std::string(kPackageName);
    const std::filesystem::path folder = data / "localstorage";
    const std::string database = fmt::format("{}_{}_0.localstorage", kPageScheme, kPageHost);
    std::error_code error;
    std::filesystem::path nearest = folder;
    while (!std::filesystem::exists(nearest, error) && nearest.has_relative_path())
        nearest = nearest.parent_path();
    struct statvfs volume {};
    if (::statvfs(nearest.c_str(), &volume) != 0) return "ok";
    if ((volume.f_flag & ST_RDONLY) != 0 || ::access(nearest.c_str(), W_OK) != 0)
        return "read-only";
    if (nearest == folder)
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const auto file = folder / (database + suffix);
            if (::access(file.c_str(), F_OK) == 0 && ::access(file.c_str(), W_OK) != 0)
                return "read-only-file";
        }
    const unsigned long long room =
        static_cast<unsigned long long>(volume.f_bavail) * volume.f_frsize;
    return room < kPageStorageRoom ? "full" : "ok";
}

bool link_allowed(std::string_view url) {
    for (auto prefix : kAllowedLinkPrefixes)
        if (url.starts_with(prefix)) return true;
    return false;
}

}  // namespace

void system_overview(Ctx ctx) {
    auto disk = read_disk_space();
    if (!disk) return ctx->reply_error(disk.error());
    const auto user = platform::env_var("USER");
    JsonWriter writer;
    writer.begin_object().key("disk");
    write_disk_space(writer, *disk);
    writer.field("home", platform::home_or_no_home())
        .field("userName", user && is_valid_utf8(*user) ? *user : std::string())
        .field("fullDiskAccess", probe_full_disk_access())
        .field("macosVersion", macos_version())
        .field("appVersion", kVersionText)
        .field("pageStorage", probe_page_storage())
        .end_object();
    ctx->reply_ok(writer.take());
}

Result<std::string> disk_usage_answer() {
    auto disk = TRY(read_disk_space());
    JsonWriter writer;
    write_disk_space(writer, disk);
    return writer.take();
}

void disk_usage(Ctx ctx) {
    auto answer = disk_usage_answer();
    if (!answer) return ctx->reply_error(answer.error());
    ctx->reply_ok(std::move(*answer));
}

void full_disk_access_status(Ctx ctx) {
    ctx->reply_ok(json_string(probe_full_disk_access()));
}

void open_privacy_settings(Ctx ctx) {
    open_in_background(ctx, platform::OpenAction::Link, std::string(kPrivacySettingsLink));
}

void open_path(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return ctx->reply_error(
            {CommandErrorKind::NotFound, fmt::format("{} no longer exists", lossy_utf8(path))});
    open_in_background(ctx, platform::OpenAction::Path, path);
}

void reveal_in_finder(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    if (!path.starts_with('/'))
        return ctx->reply_error(CommandError::invalid("Only absolute paths can be revealed"));
    open_in_background(ctx, platform::OpenAction::Reveal, path);
}

void open_external(Ctx ctx) {
    auto url = ARG(ctx, ctx->args().text("url"));
    if (!link_allowed(url))
        return ctx->reply_error(CommandError::invalid("That link type is not allowed"));
    open_in_background(ctx, platform::OpenAction::Link, url);
}

void job_cancel(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    ctx->state().jobs->cancel(job_id);
    ctx->reply_null();
}

}  // namespace vantorel::app::commands
