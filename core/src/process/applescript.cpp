#include "process/applescript.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "fsutil/measure.h"
#include "platform/env.h"
#include "platform/trash.h"

extern char** environ;

namespace vantorel::process {
namespace {

constexpr std::string_view kFinderPrefix = "tell application \"Finder\" to delete {";
constexpr std::string_view kFinderItem = "POSIX file ";
constexpr std::string_view kShellPrefix = "do shell script ";
constexpr std::string_view kShellSuffix = " with administrator privileges";
constexpr std::string_view kRemoveCommand = "/bin/rm -rf -- ";

/// pkexec's exit status when the user dismissed the authentication dialog.
constexpr int kPkexecDismissed = 126;

// Renames each (source, destination) pair with one rename(2); never copies across volumes.
constexpr std::string_view kRenameProgram =
    "my $ok = 1; while (@ARGV >= 2) { my ($s, $d) = splice(@ARGV, 0, 2); "
    "if (!rename($s, $d)) { print STDERR \"$s: $!\\n\"; $ok = 0; } } exit($ok ? 0 : 1);";

std::string_view program_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Reads one script string literal at the start of `text`; the rest follows in `rest`.
std::optional<std::string> read_literal(std::string_view text, std::string_view& rest) {
    if (text.empty() || text.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            rest = text.substr(i + 1);
            return out;
        }
        if (c == '\\') {
            if (++i == text.size()) return std::nullopt;
            out += text[i];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

std::string trimmed(std::string_view text) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

struct Finished {
    int status = 0;  // exit status, or -1 when a signal ended the child
    std::string stderr_text;
};

/// Starts `argv` with the application's own environment, an empty standard input and both
/// outputs captured, and waits for it without a time limit.
Result<Finished> run_child(const std::vector<std::string>& argv) {
    const std::string name(program_name(argv.front()));
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        return std::unexpected(CommandError::from_io(name, errno));
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int error_number = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return std::unexpected(CommandError::from_io(name, error_number));
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (started != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return std::unexpected(CommandError::from_io(name, started));
    }

    // Both pipes are drained together so a child that fills one never stalls.
    std::string err_bytes;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[8192];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (i == 1) err_bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open_count;
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(CommandError::from_io(name, errno));
    }
    return Finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1, lossy_utf8(err_bytes)};
}

Result<void> judge(const Finished& finished) {
    if (finished.status == 0) return ok();
    if (finished.stderr_text.find("-128") != std::string::npos ||
        finished.status == kPkexecDismissed)
        return std::unexpected(CommandError::cancelled());
    if (finished.stderr_text.find("No authentication agent") != std::string::npos)
        return std::unexpected(CommandError{
            CommandErrorKind::Io,
            "The administrator password cannot be asked for: no authentication agent is running"});
    return std::unexpected(CommandError{CommandErrorKind::Io, trimmed(finished.stderr_text)});
}

Result<void> run_finder_delete(const FinderDelete& request) {
    // The Trash name and info file of each item are reserved as the user; only the renames
    // need the administrator.
    std::vector<platform::TrashMove> moves;
    std::optional<std::string> first_failure;
    for (const auto& path : request.paths) {
        auto move = platform::prepare_trash_move(path);
        if (move)
            moves.push_back(std::move(*move));
        else if (!first_failure)
            first_failure = std::move(move).error();
    }
    Result<void> outcome = ok();
    if (!moves.empty()) {
        std::vector<std::string> argv{platform::system_tool_path(platform::SystemTool::Pkexec),
                                      platform::system_tool_path(platform::SystemTool::Perl), "-e",
                                      std::string(kRenameProgram)};
        for (const auto& move : moves) {
            argv.push_back(move.source);
            argv.push_back(move.destination);
        }
        auto finished = run_child(argv);
        outcome = finished ? judge(*finished) : Result<void>(std::unexpected(finished.error()));
        for (const auto& move : moves) {
            struct stat st {};
            if (::lstat(move.destination.c_str(), &st) != 0) platform::abandon_trash_move(move);
        }
    }
    if (outcome && first_failure)
        return std::unexpected(CommandError{CommandErrorKind::Io, *first_failure});
    return outcome;
}

/// The item's parent resolved through symbolic links, its own name kept; unchanged when the
/// parent cannot be resolved.
std::string resolved_path(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    char buffer[PATH_MAX];
    if (::realpath(parent.c_str(), buffer) == nullptr) return path;
    std::string out = buffer;
    if (out.back() != '/') out += '/';
    return out + path.substr(slash + 1);
}

/// Guards each item again on its resolved path right before the script runs, so a parent
/// swapped for a link since the first check cannot redirect the privileged removal.
std::vector<std::string> guard_again(RemovalReport& report, std::vector<VerifiedItem>& group,
                                     const fsutil::SafetyContext& context, RemovalScope scope) {
    std::vector<VerifiedItem> kept;
    std::vector<std::string> targets;
    for (auto& item : group) {
        std::string target = resolved_path(item.path);
        if (auto verdict = fsutil::check_removable(context, target, scope); !verdict) {
            report.add_failed(FailedItem{item.path, verdict.error().kind, verdict.error().message});
            continue;
        }
        targets.push_back(std::move(target));
        kept.push_back(std::move(item));
    }
    group = std::move(kept);
    return targets;
}

}  // namespace

std::string applescript_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    out += '"';
    return out;
}

std::string shell_single_quote(std::string_view path) {
    std::string out = "'";
    for (const char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string finder_delete_script(std::span<const std::string> paths) {
    std::string list;
    for (const auto& path : paths) {
        if (!list.empty()) list += ", ";
        list += fmt::format("POSIX file {}", applescript_quote(path));
    }
    return fmt::format("tell application \"Finder\" to delete {{{}}}", list);
}

std::string admin_delete_script(std::span<const std::string> paths) {
    std::string words;
    for (const auto& path : paths) {
        if (!words.empty()) words += ' ';
        words += shell_single_quote(path);
    }
    const std::string command = fmt::format("/bin/rm -rf -- {}", words);
    return fmt::format("do shell script {} with administrator privileges",
                       applescript_quote(command));
}

Result<ScriptRequest> read_script(std::string_view script) {
    const auto unknown = [] {
        return std::unexpected(CommandError::invalid("This script cannot be run on this system"));
    };
    if (script.starts_with(kFinderPrefix)) {
        std::string_view rest = script.substr(kFinderPrefix.size());
        FinderDelete request;
        while (!rest.starts_with("}")) {
            if (!request.paths.empty()) {
                if (!rest.starts_with(", ")) return unknown();
                rest.remove_prefix(2);
            }
            if (!rest.starts_with(kFinderItem)) return unknown();
            rest.remove_prefix(kFinderItem.size());
            auto path = read_literal(rest, rest);
            if (!path) return unknown();
            request.paths.push_back(std::move(*path));
        }
        if (rest != "}" || request.paths.empty()) return unknown();
        return request;
    }
    if (script.starts_with(kShellPrefix)) {
        std::string_view rest = script.substr(kShellPrefix.size());
        auto command = read_literal(rest, rest);
        if (!command || rest != kShellSuffix) return unknown();
        return AdminShell{std::move(*command)};
    }
    return unknown();
}

Result<void> run_applescript(std::string_view script) {
    auto request = read_script(script);
    if (!request) return std::unexpected(request.error());
    if (const auto* finder = std::get_if<FinderDelete>(&*request))
        return run_finder_delete(*finder);
    const auto& shell = std::get<AdminShell>(*request);
    auto finished = run_child(
        {platform::system_tool_path(platform::SystemTool::Pkexec), "/bin/sh", "-c", shell.command});
    if (!finished) return std::unexpected(finished.error());
    return judge(*finished);
}

void verify_removed(RemovalReport& report, std::vector<VerifiedItem> items, RemovalMethod method,
                    const Result<void>& outcome) {
    for (auto& item : items) {
        struct stat st {};
        const int looked = ::lstat(item.path.c_str(), &st);
        const int error_number = looked == 0 ? 0 : errno;
        // Only a path that is really gone counts; a check that fails otherwise proves nothing.
        if (looked != 0 && (error_number == ENOENT || error_number == ENOTDIR)) {
            report.add_removed(RemovedItem{std::move(item.path), item.bytes, method});
        } else if (!outcome) {
            report.add_failed(
                FailedItem{std::move(item.path), outcome.error().kind, outcome.error().message});
        } else if (looked == 0) {
            std::string message = fmt::format("{} could not be removed", lossy_utf8(item.path));
            report.add_failed(
                FailedItem{std::move(item.path), CommandErrorKind::Io, std::move(message)});
        } else {
            const auto error = CommandError::from_io(item.path, error_number);
            report.add_failed(FailedItem{std::move(item.path), error.kind, error.message});
        }
    }
}

RemovalReport remove_as_admin(std::span<const RemovalItem> items,
                              const fsutil::SafetyContext& context, RemovalScope scope) {
    RemovalReport report;
    std::vector<VerifiedItem> trash_group;
    std::vector<VerifiedItem> delete_group;
    for (const auto& item : items) {
        // Safety: a path the guard refuses never reaches a privileged script.
        if (auto verdict = fsutil::check_removable(context, item.path, scope); !verdict) {
            report.add_failed(FailedItem{item.path, verdict.error().kind, verdict.error().message});
            continue;
        }
        const auto bytes = fsutil::measure_tree(item.path, ProgressHandle::silent()).bytes;
        auto& group = item.method == RemovalMethod::Trash ? trash_group : delete_group;
        group.push_back(VerifiedItem{item.path, bytes});
    }
    if (!trash_group.empty()) {
        const auto targets = guard_again(report, trash_group, context, scope);
        if (!targets.empty()) {
            const auto outcome = run_applescript(finder_delete_script(targets));
            verify_removed(report, std::move(trash_group), RemovalMethod::Trash, outcome);
        }
    }
    if (!delete_group.empty()) {
        const auto targets = guard_again(report, delete_group, context, scope);
        if (!targets.empty()) {
            const auto outcome = run_applescript(admin_delete_script(targets));
            verify_removed(report, std::move(delete_group), RemovalMethod::Delete, outcome);
        }
    }
    return report;
}

}  // namespace vantorel::process
