#include "process/applescript.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "base/paths.h"
#include "base/removal.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/resolve.h"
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

/// How much of the privileged run's standard error is kept: its last 4 KiB. That text can
/// become the message of every item of the run, and a failing tool may write megabytes.
constexpr std::size_t kPrivilegedErrorTailBytes = 4096;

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

/// Runs the privileged program with `args` under pkexec, with the application's own
/// environment and no time limit: the password prompt stays open as long as the user leaves it.
Result<ToolOutput> run_privileged(std::vector<std::string> args) {
    args.insert(args.begin(), admin_remove_program());
    const std::string pkexec = platform::system_tool_path(platform::SystemTool::Pkexec);
    RunOptions options;
    options.environment = ChildEnvironment::Inherited;
    options.display_name = std::string(last_name(pkexec));
    options.stderr_tail_bytes = kPrivilegedErrorTailBytes;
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
    return std::unexpected(
        CommandError{CommandErrorKind::Io, std::string(trim_ascii(output.stderr_text))});
}

/// What the removal does with the program's results.
enum class RunKind : std::uint8_t { Delete, TrashMove };

/// Why a Trash move did not happen when its booked name was taken meanwhile.
CommandError name_taken_error(std::string_view path) {
    return CommandError{CommandErrorKind::Io,
                        fmt::format("{} could not be moved to the Trash: another item took its "
                                    "name in the Trash meanwhile, and nothing was replaced",
                                    lossy_utf8(path))};
}

/// Reads the program's result lines for `paths` (the paths it was given, in order); without
/// them the run is judged as a whole.
ScriptRun read_run(const Result<ToolOutput>& run, std::span<const std::string> paths, RunKind kind,
                   std::span<const platform::TrashMove> moves = {}) {
    if (!run) return {std::unexpected(run.error()), {}, {}, {}};
    auto results = read_admin_results(run->stdout_text, paths.size());
    if (!results || paths.empty()) {
        auto judged = judge(*run);
        // Cut short without a word: no item may be left with an empty message.
        if (!paths.empty() && !judged && judged.error().message.empty())
            judged = std::unexpected(admin_run_ended_error());
        return {std::move(judged), {}, {}, {}};
    }
    ScriptRun out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto status = (*results)[i].status;
        out.folder_changed.push_back(status == AdminResult::Status::FolderChanged ? 1 : 0);
        // A move that found nothing to move (the item or its folder gone meanwhile) moved
        // nothing: 0, not what was measured before.
        const bool nothing_to_move = kind == RunKind::TrashMove &&
                                     status == AdminResult::Status::Failed &&
                                     (*results)[i].error_number == ENOENT;
        out.removed_bytes.push_back(nothing_to_move ? std::optional<std::uint64_t>(0)
                                                    : (*results)[i].removed_bytes);
        if (status == AdminResult::Status::Done) {
            out.item_errors.emplace_back();
            continue;
        }
        const AdminResult& result = (*results)[i];
        const bool move_failed =
            kind == RunKind::TrashMove && result.status == AdminResult::Status::Failed;
        // A move into the Trash never replaces anything: the program refuses a taken name.
        auto error =
            move_failed && result.error_number == EEXIST ? name_taken_error(paths[i])
            // A refused move says why in the words of the user's own move.
            : move_failed && result.error_number == EXDEV && i < moves.size()
                ? CommandError{CommandErrorKind::Io, platform::trash_move_failure(
                                                         moves[i], paths[i], result.error_number)}
                : admin_result_error(result, paths[i]);
        if (result.part_removed) error.message = part_removed_message(error.message);
        if (out.outcome) out.outcome = std::unexpected(error);
        out.item_errors.emplace_back(std::move(error));
    }
    return out;
}

/// The identity of `folder`, opened without following any link; nothing when it cannot be
/// opened (errno says why).
std::optional<fsutil::FileId> folder_identity(const std::string& folder) {
    const auto open = platform::open_folder_without_links(folder);
    struct stat st {};
    if (!open) {
        errno = open.error();
        return std::nullopt;
    }
    if (::fstat(open->get(), &st) != 0) return std::nullopt;
    return fsutil::FileId::of(st);
}

/// What was judged of path `i`, if anything.
JudgedIdentity given(std::span<const JudgedIdentity> judged, std::size_t i) {
    return i < judged.size() ? judged[i] : JudgedIdentity{};
}

/// The arguments of one Trash move: the item in its folder, with the identities of both, and
/// its place in the Trash's files/ folder, resolved and with that folder's identity. A
/// failure is the item's error.
Result<std::vector<std::string>> rename_arguments(const platform::TrashMove& move,
                                                  JudgedIdentity source, std::string_view display) {
    if (!source.folder) {
        source.folder = folder_identity(parent_of(move.source));
        // Nothing judged: the item as it stands now is the one to move.
        struct stat st {};
        if (source.folder && ::lstat(move.source.c_str(), &st) == 0)
            source.item = fsutil::FileId::of(st);
    }
    if (!source.folder) return std::unexpected(folder_changed_error(display));
    // The Trash may lie behind a link of the user's own (a linked data folder): the rename
    // goes into the folder it leads to now, and only while it stays that folder.
    const auto files = platform::resolve_links(parent_of(move.destination));
    const auto files_folder = files ? folder_identity(*files) : std::nullopt;
    if (!files_folder) return std::unexpected(CommandError::from_io(display, errno));
    return std::vector<std::string>{move.source,
                                    identity_text(source.folder),
                                    identity_text(source.item),
                                    join_path(*files, last_name(move.destination)),
                                    identity_text(files_folder),
                                    identity_text(std::nullopt)};
}

ScriptRun run_finder_delete(const FinderDelete& request, std::span<const JudgedIdentity> judged) {
    // The Trash name and info file of each item are reserved as the user; only the renames
    // need the administrator.
    std::vector<platform::TrashMove> moves;
    std::vector<std::size_t> moved_items;
    std::vector<std::optional<CommandError>> item_errors(request.paths.size());
    std::vector<std::string> args{"--rename", "--"};
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        auto move = platform::prepare_trash_move(request.paths[i]);
        if (!move) {
            item_errors[i] = CommandError{CommandErrorKind::Io, std::move(move).error()};
            continue;
        }
        auto pair = rename_arguments(*move, given(judged, i), request.paths[i]);
        if (!pair) {
            platform::abandon_trash_move(*move);
            item_errors[i] = std::move(pair).error();
            continue;
        }
        args.insert(args.end(), pair->begin(), pair->end());
        sources.push_back(move->source);
        moves.push_back(std::move(*move));
        moved_items.push_back(i);
    }
    ScriptRun run;
    std::vector<char> folder_changed(request.paths.size(), 0);
    std::vector<std::optional<std::uint64_t>> removed_bytes(request.paths.size());
    if (!moves.empty()) {
        run = read_run(run_privileged(std::move(args)), sources, RunKind::TrashMove, moves);
        // Each booked record is kept for an item that arrived (written again should it have
        // been dropped meanwhile) and taken back for one that did not; the program's word
        // decides, or without it, whether anything is at the booked name.
        const bool reported = run.item_errors.size() == moves.size();
        for (std::size_t k = 0; k < moves.size(); ++k) {
            struct stat st {};
            const bool arrived =
                reported ? !run.item_errors[k] : ::lstat(moves[k].destination.c_str(), &st) == 0;
            if (arrived)
                platform::finish_trash_move(moves[k]);
            else
                platform::abandon_trash_move(moves[k]);
        }
        for (std::size_t k = 0; k < run.item_errors.size(); ++k) {
            item_errors[moved_items[k]] = std::move(run.item_errors[k]);
            folder_changed[moved_items[k]] = run.folder_changed[k];
            removed_bytes[moved_items[k]] = run.removed_bytes[k];
        }
    }
    for (const auto& error : item_errors) {
        if (error && run.outcome) run.outcome = std::unexpected(*error);
    }
    run.item_errors = std::move(item_errors);
    run.folder_changed = std::move(folder_changed);
    // A move frees nothing: a figure goes only with a path that had nothing left to move.
    run.removed_bytes = std::move(removed_bytes);
    return run;
}

ScriptRun run_admin_delete(const AdminDelete& request, std::span<const JudgedIdentity> judged) {
    std::vector<std::string> args{"--"};
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        const auto identity = given(judged, i);
        args.push_back(request.paths[i]);
        args.push_back(identity_text(identity.folder));
        args.push_back(identity_text(identity.item));
    }
    return read_run(run_privileged(std::move(args)), request.paths, RunKind::Delete);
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

ScriptRun run_script(std::string_view script, std::span<const JudgedIdentity> judged) {
    auto request = read_script(script);
    if (!request) return {std::unexpected(request.error()), {}, {}, {}};
    if (const auto* finder = std::get_if<FinderDelete>(&*request))
        return run_finder_delete(*finder, judged);
    return run_admin_delete(std::get<AdminDelete>(*request), judged);
}

Result<void> run_applescript(std::string_view script) {
    return run_script(script).outcome;
}

}  // namespace vantorel::process
