#pragma once

// Requests to a Docker engine's API over its Unix socket. There is no HTTP client here: each
// request is one run of curl with fixed arguments, whose output is the body followed by a line
// with the status code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "platform/words.h"
#include "process/runner.h"

namespace vantorel::docker {

/// The runner's limit for one curl process, in seconds (curl's own limit is 60).
inline constexpr std::uint64_t kRequestTimeoutSeconds = 65;

/// curl's 16 arguments for one request: no configuration file, no progress, no proxy, a
/// 3-second connect limit and a 60-second transfer limit, the socket, and the URL on the
/// loopback host with `api_path` appended unchanged.
[[nodiscard]] std::vector<std::string> curl_arguments(std::string_view socket,
                                                      std::string_view method,
                                                      std::string_view api_path);

/// What connecting to an engine's socket finds, asked once curl could not connect to it.
struct SocketProbe {
    enum class Outcome : std::uint8_t {
        Accepted,      // something took the connection after all
        Missing,       // nothing at the path (or a folder on it is missing)
        NotListening,  // a socket nothing listens on
        NotASocket,    // a file, a pipe, a folder or a device at the path
        Refused,       // no permission to use it
        Unknown,       // any other failure
    };
    Outcome outcome = Outcome::Unknown;
    /// Who may use a refused socket, from its status; nothing when the status could not be
    /// read (a folder on the way closed to the user).
    struct Access {
        std::string owner;
        std::string group;
        /// The socket's group may write to it, and that group is not the superuser's.
        bool group_may_use = false;
        /// The user databases make the user a member of that group.
        bool user_in_group = false;
    };
    std::optional<Access> access;
};

/// Connects to `socket` (without waiting) and says what that found.
[[nodiscard]] SocketProbe probe_socket(const std::string& socket);

/// The words for a socket curl could not connect to, by what `probe` found; nothing where
/// `words` has none for it (curl's own text then serves).
[[nodiscard]] std::optional<std::string> unreachable_socket_message(
    std::string_view socket, const SocketProbe& probe, const platform::PlatformWords& words);

/// What one finished curl run on `socket` means: the body for status 200, 201 or 204;
/// otherwise the engine's `message`, "Docker returned HTTP {}", "Docker returned no HTTP
/// status", curl's own failure ("Cannot finish the engine request. ..."), or, where the system
/// has words for it, why nothing took the connection on the socket.
[[nodiscard]] Result<std::string> interpret_curl_output(const process::ToolOutput& output,
                                                        std::string_view socket);

/// Sends one request ("GET" or "DELETE") and returns the response body. `cancel`, a job's flag
/// given only for a request that changes nothing, stops the request ("Cancelled") once set.
[[nodiscard]] Result<std::string> docker_api_request(std::string_view socket,
                                                     std::string_view method,
                                                     std::string_view api_path,
                                                     const CancelFlag& cancel = {});

/// A DELETE whose accepted body is dropped.
[[nodiscard]] Result<void> docker_delete(std::string_view socket, std::string_view api_path);

}  // namespace vantorel::docker
