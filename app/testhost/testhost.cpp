// The loopback test host: serves the embedded page and the real command router over HTTP on
// 127.0.0.1, so that browser tests can drive the native side from headless Chromium. Built
// only for tests; not part of the application.
//
//   vantorel_testhost [--port N]
//
// Prints one line on standard output once it listens:
//   {"url":"http://127.0.0.1:PORT","key":"KEY","page":"http://127.0.0.1:PORT/?key=KEY"}
// Open "page" in the browser. HTML answers load /__vantorel/bridge.js, which defines
// window.__VANTOREL__ ({invoke, listen}) with the key taken from the page address.
//
//   POST /__vantorel/invoke   body {"cmd", "args"}; answers {"ok", "value"} when the call settles
//   GET  /__vantorel/events   Server-Sent Events, one message {"event", "payload"} per event
//   POST /__vantorel/menu     body {"id"}; as if the menu item with that id were chosen
//   POST /__vantorel/dialog   body {"paths": [...] or null}; the next "dialog|open" answers
//                             those paths (one, or the list when it asked for several), or null
//                             as if cancelled; without it the dialog always answers null
//
// Every /__vantorel/ request must carry the key (header X-Vantorel-Key, or ?key= for the event
// stream, which cannot send headers), and the posts must carry Origin equal to the host's own
// origin; a request with a wrong or missing key or Origin gets 403 and reaches nothing. The Host
// header must name the host's own address (no other name can reach it).

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/jobs.h"
#include "lib/config.h"
#include "lib/embedded_page.h"
#include "lib/json_read.h"
#include "lib/launch_key.h"
#include "lib/loop_thread.h"
#include "lib/menu.h"
#include "lib/router.h"
#include "lib/wire.h"
#include "scanner/scan_pool.h"
#include "scanner/space_store.h"

namespace vantorel::app::testhost {
namespace {

using nlohmann::json;

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

/// The page as the router sees it here: replies wake the waiting request; events go to every
/// open event stream.
class HttpPort final : public Port {
public:
    void reply(std::uint64_t call_id, Reply reply) override {
        std::lock_guard lock(mutex_);
        replies_[call_id] = std::move(reply);
        settled_.notify_all();
    }
    void emit(std::string_view event, std::string payload_json) override {
        const auto message =
            fmt::format("data: {{\"event\":{},\"payload\":{}}}\n\n", json_string(event),
                        payload_json.empty() ? "null" : payload_json);
        std::lock_guard lock(mutex_);
        std::erase_if(streams_, [&](int fd) {
            if (send_all(fd, message)) return false;
            ::close(fd);
            return true;
        });
    }
    Reply wait(std::uint64_t call_id) {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [&] { return replies_.contains(call_id); });
        auto reply = std::move(replies_[call_id]);
        replies_.erase(call_id);
        return reply;
    }
    /// Sends `opening` and adds the stream in one step: once a client has read the opening,
    /// every later event reaches it.
    void add_stream(int fd, std::string_view opening) {
        std::lock_guard lock(mutex_);
        if (send_all(fd, opening))
            streams_.push_back(fd);
        else
            ::close(fd);
    }

private:
    // Guards the replies not yet collected and the open event streams.
    std::mutex mutex_;
    std::condition_variable settled_;
    std::map<std::uint64_t, Reply> replies_;
    std::vector<int> streams_;
};

/// `text` with every %XX escape decoded and "+" as a blank, as browsers write query values.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// `text` with everything but unreserved characters percent-encoded.
std::string percent_encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

struct Request {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;

    [[nodiscard]] std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    [[nodiscard]] std::string query_value(std::string_view name) const {
        std::string_view rest = query;
        while (!rest.empty()) {
            const auto amp = rest.find('&');
            const auto part = rest.substr(0, amp);
            const auto eq = part.find('=');
            if (eq != std::string_view::npos && part.substr(0, eq) == name)
                return percent_decoded(part.substr(eq + 1));
            if (amp == std::string_view::npos) break;
            rest.remove_prefix(amp + 1);
        }
        return {};
    }
};

std::optional<Request> read_request(int fd) {
    std::string data;
    char buffer[8192];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || data.size() > 64 * 1024) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::string_view head(data.data(), header_end);
    const auto line_end = head.find("\r\n");
    const auto line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
    request.method = std::string(line.substr(0, sp1));
    std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (const auto q = target.find('?'); q != std::string::npos) {
        request.query = target.substr(q + 1);
        target.resize(q);
    }
    request.path = target;
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const auto field = rest.substr(0, end);
        if (const auto colon = field.find(':'); colon != std::string_view::npos) {
            std::string name(field.substr(0, colon));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = field.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers[name] = std::string(value);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    request.body = data.substr(header_end + 4);
    std::size_t length = 0;
    try {
        if (auto cl = request.header("content-length"); !cl.empty()) length = std::stoul(cl);
    } catch (...) {
        return std::nullopt;
    }
    if (length > 16 * 1024 * 1024) return std::nullopt;
    while (request.body.size() < length) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body.resize(length);
    return request;
}

void respond(int fd, int status, std::string_view type, std::string_view body,
             std::optional<std::string> policy = std::nullopt) {
    const char* reason = status == 200   ? "OK"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                                         : "Bad Request";
    auto head = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: close\r\n",
        status, reason, type, body.size());
    if (policy) head += fmt::format("Content-Security-Policy: {}\r\n", *policy);
    head += "\r\n";
    send_all(fd, head);
    send_all(fd, body);
}

constexpr std::string_view kBridgeScript = R"JS((function () {
  "use strict";
  const KEY = new URLSearchParams(location.search).get("key") || "";
  // Taken now, before any script of the page runs, so that nothing can wrap them later.
  const send = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const toText = String;
  const listeners = new Map();
  let nextListener = 1;
  function invoke(name, args) {
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
      if (typeof body !== "string") throw new TypeError("the arguments cannot be written as JSON");
    } catch (error) {
      return Promise.reject(toText(error));
    }
    // The key goes only into objects without a prototype, so that no getter or iterator that
    // a script of the page planted on Object.prototype runs while fetch reads them.
    const headers = { __proto__: null, "Content-Type": "application/json", "X-Vantorel-Key": KEY };
    const request = {
      __proto__: null,
      method: "POST",
      headers: headers,
      body: '{"cmd":' + stringify(toText(name)) + ',"args":' + body + "}",
    };
    return send("/__vantorel/invoke", request).then(function (response) {
      if (!response.ok) throw "test host refused the call (" + response.status + ")";
      return response.json();
    }).then(function (settled) {
      if (settled.ok) return settled.value;
      throw settled.value;
    });
  }
  const events = new EventSource("/__vantorel/events?key=" + encodeURIComponent(KEY));
  events.onmessage = function (message) {
    const data = JSON.parse(message.data);
    const set = listeners.get(data.event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try { handler(data.payload); } catch (error) { console.error(error); }
    }
  };
  function listen(event, handler) {
    const name = String(event);
    return invoke("event|listen", { event: name }).then(function () {
      const id = nextListener++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return function unlisten() {
        const set = listeners.get(name);
        if (set && set.delete(id)) invoke("event|unlisten", { event: name, id: id }).catch(function () {});
      };
    });
  }
  Object.defineProperty(window, "__VANTOREL__", { value: Object.freeze({ invoke: invoke, listen: listen }) });
})();
)JS";

class TestHost {
public:
    TestHost(std::string key, std::uint16_t port) : key_(std::move(key)), port_number_(port) {
        port_ = std::make_shared<HttpPort>();
        auto state = std::make_shared<AppState>();
        state->port = port_;
        state->main_thread = std::make_shared<app::LoopThread>();
        state->jobs = std::make_shared<JobRegistry>();
        state->spaces = std::make_shared<scanner::SpaceStore>();
        state_ = state;
    }

    int listen_and_serve() {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server < 0) return fail("socket");
        int on = 1;
        ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_number_);
        // Loopback only: nothing outside this machine can reach the host.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return fail("bind");
        if (::listen(server, 64) != 0) return fail("listen");
        socklen_t length = sizeof address;
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
        port_number_ = ntohs(address.sin_port);
        origin_ = fmt::format("http://127.0.0.1:{}", port_number_);
        host_ = fmt::format("127.0.0.1:{}", port_number_);
        std::printf("%s\n", compact_json(json{{"url", origin_},
                                              {"key", key_},
                                              {"page", origin_ + "/?key=" + percent_encoded(key_)}})
                                .c_str());
        std::fflush(stdout);
        while (true) {
            const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (accept_error_is_fatal(errno)) return fail("accept");
                // Out of descriptors or memory for now, or a connection that went away before
                // it was taken: wait a little for open requests to finish, then go on.
                if (errno != EINTR && errno != ECONNABORTED)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            try {
                std::thread([this, client] { handle(client); }).detach();
            } catch (...) {
                // No thread to serve it now: the client sees the connection close.
                ::close(client);
            }
        }
    }

private:
    /// Errors after which the listening socket cannot serve again; any other failure of
    /// accept is a lack of resources or a connection that went away, and passes.
    static bool accept_error_is_fatal(int error) {
        return error == EBADF || error == EFAULT || error == EINVAL || error == ENOTSOCK ||
               error == EOPNOTSUPP;
    }

    static int fail(const char* what) {
        std::fprintf(stderr, "vantorel_testhost: %s: %s\n", what, std::strerror(errno));
        return 1;
    }

    void handle(int fd) {
        // Runs on a thread of its own: nothing thrown (bad_alloc included) may end the host.
        try {
            handle_unchecked(fd);
        } catch (...) {
            ::close(fd);
        }
    }

    void handle_unchecked(int fd) {
        auto request = read_request(fd);
        if (!request) {
            respond(fd, 400, "text/plain", "bad request");
            ::close(fd);
            return;
        }
        if (request->header("host") != host_) {
            respond(fd, 403, "text/plain", "wrong host");
        } else if (request->path.starts_with("/__vantorel/")) {
            if (handle_channel(fd, *request)) return;  // the event stream keeps its socket
        } else if (request->method == "GET") {
            serve_page(fd, *request);
        } else {
            respond(fd, 404, "text/plain", "not found");
        }
        ::close(fd);
    }

    void serve_page(int fd, const Request& request) {
        auto answer = answer_page_request(embedded_page(), request.path);
        if (!answer) return respond(fd, 404, "text/plain", answer.error());
        if (answer->content_type == "text/html") {
            // The host's bridge loads before any script of the page.
            if (const auto head = answer->body.find("<head>"); head != std::string::npos)
                answer->body.insert(head + 6, "<script src=\"/__vantorel/bridge.js\"></script>");
        }
        respond(fd, 200, answer->content_type, answer->body, answer->policy);
    }

    /// True when the socket was kept (event stream).
    bool handle_channel(int fd, const Request& request) {
        if (request.path == "/__vantorel/bridge.js" && request.method == "GET") {
            respond(fd, 200, "text/javascript", kBridgeScript);
            return false;
        }
        const bool is_post = request.method == "POST";
        const auto key = is_post ? request.header("x-vantorel-key") : request.query_value("key");
        const auto origin = request.header("origin");
        // Posts always carry the browser's Origin; the stream may omit it (same-origin GET) but
        // must not carry another.
        const bool origin_ok = is_post ? origin == origin_ : (origin.empty() || origin == origin_);
        if (!origin_ok || !launch_key_matches(key_, key)) {
            respond(fd, 403, "text/plain", "forbidden");
            return false;
        }
        if (request.path == "/__vantorel/events" && request.method == "GET") {
            port_->add_stream(
                fd,
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                "Connection: keep-alive\r\n\r\n: open\n\n");
            return true;
        }
        if (!is_post) {
            respond(fd, 404, "text/plain", "not found");
            return false;
        }
        if (request.path == "/__vantorel/menu") {
            const auto body = parse_checked(request.body).value;
            if (!body.is_object() || !body.contains("id") || !body["id"].is_string())
                return respond(fd, 400, "text/plain", "bad request"), false;
            on_menu_event(*port_, body["id"].get<std::string>());
            respond(fd, 200, "application/json", "null");
            return false;
        }
        // The folder-dialog seam answers before any command parsing.
        if (request.path == "/__vantorel/dialog") {
            const auto parsed = parse_args(request.body);
            if (parsed->refused) return respond(fd, 400, "text/plain", "bad request"), false;
            return set_dialog_answer(fd, parsed->object), false;
        }
        // The body is parsed once, as the window's shell parses its messages: repeated member
        // names and the nesting bound are seen by the argument decoder.
        auto message = parse_call_message(request.body);
        if (request.path != "/__vantorel/invoke" || !message || !message->cmd)
            return respond(fd, 400, "text/plain", "bad request"), false;
        const auto reply = invoke(*message->cmd, std::move(message->args));
        respond(fd, 200, "application/json",
                fmt::format("{{\"ok\":{},\"value\":{}}}", reply.ok ? "true" : "false",
                            reply.json.empty() ? "null" : reply.json));
        return false;
    }

    Reply invoke(const std::string& name, std::shared_ptr<const ParsedArgs> args) {
        if (is_shell_command(name)) {
            const auto* grant = find_permission(name, kMainWindow.label);
            if (!grant) return {false, json_string(acl_refusal_text(name))};
            if (auto refused = Args(name, args).refusal())
                return {false, json_string(refused->text)};
            if (name == "dialog|open") return take_dialog_answer(args->object);
            // Listening is kept by the page's script; the window commands have no window here.
            return {true, "null"};
        }
        const std::uint64_t id = next_id_.fetch_add(1) + 1;
        Call call{id, name, std::move(args)};
        if (!invoke_handler(state_, std::move(call)))
            return {false, json_string(command_not_found_text(name))};
        return port_->wait(id);
    }

    // ---- The folder-dialog seam: the host has no native file dialog; a test sets the answer
    // of the next "dialog|open" (after the same key and Origin checks as every post).

    void set_dialog_answer(int fd, const json& body) {
        const auto paths = body.is_object() ? body.find("paths") : body.end();
        const bool valid =
            paths != body.end() &&
            (paths->is_null() ||
             (paths->is_array() && std::all_of(paths->begin(), paths->end(),
                                               [](const json& p) { return p.is_string(); })));
        if (!valid) return respond(fd, 400, "text/plain", "bad request");
        {
            std::lock_guard lock(dialog_mutex_);
            next_dialog_ = *paths;
        }
        respond(fd, 200, "application/json", "null");
    }

    Reply take_dialog_answer(const json& args) {
        json paths = nullptr;
        {
            std::lock_guard lock(dialog_mutex_);
            if (next_dialog_) paths = std::exchange(*next_dialog_, nullptr);
            next_dialog_.reset();
        }
        const auto flag = args.is_object() ? args.find("multiple") : args.end();
        const bool multiple = flag != args.end() && flag->is_boolean() && flag->get<bool>();
        if (paths.is_null() || paths.empty()) return {true, "null"};
        return {true, compact_json(multiple ? paths : paths.front())};
    }

    // Guards the answer the next "dialog|open" gives.
    std::mutex dialog_mutex_;
    std::optional<json> next_dialog_;

    std::string key_;
    std::uint16_t port_number_;
    std::string origin_;
    std::string host_;
    std::shared_ptr<HttpPort> port_;
    std::shared_ptr<const AppState> state_;
    std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace
}  // namespace vantorel::app::testhost

int main(int argc, char** argv) {
    // As the application: the pools' threads get their stack size before any of them starts.
    vantorel::scanner::set_pool_thread_stacks();
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: vantorel_testhost [--port N]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    auto key = vantorel::app::make_launch_key();
    if (!key) {
        std::fprintf(stderr, "vantorel_testhost: %s\n", key.error().c_str());
        return 101;
    }
    vantorel::app::testhost::TestHost host(std::move(*key), port);
    return host.listen_and_serve();
}
