/*
 * Sends requests to a Docker engine over its Unix socket by running curl and reading what it
 * printed. `docker_api_request` builds curl's arguments, runs curl through the tool runner, and
 * hands the finished output to `interpret_curl_output`. A zero exit yields the body or an error
 * from the trailing status line. A "could not connect" exit instead probes the socket directly,
 * and `unreachable_socket_message` turns what the probe found into the platform's words. The only
 * shared input is `platform::words()`, read at failure time.
 */
#include "docker/api.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/fd.h"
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
    // The field is required. A body that is not an object holding a string `message` fails to
    // read, and the caller then falls back to "Docker returned HTTP {}".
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

// What a connection's failure (0: none) says about the socket.
SocketProbe::Outcome connect_outcome(int error) {
    using Outcome = SocketProbe::Outcome;
    // Errors not listed fall to Unknown, which gets no special message, so curl's own text is
    // shown.
    switch (error) {
        case 0:
        case EAGAIN:  // a listener whose queue is full is there all the same
        case EINPROGRESS:
            return Outcome::Accepted;
        case ENOENT:
        case ENOTDIR:
            return Outcome::Missing;
        case ECONNREFUSED:
        case ENOTSOCK:
        case EPROTOTYPE:
            return Outcome::NotListening;
        case EACCES:
        case EPERM:
            return Outcome::Refused;
        default:
            return Outcome::Unknown;
    }
}

}  // namespace

std::vector<std::string> curl_arguments(std::string_view socket, std::string_view method,
                                        std::string_view api_path) {
    // "--write-out" appends a newline and the status code after the body, so the output is body,
    // then the last line holds the status. For example, `{}` with status 200 prints "{}\n200",
    // which `interpret_curl_output` splits at the last newline.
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

SocketProbe probe_socket(const std::string& socket) {
    SocketProbe probe;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An empty path, one too long for `sun_path` (a path exactly as long is refused too), or one
    // with an embedded NUL cannot be addressed. The probe then keeps its Unknown outcome.
    if (socket.empty() || socket.size() >= sizeof(address.sun_path) ||
        socket.find('\0') != std::string::npos)
        return probe;
    std::memcpy(address.sun_path, socket.data(), socket.size());
    // Non-blocking, so connecting never waits; EINPROGRESS from a listener that has not yet
    // accepted counts as Accepted.
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return probe;
    // The address length is the offset of `sun_path` plus the path's bytes, with no terminating
    // zero counted.
    const int rc =
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket.size()));
    const int error = rc == 0 ? 0 : errno;
    probe.outcome = connect_outcome(error);
    if (probe.outcome != SocketProbe::Outcome::NotListening &&
        probe.outcome != SocketProbe::Outcome::Refused)
        return probe;
    // The system refuses a connection to a path that holds no socket the same way as one nobody
    // listens on, and one this user may not write for want of rights before it looks at what is
    // there: what is there tells them apart (links followed, as connecting does).
    struct stat st {};
    // When the status cannot be read, the outcome stays as connecting found it. A Refused probe
    // then has no `access`, which selects the "path closed" remedy.
    if (::stat(socket.c_str(), &st) != 0) return probe;
    if (!S_ISSOCK(st.st_mode)) {
        probe.outcome = SocketProbe::Outcome::NotASocket;
        return probe;
    }
    // A real socket that refused the connection because nobody listens stays NotListening; only
    // Refused goes on to read ownership.
    if (probe.outcome != SocketProbe::Outcome::Refused) return probe;
    SocketProbe::Access access;
    access.owner = platform::account_name(st.st_uid).value_or(std::to_string(st.st_uid));
    access.group = platform::group_name(st.st_gid).value_or(std::to_string(st.st_gid));
    // Write permission is what connecting to a Unix socket needs. The superuser's group (gid 0) is
    // never suggested as a way in.
    access.group_may_use = (st.st_mode & S_IWGRP) != 0 && st.st_gid != 0;
    access.user_in_group = platform::user_listed_in_group(st.st_gid);
    probe.access = std::move(access);
    return probe;
}

std::optional<std::string> unreachable_socket_message(std::string_view socket,
                                                      const SocketProbe& probe,
                                                      const platform::PlatformWords& words) {
    // An empty text in `words` means the platform has nothing to say, so the caller keeps curl's
    // message. Otherwise the socket path, made valid UTF-8, fills the text's placeholder.
    const auto format = [&](std::string_view text) -> std::optional<std::string> {
        if (text.empty()) return std::nullopt;
        return fmt::format(fmt::runtime(text), lossy_utf8(socket));
    };
    using Outcome = SocketProbe::Outcome;
    switch (probe.outcome) {
        case Outcome::Missing:
            return format(words.engine_socket_missing);
        case Outcome::NotListening:
            return format(words.engine_not_listening);
        case Outcome::NotASocket:
            return format(words.engine_not_a_socket);
        case Outcome::Refused:
            break;
        case Outcome::Accepted:
        case Outcome::Unknown:
            return std::nullopt;
    }
    auto refused = format(words.engine_socket_refused);
    if (!refused) return std::nullopt;
    const auto& access = probe.access;
    std::string remedy;
    // The remedy is chosen from ownership. With no status, the path is closed. If the group may
    // write and the user is listed in it, the relogin words apply. If the group may write but the
    // user is not listed, the group words apply. Otherwise the owner words apply. An empty remedy
    // adds nothing.
    if (!access)
        remedy = words.engine_socket_path_closed;
    else if (access->group_may_use && access->user_in_group)
        remedy = fmt::format(fmt::runtime(words.engine_socket_relogin), access->group);
    else if (access->group_may_use)
        remedy = fmt::format(fmt::runtime(words.engine_socket_group), access->group);
    else
        remedy = fmt::format(fmt::runtime(words.engine_socket_owner), access->owner);
    if (!remedy.empty()) *refused += " " + remedy;
    return refused;
}

Result<std::string> interpret_curl_output(const process::ToolOutput& output,
                                          std::string_view socket) {
    if (!output.success()) {
        // curl names the socket's engine "localhost port 80" when nothing takes the connection,
        // which says nothing true to the user: where the system has its own words for why, they
        // replace curl's.
        const auto& words = platform::words();
        // Only curl's exit 7 triggers a probe. Every other failure, and a probe with no words,
        // ends in `engine_request_failed` with curl's trimmed error output.
        if (output.code == kCurlCouldNotConnect) {
            if (auto message =
                    unreachable_socket_message(socket, probe_socket(std::string(socket)), words))
                return std::unexpected(CommandError{CommandErrorKind::Io, std::move(*message)});
        }
        return std::unexpected(CommandError{CommandErrorKind::Io,
                                            fmt::format(fmt::runtime(words.engine_request_failed),
                                                        trim_unicode(output.stderr_text))});
    }
    const std::string& text = output.stdout_text;
    const std::size_t last = text.rfind('\n');
    // Without any newline, the output cannot hold the status line that "--write-out" adds.
    if (last == std::string::npos)
        return std::unexpected(CommandError::invalid("Docker returned no HTTP status"));
    const std::string_view status = std::string_view(text).substr(last + 1);
    std::string body = text.substr(0, last);
    if (status == "200" || status == "201" || status == "204") return body;
    // For a non-success status, the engine's JSON `message` is preferred. For example, a 404 with
    // `{"message":"no such image"}` yields exactly that text.
    auto failure = json::read_text<std::string>(body, read_failure);
    if (failure) return std::unexpected(CommandError{CommandErrorKind::Io, std::move(*failure)});
    return std::unexpected(
        CommandError{CommandErrorKind::Io, fmt::format("Docker returned HTTP {}", status)});
}

Result<std::string> docker_api_request(std::string_view socket, std::string_view method,
                                       std::string_view api_path, const CancelFlag& cancel) {
    const std::string curl = platform::system_tool_path(platform::SystemTool::Curl);
    // Failures of the runner itself return unchanged. Its 65-second limit sits above curl's 60 so
    // that curl normally reports its own timeout first.
    const process::ToolOutput output = TRY(process::run_tool_by_name(
        curl, curl_arguments(socket, method, api_path), kRequestTimeoutSeconds, cancel));
    return interpret_curl_output(output, socket);
}

Result<void> docker_delete(std::string_view socket, std::string_view api_path) {
    // No cancel flag is passed, so a DELETE runs to completion or to curl's limits once started.
    TRY(docker_api_request(socket, "DELETE", api_path));
    return {};
}

}  // namespace vantorel::docker
