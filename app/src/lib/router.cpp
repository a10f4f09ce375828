/*
 * Maps the command names the page sends to their task functions through one fixed table, and
 * starts a matching command as a task on the runtime. invoke_handler looks up the row and builds a
 * shared CommandContext from the call. A call whose arguments were refused while parsing is
 * answered at once; any other call has run_task queued on the runtime's workers. An exception
 * thrown on the way to the task, or by the task itself, is turned into an Io error reply worded by
 * panicked. first_answers_json gathers answers computed before the page asks.
 */
#include "lib/router.h"

#include <fmt/format.h>

#include <array>
#include <exception>

#include "commands/commands.h"
#include "lib/runtime.h"
#include "lib/wire.h"

namespace vantorel::app {
namespace {

namespace c = commands;

// find_command scans these rows in order and returns the first match. The names are all distinct.
// Listing more rows than the size would not compile.
constexpr std::array<CommandRow, 42> kCommands = {{
    {"system_overview", Runs::Task, c::system_overview},
    {"disk_usage", Runs::Task, c::disk_usage},
    {"full_disk_access_status", Runs::Task, c::full_disk_access_status},
    {"open_privacy_settings", Runs::Task, c::open_privacy_settings},
    {"open_path", Runs::Task, c::open_path},
    {"reveal_in_finder", Runs::Task, c::reveal_in_finder},
    {"open_external", Runs::Task, c::open_external},
    {"job_cancel", Runs::Task, c::job_cancel},
    {"files_remove", Runs::Job, c::files_remove},
    {"files_remove_as_admin", Runs::Job, c::files_remove_as_admin},
    {"trash_summary", Runs::Job, c::trash_summary},
    {"trash_empty", Runs::Job, c::trash_empty},
    {"space_scan", Runs::Job, c::space_scan},
    {"space_forget", Runs::Task, c::space_forget},
    {"space_children", Runs::Task, c::space_children},
    {"space_largest_files", Runs::Task, c::space_largest_files},
    {"space_apply_removal", Runs::Task, c::space_apply_removal},
    {"caches_scan", Runs::Job, c::caches_scan},
    {"browsers_scan", Runs::Job, c::browsers_scan},
    {"browsers_quit", Runs::Job, c::browsers_quit},
    {"downloads_scan", Runs::Job, c::downloads_scan},
    {"junk_scan", Runs::Job, c::junk_scan},
    {"junk_run_action", Runs::Job, c::junk_run_action},
    {"apps_list", Runs::Job, c::apps_list},
    {"app_related_files", Runs::Job, c::app_related_files},
    {"app_icon", Runs::Worker, c::app_icon},
    {"apps_uninstall", Runs::Job, c::apps_uninstall},
    {"leftovers_scan", Runs::Job, c::leftovers_scan},
    {"packages_scan", Runs::Job, c::packages_scan},
    {"packages_uninstall", Runs::Job, c::packages_uninstall},
    {"packages_manager_plan", Runs::Job, c::packages_manager_plan},
    {"packages_remove_manager", Runs::Job, c::packages_remove_manager},
    {"stale_scan", Runs::Job, c::stale_scan},
    {"projects_scan", Runs::Job, c::projects_scan},
    {"archive_estimate", Runs::Job, c::archive_estimate},
    {"archive_create", Runs::Job, c::archive_create},
    {"photos_analyze", Runs::Job, c::photos_analyze},
    {"photos_trash_library", Runs::Job, c::photos_trash_library},
    {"photos_quit_app", Runs::Worker, c::photos_quit_app},
    {"photos_open_app", Runs::Worker, c::photos_open_app},
    {"docker_scan", Runs::Job, c::docker_scan},
    {"docker_remove", Runs::Job, c::docker_remove},
}};

// These must equal the shortest and longest names in kCommands: "app_icon" has 8 bytes, and
// "full_disk_access_status" and "packages_remove_manager" have 23. A name added outside these
// bounds could never be found.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 23;

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const CommandRow> command_table() {
    return kCommands;
}

const CommandRow* find_command(std::string_view name) {
    // A name of the wrong length is refused without scanning. For example, a 30-byte name returns
    // null at once.
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& row : kCommands)
        if (row.name.size() == name.size() && row.name == name) return &row;
    return nullptr;
}

namespace {

// Both texts carry the Io kind. With a null `what`, the fixed shorter text is used. Otherwise the
// exception's text, passed through json_string, follows "task panicked with message".
CommandError panicked(const char* what) {
    if (!what) return {CommandErrorKind::Io, "task panicked"};
    return {CommandErrorKind::Io, fmt::format("task panicked with message {}", json_string(what))};
}

// Settles a call whose task ended abnormally. Wording the error may itself fail for lack of
// memory; then the shorter text is tried, and if that fails too the call stays unsettled.
template <class Send>
void settle_panicked(const Send& send, const char* what) noexcept {
    try {
        send(panicked(what));
    } catch (...) {
        try {
            send(panicked(nullptr));
        } catch (...) {
        }
    }
}

// Runs on a worker thread. Every exception is caught here, because an exception leaving this
// noexcept function would end the process. The reply goes out through the context rather than the
// port.
void run_task(const Ctx& ctx, void (*task)(Ctx)) noexcept {
    const auto send = [&](const CommandError& error) { ctx->reply_error(error); };
    try {
        task(ctx);
    } catch (const std::exception& e) {
        settle_panicked(send, e.what());
    } catch (...) {
        settle_panicked(send, nullptr);
    }
}

}  // namespace

// disk_usage_answer's text is inserted as it is, as the member's value. With no answer, the result
// is the empty object "{}". The doubled braces are fmt's escape for literal braces.
std::string first_answers_json() {
    auto disk = c::disk_usage_answer();
    if (!disk) return "{}";
    return fmt::format("{{\"disk_usage\":{}}}", *disk);
}

bool invoke_handler(const std::shared_ptr<const AppState>& state, Call call) {
    const CommandRow* row = find_command(call.name);
    if (row == nullptr) return false;
    // Called from the shell's callbacks: nothing thrown on the way to the task (bad_alloc
    // included) may leave, and a task that ends abnormally still settles its call.
    const auto call_id = call.id;
    const auto send = [&](const CommandError& error) {
        state->port->reply(call_id, {false, command_error_json(error)});
    };
    try {
        // Building the context may throw, for example bad_alloc. The catch below then replies
        // through the port, using the saved id.
        auto ctx = std::make_shared<CommandContext>(state, std::move(call));
        // Arguments refused while they were parsed: the command does not run at all.
        if (auto refused = ctx->args().refusal()) {
            ctx->reply_arg_error(*refused);
            return true;
        }
        // The lambda captures the shared context, so the context lives until the task has ended on
        // its worker.
        auto task = row->task;
        // Queuing may throw while storing the task. That failure is settled by the same catches.
        ctx->runtime().spawn([ctx, task] { run_task(ctx, task); });
    } catch (const std::exception& e) {
        settle_panicked(send, e.what());
    } catch (...) {
        settle_panicked(send, nullptr);
    }
    // The result is true whenever the name was found, even when settling the call failed.
    return true;
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace vantorel::app
