#include "docker/api.h"

#include <fmt/format.h>

#include "base/text.h"
#include "json/read.h"
#include "platform/env.h"
#include "platform/words.h"

namespace vantorel::docker {
namespace {

// The host name written into the URL; curl connects through the socket whatever it is.
constexpr std::string_view kLoopbackHost = "localhost";
/// curl's exit status when nothing took the connection.
constexpr std::int32_t kCurlCouldNotConnect = 7;

// The engine's error body: only its `message` is read.
json::Read<std::string> read_failure(const json::Value& value) {
    std::string message;
    const std::array<json::Field, 1> fields{{
        {"message", json::Field::Presence::Required,
         [&](const json::Value& v) -> json::Read<void> {
             auto text = json::read_string(v);
             if (!text) return std::unexpected(std::move(text).error());
             message = std::move(*text);
             return {};
         }},
    }};
    auto read = json::read_object(value, "Failure", fields);
    if (!read) return std::unexpected(std::move(read).error());
    return message;
}

}  // namespace

std::vector<std::string> curl_arguments(std::string_view socket, std::string_view method,
                                        std::string_view api_path) {
    return {
        "-q",  // must come first: ignore the user's curl configuration
        "--silent",
        "--show-error",
        "--request",
        std::string(method),
        "--write-out",
        "\n%{http_code}",
        "--noproxy",
        "*",
        "--connect-timeout",
        "3",
        "--max-time",
        "60",
        "--unix-socket",
        std::string(socket),
        fmt::format("http://{}{}", kLoopbackHost, api_path),
    };
}

Result<std::string> interpret_curl_output(const process::ToolOutput& output) {
    if (!output.success()) {
        // curl names the socket's engine "localhost port 80" when nothing answers on it, which
        // says nothing true to the user: where the system has its own words for an engine that
        // is not running, they replace curl's.
        const auto& words = platform::words();
        if (output.code == kCurlCouldNotConnect && !words.engine_unreachable.empty())
            return std::unexpected(
                CommandError{CommandErrorKind::Io, std::string(words.engine_unreachable)});
        return std::unexpected(CommandError{CommandErrorKind::Io,
                                            fmt::format(fmt::runtime(words.engine_request_failed),
                                                        trim_unicode(output.stderr_text))});
    }
    const std::string& text = output.stdout_text;
    const std::size_t last = text.rfind('\n');
    if (last == std::string::npos)
        return std::unexpected(CommandError::invalid("Docker returned no HTTP status"));
    const std::string_view status = std::string_view(text).substr(last + 1);
    std::string body = text.substr(0, last);
    if (status == "200" || status == "201" || status == "204") return body;
    auto failure = json::read_text<std::string>(body, read_failure);
    if (failure) return std::unexpected(CommandError{CommandErrorKind::Io, std::move(*failure)});
    return std::unexpected(
        CommandError{CommandErrorKind::Io, fmt::format("Docker returned HTTP {}", status)});
}

Result<std::string> docker_api_request(std::string_view socket, std::string_view method,
                                       std::string_view api_path) {
    const std::string curl = platform::system_tool_path(platform::SystemTool::Curl);
    const process::ToolOutput output = TRY(process::run_tool_by_name(
        curl, curl_arguments(socket, method, api_path), kRequestTimeoutSeconds));
    return interpret_curl_output(output);
}

Result<void> docker_delete(std::string_view socket, std::string_view api_path) {
    TRY(docker_api_request(socket, "DELETE", api_path));
    return {};
}

}  // namespace vantorel::docker
