#pragma once

// Requests to a Docker engine's API over its Unix socket. There is no HTTP client here: each
// request is one run of curl with fixed arguments, whose output is the body followed by a line
// with the status code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

/// What one finished curl run means: the body for status 200, 201 or 204; otherwise the
/// engine's `message`, "Docker returned HTTP {}", "Docker returned no HTTP status", or curl's
/// own failure ("Cannot finish the engine request. ...").
[[nodiscard]] Result<std::string> interpret_curl_output(const process::ToolOutput& output);

/// Sends one request ("GET" or "DELETE") and returns the response body.
[[nodiscard]] Result<std::string> docker_api_request(std::string_view socket,
                                                     std::string_view method,
                                                     std::string_view api_path);

/// A DELETE whose accepted body is dropped.
[[nodiscard]] Result<void> docker_delete(std::string_view socket, std::string_view api_path);

}  // namespace vantorel::docker
