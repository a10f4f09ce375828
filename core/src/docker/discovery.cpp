#include "docker/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/paths.h"
#include "base/text.h"
#include "docker/usage.h"
#include "json/read.h"
#include "platform/env.h"
#include "platform/resolve.h"
#include "platform/words.h"
#include "process/runner.h"
#include "shell_env/tool_path.h"

namespace vantorel::docker {
namespace {

constexpr std::string_view kUnixScheme = "unix://";

// A table row as a path on this machine: system rows under the system root, home rows under
// the home folder (where this system keeps them).
std::string row_location(std::string_view home, std::string_view row) {
    // Only a leading "/" marks a system row, so an empty row is treated as relative to the home
    // folder.
    if (!row.empty() && row.front() == '/') return platform::system_location(row);
    return platform::home_location(home, row);
}

struct Context {
    std::string name;
    std::string endpoint;
};

// Both fields are required strings; the lambdas capture `context` by reference and fill it while
// `read_object` walks the record, so a missing or non-string field fails the read.
json::Read<Context> read_context(const json::Value& value) {
    Context context;
    const std::array<json::Field, 2> fields{{
        {"Name", json::Field::Presence::Required,
         [&](const json::Value& v) -> json::Read<void> {
             auto text = json::read_string(v);
             if (!text) return std::unexpected(std::move(text).error());
             context.name = std::move(*text);
             return {};
         }},
        {"DockerEndpoint", json::Field::Presence::Required,
         [&](const json::Value& v) -> json::Read<void> {
             auto text = json::read_string(v);
             if (!text) return std::unexpected(std::move(text).error());
             context.endpoint = std::move(*text);
             return {};
         }},
    }};
    auto read = json::read_object(value, "Context", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return context;
}

}  // namespace

// Unknown names rank 2, between "desktop-linux" and "default": ["default", "colima", "orbstack"]
// orders as orbstack (0), colima (2), default (3).
int docker_context_rank(std::string_view name) {
    if (name == "orbstack") return 0;
    if (name == "desktop-linux") return 1;
    if (name == "default") return 3;
    return 2;
}

bool docker_context_order(std::string_view a, std::string_view b) {
    return docker_context_rank(a) < docker_context_rank(b);
}

// The stable sort keeps equal ranks in their incoming order, so two unknown contexts stay in the
// order the CLI printed them.
void sort_docker_contexts(std::vector<DiscoveredContext>& contexts) {
    std::stable_sort(contexts.begin(), contexts.end(),
                     [](const DiscoveredContext& a, const DiscoveredContext& b) {
                         return docker_context_order(a.name, b.name);
                     });
}

Result<std::vector<DiscoveredContext>> parse_context_lines(std::string_view output) {
    std::vector<DiscoveredContext> contexts;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // For a last line without a newline, `end` is npos: `substr(0, npos)` takes the rest and
        // `output` becomes empty, which ends the loop.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_unicode(line);
        if (line.empty()) continue;
        auto context = json::read_text<Context>(line, read_context);
        // One unreadable line fails the whole list, wrapped as "Invalid Docker response".
        if (!context) return std::unexpected(invalid_response(context.error()));
        // Only a local socket given by its absolute path: never TCP, SSH or a relative path.
        if (!context->endpoint.starts_with(kUnixScheme)) continue;
        std::string socket = context->endpoint.substr(kUnixScheme.size());
        if (socket.empty() || socket.front() != '/') continue;
        contexts.push_back({std::move(context->name), std::move(socket)});
    }
    return contexts;
}

std::optional<std::string> find_docker_cli(std::string_view home) {
    // The tool path is searched first; the candidates follow in table order, each placed through
    // `row_location`.
    if (auto found = shell_env::find_tool("docker")) return found;
    for (std::string_view row : kCliCandidates)
        if (auto found = shell_env::find_tool(row_location(home, row))) return found;
    return std::nullopt;
}

Result<EngineDiscovery> discover_docker_engines(const CancelFlag& cancel,
                                                std::uint64_t cli_timeout_seconds) {
    // The same home is used for the CLI candidates and for the fallback socket rows.
    const std::string home = platform::home_or_no_home();
    EngineDiscovery discovery;
    const auto unread = [](std::string_view why) {
        return fmt::format("Docker contexts could not be read. Checking standard local sockets. {}",
                           trim_unicode(why));
    };
    if (const auto cli = find_docker_cli(home)) {
        // The `{{json .}}` format prints each context as one JSON record per line, which is what
        // `parse_context_lines` expects.
        const auto output = process::run_tool(*cli, {"context", "ls", "--format", "{{json .}}"},
                                              cli_timeout_seconds, std::nullopt, cancel);
        // Only an error equal to the one `time_limit_error` builds for this CLI and limit is
        // turned into a warning; any other run failure, such as a cancel or a failed start, is
        // returned as it is.
        if (!output) {
            // A CLI that hangs (waiting on its configuration, a stuck daemon of its own) was
            // killed at its limit: like one that failed, it leaves the standard sockets.
            if (output.error() != process::time_limit_error(lossy_utf8(*cli), cli_timeout_seconds))
                return std::unexpected(output.error());
            discovery.warning = unread(output.error().message);
        } else if (output->success()) {
            // Unlike a failing CLI, output that cannot be read as contexts fails discovery
            // altogether.
            discovery.contexts = TRY(parse_context_lines(output->stdout_text));
            if (discovery.contexts.size() >= 2) sort_docker_contexts(discovery.contexts);
        } else {
            // On a nonzero exit the stderr text becomes the warning and `contexts` stays empty, so
            // every fallback socket is considered.
            discovery.warning = unread(output->stderr_text);
        }
    } else {
        // Without a CLI only the fallback sockets can be found.
        discovery.warning = std::string(platform::words().docker_cli_missing);
    }

    for (const FallbackSocket& row : kFallbackSockets) {
        // Matched by name only: a listed context of that name wins, whatever its socket.
        const bool listed = std::ranges::any_of(
            discovery.contexts, [&](const DiscoveredContext& c) { return c.name == row.name; });
        if (listed) continue;
        const std::string path = row_location(home, row.path);
        // Only the path's existence is checked, not whether an engine answers on it.
        if (!platform::path_exists(path)) continue;
        discovery.contexts.push_back({std::string(row.name), std::string(path)});
    }
    // Appended fallbacks are placed among the CLI contexts by rank: if the CLI lists "colima" and
    // "orbstack" is appended, the result is orbstack, then colima.
    if (discovery.contexts.size() >= 2) sort_docker_contexts(discovery.contexts);
    return discovery;
}

}  // namespace vantorel::docker
