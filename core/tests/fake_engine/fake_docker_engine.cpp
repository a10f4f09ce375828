// A stand-in Docker engine for tests: serves the Engine API on a Unix socket from a fixture
// and logs every request, so the real curl can be pointed at it.
//
//   fake_docker_engine --socket PATH --fixture FILE --log FILE
//
// The fixture is a JSON object:
//   {"state": "start",                       the state it starts in (default "start")
//    "routes": [                              tried in order; the first match answers
//      {"method": "GET", "path": "/info",     the request line's method and target, exactly
//       "state": "start",                     only in this state (absent: in every state)
//       "status": 200,                        the HTTP status (default 200)
//       "body": {...}  or  "text": "...",     a JSON value written compactly, or raw text
//       "then": "deleted",                    the state after answering
//       "delayMs": 500,                       wait before answering
//       "hangup": true}]}                     close the connection without answering
// An unmatched request gets 404 {"message":"page not found"}. Each request is appended to the
// log as "METHOD TARGET" and one line end, before it is answered; the log file is created once
// the socket accepts connections.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Json = nlohmann::json;

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

void write_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(fd, text.data() + sent, text.size() - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// The request line of one request ("" when the peer closed early).
std::string read_request_line(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return "";
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head.substr(0, head.find("\r\n"));
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path, fixture_path, log_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--socket") socket_path = argv[i + 1];
        if (flag == "--fixture") fixture_path = argv[i + 1];
        if (flag == "--log") log_path = argv[i + 1];
    }
    if (socket_path.empty() || fixture_path.empty() || log_path.empty()) {
        std::cerr << "usage: fake_docker_engine --socket PATH --fixture FILE --log FILE\n";
        return 2;
    }
    std::ifstream fixture_file(fixture_path);
    const Json fixture = Json::parse(fixture_file);
    std::string state = fixture.value("state", "start");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) {
        std::cerr << "socket path too long: " << socket_path << "\n";
        return 2;
    }
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::unlink(socket_path.c_str());
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::perror("fake_docker_engine: bind");
        return 1;
    }
    { std::ofstream(log_path, std::ios::trunc); }

    while (true) {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) continue;
        const std::string line = read_request_line(peer);
        std::istringstream words(line);
        std::string method, target;
        words >> method >> target;
        {
            std::ofstream log(log_path, std::ios::app);
            log << method << ' ' << target << '\n';
        }
        std::optional<Json> route;
        for (const Json& candidate : fixture.value("routes", Json::array())) {
            if (candidate.value("method", "") != method || candidate.value("path", "") != target)
                continue;
            if (candidate.contains("state") && candidate["state"] != state) continue;
            route = candidate;
            break;
        }
        if (!route) {
            write_all(peer,
                      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
                      "Content-Length: 29\r\nConnection: close\r\n\r\n"
                      "{\"message\":\"page not found\"}\n");
            ::close(peer);
            continue;
        }
        if (route->contains("then")) state = (*route)["then"].get<std::string>();
        if (route->contains("delayMs"))
            std::this_thread::sleep_for(std::chrono::milliseconds((*route)["delayMs"].get<int>()));
        if (route->value("hangup", false)) {
            ::close(peer);
            continue;
        }
        const int status = route->value("status", 200);
        std::string body;
        if (route->contains("text"))
            body = (*route)["text"].get<std::string>();
        else if (route->contains("body"))
            body = (*route)["body"].dump();
        std::string response =
            "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        write_all(peer, response);
        ::close(peer);
    }
}
