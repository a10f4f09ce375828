#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "commands/commands.h"
#include "fsutil/measure.h"
#include "jobs/jobs.h"
#include "lib/config.h"
#include "lib/json_writer.h"
#include "platform/env.h"

extern char** environ;

namespace vantorel::app::commands {
namespace {

/// Reported when the opener exits with anything but 0.
constexpr std::string_view kNotOpened = "macOS could not open it";
/// Name used when the startup volume's name is unknown.
constexpr std::string_view kDefaultVolumeName = "Macintosh HD";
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

/// What the opener is asked to do.
enum class OpenAction : std::uint8_t { Link, Path, Reveal };

/// The program that opens things the desktop's way. A stand-in set through the fixed-tool seam
/// (VANTOREL_TOOL_OPEN) wins; otherwise macOS's open, or the freedesktop.org opener here.
std::string opener_program() {
    const auto path = platform::system_tool_path(platform::SystemTool::Open);
#if defined(__APPLE__)
    return path;
#else
    if (path != platform::system_tool_row(platform::SystemTool::Open).path) return path;
    return "/usr/bin/xdg-open";
#endif
}

/// The opener's arguments for `action` on `target`.
std::vector<std::string> opener_arguments(OpenAction action, const std::string& target) {
#if defined(__APPLE__)
    switch (action) {
        case OpenAction::Link:
            return {target};
        case OpenAction::Path:
            return {"--", target};
        case OpenAction::Reveal:
            return {"-R", "--", target};
    }
    return {};
#else
    // xdg-open takes exactly one operand and no "--": a relative path that begins with "-"
    // is written as "./-..." so that it is never read as an option. Revealing opens the item's
    // folder; the freedesktop.org opener has no way to select the item itself.
    switch (action) {
        case OpenAction::Link:
            return {target};
        case OpenAction::Path:
            return {target.starts_with('-') ? "./" + target : target};
        case OpenAction::Reveal: {
            const auto slash = target.rfind('/');
            return {slash == 0 ? std::string("/") : target.substr(0, slash)};
        }
    }
    return {};
#endif
}

/// Spawns `program` with `args`, inheriting the environment and standard streams, and waits.
/// With `capture`, the child's standard output is read into it. Returns the wait status, or
/// the error number of the failed spawn or wait.
std::expected<int, int> spawn_and_wait(const std::string& program,
                                       const std::vector<std::string>& args, std::string* capture) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
            const int err = errno;
            posix_spawn_file_actions_destroy(&actions);
            return std::unexpected(err);
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (capture) ::close(pipe_fds[1]);
    if (rc != 0) {
        if (capture) ::close(pipe_fds[0]);
        return std::unexpected(rc);
    }
    if (capture) {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n > 0) {
                capture->append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        ::close(pipe_fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return status;
}

Result<void> open_with_system(OpenAction action, const std::string& target) {
    const auto status = spawn_and_wait(opener_program(), opener_arguments(action, target), nullptr);
    if (!status) return std::unexpected(CommandError::from_io("open", status.error()));
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::unexpected(CommandError{CommandErrorKind::Io, std::string(kNotOpened)});
    return {};
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return std::string(text.substr(first, last - first + 1));
}

/// The system's version from sw_vers, whatever its exit status; "" when it cannot run (as
/// everywhere but macOS).
std::string macos_version() {
    std::string out;
    const auto program = platform::system_tool_path(platform::SystemTool::SwVers);
    if (!spawn_and_wait(program, {"-productVersion"}, &out)) return {};
    return trimmed(lossy_utf8(out));
}

// ---- Figures and probes --------------------------------------------------------------------

/// Figures of the startup volume. The capacity for important use and the localised name have
/// no source here, so available equals free, purgeable is 0 and the name is the default.
Result<fsutil::DiskSpace> read_disk_space() {
    auto space = TRY(fsutil::volume_space("/"));
    if (space.volume_name.empty()) space.volume_name = std::string(kDefaultVolumeName);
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

bool link_allowed(std::string_view url) {
    for (auto prefix : kAllowedLinkPrefixes)
        if (url.starts_with(prefix)) return true;
    return false;
}

void reply_done(Ctx& ctx, const Result<void>& done) {
    if (done)
        ctx->reply_null();
    else
        ctx->reply_error(done.error());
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
        .end_object();
    ctx->reply_ok(writer.take());
}

void disk_usage(Ctx ctx) {
    auto disk = read_disk_space();
    if (!disk) return ctx->reply_error(disk.error());
    JsonWriter writer;
    write_disk_space(writer, *disk);
    ctx->reply_ok(writer.take());
}

void full_disk_access_status(Ctx ctx) {
    ctx->reply_ok(json_string(probe_full_disk_access()));
}

void open_privacy_settings(Ctx ctx) {
    reply_done(ctx, open_with_system(OpenAction::Link, std::string(kPrivacySettingsLink)));
}

void open_path(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return ctx->reply_error(
            {CommandErrorKind::NotFound, fmt::format("{} no longer exists", lossy_utf8(path))});
    reply_done(ctx, open_with_system(OpenAction::Path, path));
}

void reveal_in_finder(Ctx ctx) {
    auto path = ARG(ctx, ctx->args().text("path"));
    if (!path.starts_with('/'))
        return ctx->reply_error(CommandError::invalid("Only absolute paths can be revealed"));
    reply_done(ctx, open_with_system(OpenAction::Reveal, path));
}

void open_external(Ctx ctx) {
    auto url = ARG(ctx, ctx->args().text("url"));
    if (!link_allowed(url))
        return ctx->reply_error(CommandError::invalid("That link type is not allowed"));
    reply_done(ctx, open_with_system(OpenAction::Link, url));
}

void job_cancel(Ctx ctx) {
    auto job_id = ARG(ctx, ctx->args().text("jobId"));
    ctx->state().jobs->cancel(job_id);
    ctx->reply_null();
}

}  // namespace vantorel::app::commands
