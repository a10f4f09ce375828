#pragma once

// Measuring every local engine once: discovery, then GET /info and GET /system/df per engine,
// one engine after the other. An engine reached through several contexts or socket paths is
// listed once; one engine's failure is written into its entry and never stops the scan.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "docker/usage.h"
#include "json/read.h"

namespace vantorel::docker {

/// One engine in the scan's result.
struct DockerEngine {
    /// The engine's ID from GET /info; nothing whenever `error` is set.
    std::optional<std::string> id;
    /// The context it was reached through.
    std::string context;
    /// The display name: "OrbStack", "Docker Desktop", "Docker" or "Docker · {context}".
    std::string name;
    /// The socket as discovered (links not resolved).
    std::string socket;
    /// Nothing whenever `error` is set.
    std::optional<DockerUsage> usage;
    /// Why it could not be measured (the failure's message only).
    std::optional<std::string> error;
};

struct DockerScan {
    std::vector<DockerEngine> engines;
    /// The discovery's warning.
    std::optional<std::string> warning;
};

/// The display name of a context.
[[nodiscard]] std::string engine_display_name(std::string_view context);

/// The ID of GET /info's body; "Invalid Docker response: {}" when it cannot be read.
[[nodiscard]] Result<std::string> read_engine_id(std::string_view body);

/// The scan. Fails only when discovery fails or the job is cancelled (then no engine is
/// returned). Progress: the phase "Finding local Docker engines", then "Measuring {}" per
/// engine.
[[nodiscard]] Result<DockerScan> docker_scan_job(const ProgressHandle& progress);

}  // namespace vantorel::docker
