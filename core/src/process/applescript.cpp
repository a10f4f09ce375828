#include "process/applescript.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "fsutil/measure.h"
#include "fsutil/paths.h"
#include "platform/env.h"
#include "platform/trash.h"
#include "process/admin_remove.h"
#include "process/runner.h"

namespace vantorel::process {
namespace {

constexpr std::string_view kFinderPrefix = "tell application \"Finder\" to delete {";
constexpr std::string_view kFinderItem = "POSIX file ";
constexpr std::string_view kShellPrefix = "do shell script ";
constexpr std::string_view kShellSuffix = " with administrator privileges";
constexpr std::string_view kRemoveCommand = "/bin/rm -rf -- ";

/// pkexec's exit status when the user dismissed the authentication dialog.
constexpr int kPkexecDismissed = 126;

/// When nobody can be asked for the administrator password.
constexpr std::string_view kNoAgentMessage =
    "The administrator password cannot be asked for: no authentication agent is running";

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

/// Reads a command made of single-quoted words separated by one blank, each '\'' inside a word
/// standing for one single quote; nothing for any other form.
std::optional<std::vector<std::string>> read_quoted_words(std::string_view text) {
    std::vector<std::string> words;
    while (!text.empty()) {
        if (!words.empty()) {
            if (!text.starts_with(' ')) return std::nullopt;
            text.remove_prefix(1);
        }
        if (!text.starts_with('\'')) return std::nullopt;
        text.remove_prefix(1);
        std::string word;
        for (;;) {
            const auto close = text.find('\'');
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(0, close));
            text.remove_prefix(close + 1);
            if (!text.starts_with("\\''")) break;
            word += '\'';
            text.remove_prefix(3);
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::string trimmed(std::string_view text) {
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

/// The outcome of one script: its own, and per path what the privileged program reported.
struct ScriptRun {
    Result<void> outcome = ok();
    /// One entry per path of the script, in order, when the program reported on each: nothing
    /// for a path it removed, else why it did not. Empty when nothing was reported.
    std::vector<std::optional<CommandError>> item_errors;
};

/// Runs the privileged program with `args` under pkexec, with the application's own
/// environment and no time limit: the password prompt stays open as long as the user leaves it.
Result<ToolOutput> run_privileged(std::vector<std::string> args) {
    args.insert(args.begin(), admin_remove_program());
    const std::string pkexec = platform::system_tool_path(platform::SystemTool::Pkexec);
    RunOptions options;
    options.environment = ChildEnvironment::Inherited;
    options.display_name = std::string(fsutil::last_name(pkexec));
    return run_program(pkexec, args, options);
}

/// The words for a run that reported nothing per path: pkexec's own failures.
Result<void> judge(const ToolOutput& output) {
    if (output.code == 0) return ok();
    if (output.stderr_text.find("-128") != std::string::npos || output.code == kPkexecDismissed)
        return std::unexpected(CommandError::cancelled());
    // No agent to ask for the password, or no polkit service to ask it: either way nobody can
    // be asked.
    if (output.stderr_text.find("No authentication agent") != std::string::npos ||
        output.stderr_text.find("Error getting authority") != std::string::npos)
        return std::unexpected(CommandError{CommandErrorKind::Io, std::string(kNoAgentMessage)});
    return std::unexpected(CommandError{CommandErrorKind::Io, trimmed(output.stderr_text)});
}

/// Reads the program's result lines for `paths` (the paths it was given, in order); without
/// them the run is judged as a whole.
ScriptRun read_run(const Result<ToolOutput>& run, std::span<const std::string> paths) {
    if (!run) return {std::unexpected(run.error()), {}};
    auto results = read_admin_results(run->stdout_text, paths.size());
    if (!results || paths.empty()) return {judge(*run), {}};
    ScriptRun out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if ((*results)[i].status == AdminResult::Status::Done) {
            out.item_errors.emplace_back();
            continue;
        }
        auto error = admin_result_error((*results)[i], paths[i]);
        if (out.outcome) out.outcome = std::unexpected(error);
        out.item_errors.emplace_back(std::move(error));
    }
    return out;
}

ScriptRun run_finder_delete(const FinderDelete& request) {
    // The Trash name and info file of each item are reserved as the user; only the renames
    // need the administrator.
    std::vector<platform::TrashMove> moves;
    std::vector<std::size_t> moved_items;
    std::vector<std::optional<CommandError>> item_errors(request.paths.size());
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        auto move = platform::prepare_trash_move(request.paths[i]);
        if (move) {
            moves.push_back(std::move(*move));
            moved_items.push_back(i);
        } else {
            item_errors[i] = CommandError{CommandErrorKind::Io, std::move(move).error()};
        }
    }
    ScriptRun run;
    if (!moves.empty()) {
        std::vector<std::string> args{"--rename", "--"};
        std::vector<std::string> sources;
        for (const auto& move : moves) {
            args.push_back(move.source);
            args.push_back(move.destination);
            sources.push_back(move.source);
        }
        run = read_run(run_privileged(std::move(args)), sources);
        for (const auto& move : moves) {
            struct stat st {};
            if (::lstat(move.destination.c_str(), &st) != 0) platform::abandon_trash_move(move);
        }
        for (std::size_t k = 0; k < run.item_errors.size(); ++k)
            item_errors[moved_items[k]] = std::move(run.item_errors[k]);
    }
    for (const auto& error : item_errors) {
        if (error && run.outcome) run.outcome = std::unexpected(*error);
    }
    run.item_errors = std::move(item_errors);
    return run;
}

ScriptRun run_admin_delete(const AdminDelete& request) {
    std::vector<std::string> args{"--"};
    args.insert(args.end(), request.paths.begin(), request.paths.end());
    return read_run(run_privileged(std::move(args)), request.paths);
}

ScriptRun run_script(std::string_view script) {
    auto request = read_script(script);
    if (!request) return {std::unexpected(request.error()), {}};
    if (const auto* finder = std::get_if<FinderDelete>(&*request))
        return run_finder_delete(*finder);
    return run_admin_delete(std::get<AdminDelete>(*request));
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
        // Only the removal command is understood: its paths go to the removal program, and no
        // shell ever runs.
        const std::string_view text = *command;
        if (!text.starts_with(kRemoveCommand)) return unknown();
        auto paths = read_quoted_words(text.substr(kRemoveCommand.size()));
        if (!paths || paths->empty()) return unknown();
        return AdminDelete{std::move(*paths)};
    }
    return unknown();
}

Result<void> run_applescript(std::string_view script) {
    return run_script(script).outcome;
}

void verify_removed(RemovalReport& report, std::vector<VerifiedItem> items, RemovalMethod method,
                    const Result<void>& outcome,
                    std::span<const std::optional<CommandError>> item_errors) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        struct stat st {};
        const int looked = ::lstat(item.path.c_str(), &st);
        const int error_number = looked == 0 ? 0 : errno;
        // Only a path that is really gone counts; a check that fails otherwise proves nothing.
        if (looked != 0 && (error_number == ENOENT || error_number == ENOTDIR)) {
            report.add_removed(RemovedItem{std::move(item.path), item.bytes, method});
        } else if (i < item_errors.size() && item_errors[i]) {
            report.add_failed(
                FailedItem{std::move(item.path), item_errors[i]->kind, item_errors[i]->message});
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
            const auto run = run_script(finder_delete_script(targets));
            verify_removed(report, std::move(trash_group), RemovalMethod::Trash, run.outcome,
                           run.item_errors);
        }
    }
    if (!delete_group.empty()) {
        const auto targets = guard_again(report, delete_group, context, scope);
        if (!targets.empty()) {
            const auto run = run_script(admin_delete_script(targets));
            verify_removed(report, std::move(delete_group), RemovalMethod::Delete, run.outcome,
                           run.item_errors);
        }
    }
    return report;
}

}  // namespace vantorel::process
