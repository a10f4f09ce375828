#pragma once

// Which local Docker engines can be reached, and through which Unix socket: the CLI's contexts
// with a "unix://" endpoint, then the standard sockets of OrbStack, Docker Desktop and the
// system engine where they exist and their name is not listed yet, in a fixed order of
// preference. Never TCP or SSH.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

namespace vantorel::docker {

/// One reachable endpoint.
struct DiscoveredContext {
    /// The context's name as the CLI reports it, or the fixed name of a fallback socket.
    std::string name;
    /// The absolute path of the Unix socket, as text.
    std::string socket;

    bool operator==(const DiscoveredContext&) const = default;
};

/// The engines found, in the order they are measured.
struct EngineDiscovery {
    std::vector<DiscoveredContext> contexts;
    /// Why the CLI's contexts are missing; nothing when it listed them.
    std::optional<std::string> warning;
};

/// Where the CLI is looked for after the tool path, in order. A row beginning with "/" is a
/// system location; any other is relative to the home folder.
inline constexpr std::array<std::string_view, 3> kCliCandidates = {
    ".docker/bin/docker",
    ".orbstack/bin/docker",
    "/Applications/Docker.app/Contents/Resources/bin/docker",
};

/// A standard socket and the context name it is listed under when the CLI has none by that
/// name.
struct FallbackSocket {
    /// Relative to the home folder, or a system location when it begins with "/".
    std::string_view path;
    std::string_view name;
};

inline constexpr std::array<FallbackSocket, 3> kFallbackSockets{{
    {".orbstack/run/docker.sock", "orbstack"},
    {".docker/run/docker.sock", "desktop-linux"},
    {"/var/run/docker.sock", "default"},
}};

/// The CLI's time limit in seconds.
inline constexpr std::uint64_t kCliTimeoutSeconds = 15;

/// The preference rank of a context name: "orbstack" 0, "desktop-linux" 1, "default" 3, any
/// other 2 (bytes compared: "OrbStack" is 2).
[[nodiscard]] int docker_context_rank(std::string_view name);

/// True when `a` ranks before `b`.
[[nodiscard]] bool docker_context_order(std::string_view a, std::string_view b);

/// Sorts stably by rank.
void sort_docker_contexts(std::vector<DiscoveredContext>& contexts);

/// Reads the output of `docker context ls --format '{{json .}}'`: one JSON record per line
/// (line ends "\n" or "\r\n", blank lines skipped), each with a `Name` and a `DockerEndpoint`.
/// Keeps the contexts whose endpoint is "unix://" followed by an absolute path, in order.
/// A line that is not such a record fails the whole reading ("Invalid Docker response: {}").
[[nodiscard]] Result<std::vector<DiscoveredContext>> parse_context_lines(std::string_view output);

/// The CLI: "docker" on the tool path, else the first executable candidate; nothing when none.
[[nodiscard]] std::optional<std::string> find_docker_cli(std::string_view home);

/// Asks the CLI for its contexts and adds the standard sockets. A CLI that fails, or runs past
/// `cli_timeout_seconds` and is killed, leaves a warning saying why and the standard sockets.
/// Fails only when the CLI could not be started, or printed a line that is not a context, or
/// when `cancel` (the job's flag) was set while it ran ("Cancelled").
[[nodiscard]] Result<EngineDiscovery> discover_docker_engines(
    const CancelFlag& cancel = {}, std::uint64_t cli_timeout_seconds = kCliTimeoutSeconds);

}  // namespace vantorel::docker
