/*
 * Measures each discovered engine once. `docker_scan_job` runs discovery, then walks the contexts
 * in order. For each one it resolves the socket's links to skip paths already tried, reads the
 * engine ID from GET /info, skips IDs already measured, and reads GET /system/df through
 * `docker_disk_usage`. One engine's failure is stored in its entry's `error`; only discovery
 * failure or cancellation ends the scan. `read_engine_id` is also used by removal to confirm the
 * engine before deleting.
 */
#include "docker/scan.h"

#include <fmt/format.h>

#include <unordered_set>

#include "docker/api.h"
#include "docker/discovery.h"
#include "platform/resolve.h"

namespace vantorel::docker {

std::string engine_display_name(std::string_view context) {
    if (context == "orbstack") return "OrbStack";
    if (context == "desktop-linux") return "Docker Desktop";
    if (context == "default") return "Docker";
    // Any other context name is shown with a prefix: "colima" becomes "Docker · colima".
    return fmt::format("Docker · {}", context);
}

// A body that is not JSON and a missing or non-string "ID" both fail as "Invalid Docker response";
// an empty ID is accepted here and left for callers to reject.
Result<std::string> read_engine_id(std::string_view body) {
    std::string id;
    const std::array<json::Field, 1> fields{{
        {"ID", json::Field::Presence::Required,
         [&](const json::Value& v) -> json::Read<void> {
             auto text = json::read_string(v);
             if (!text) return std::unexpected(std::move(text).error());
             id = std::move(*text);
             return {};
         }},
    }};
    auto value = json::parse(body);
    if (!value) return std::unexpected(invalid_response(value.error()));
    auto read = json::read_object(*value, "Info", fields);
    if (!read) return std::unexpected(invalid_response(read.error()));
    return id;
}

namespace {

// GET /info: the engine's ID, which must not be empty.
Result<std::string> engine_id(const std::string& socket, const CancelFlag& cancel) {
    const std::string body = TRY(docker_api_request(socket, "GET", "/info", cancel));
    std::string id = TRY(read_engine_id(body));
    // An empty ID could not tell engines apart in `measured_ids`, so it counts as a failure of
    // this engine.
    if (id.empty())
        return std::unexpected(CommandError::invalid("Docker returned an empty engine ID"));
    return id;
}

Result<DockerUsage> engine_usage(const std::string& socket, const CancelFlag& cancel) {
    const std::string body = TRY(docker_api_request(socket, "GET", "/system/df", cancel));
    return docker_disk_usage(body);
}

}  // namespace

Result<DockerScan> docker_scan_job(const ProgressHandle& progress) {
    TRY(progress.check_cancelled());
    progress.phase("Finding local Docker engines");
    // Every tool run here only reads, so a cancel ends the one under way.
    const CancelFlag& cancel = progress.cancel_flag();
    EngineDiscovery discovery = TRY(discover_docker_engines(cancel));

    // Both live for this scan only: the real paths of the sockets tried, and the IDs of the
    // engines measured (an engine whose report failed is not in it, so a later context that
    // reaches it is tried again).
    std::unordered_set<std::string> seen_sockets;
    std::unordered_set<std::string> measured_ids;
    DockerScan scan;
    for (DiscoveredContext& context : discovery.contexts) {
        TRY(progress.check_cancelled());
        // When links cannot be resolved, the discovered path itself is the key; a later context
        // reaching the same real socket is dropped without an entry.
        const std::string real = platform::resolve_links(context.socket).value_or(context.socket);
        if (!seen_sockets.insert(real).second) continue;

        DockerEngine engine;
        engine.name = engine_display_name(context.name);
        progress.phase(fmt::format("Measuring {}", engine.name));

        // Requests go to the discovered path, not the resolved one, matching the `socket` stored
        // in the entry.
        auto id = engine_id(context.socket, cancel);
        if (id) {
            // An engine already measured through another context is dropped with no entry at all.
            if (measured_ids.contains(*id)) continue;
            TRY(progress.check_cancelled());
            auto usage = engine_usage(context.socket, cancel);
            if (usage) {
                // The ID is recorded only once the usage was read, so an engine whose report
                // failed can still be measured through a later context. On that failure
                // `engine.id` stays empty even though the ID was read.
                measured_ids.insert(*id);
                engine.id = std::move(*id);
                engine.usage = std::move(*usage);
            } else {
                engine.error = std::move(usage.error().message);
            }
        } else {
            engine.error = std::move(id.error().message);
        }
        // Entries with an error still carry their context and socket.
        engine.context = std::move(context.name);
        engine.socket = std::move(context.socket);
        scan.engines.push_back(std::move(engine));
        TRY(progress.check_cancelled());
    }
    scan.warning = std::move(discovery.warning);
    return scan;
}

}  // namespace vantorel::docker
