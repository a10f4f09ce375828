// The browsers scan against a real Chromium: Debian's chromium, run headless with the home and
// the XDG folders in a fixture and its user data folder at its Linux location, loads cacheable
// pages from a loopback server and quits; the scan then finds its page cache, measured as du
// measures it. No test ever quits a real browser: the quit tests use fixture programs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "browsers/scan.h"
#include "process/runner.h"
#include "support/isolated_env.h"
#include "support/wait.h"

// The spawned Chromium gets this process's environment, which is how the XDG folders the test sets
// reach it.
extern char** environ;

namespace vantorel::browsers {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;

constexpr const char* kChromium = "/usr/bin/chromium";

// Answers every request on a loopback port with a page that may be cached for an hour.
class CacheablePages {
public:
    // Binding to port 0 on loopback lets the kernel choose a free port, which getsockname reads
    // back. If any step fails, port_ stays 0 and no serving thread starts.
    CacheablePages() {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 16) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before shutdown so that the serving thread, woken from accept with an error,
    // sees it and returns instead of waiting again.
    ~CacheablePages() {
        stop_ = true;
        ::shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }
    CacheablePages(const CacheablePages&) = delete;
    CacheablePages& operator=(const CacheablePages&) = delete;

    [[nodiscard]] std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

private:
    // Each connection serves one request, judged from the first recv alone. The page paths get a
    // small HTML page that loads a script and an image, and every other path gets 120,000 bytes.
    // Every reply is marked cacheable for an hour, and the connection is closed when connection
    // leaves the scope.
    void serve() {
        while (!stop_) {
            const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stop_) return;
                continue;
            }
            UniqueFd connection(client);
            char request[4096];
            const ssize_t got = ::recv(connection.get(), request, sizeof request, 0);
            if (got <= 0) continue;
            const std::string_view head(request, static_cast<std::size_t>(got));
            const bool page = head.starts_with("GET / ") || head.starts_with("GET /index");
            const std::string body =
                page ? "<html><body><script src=\"/a.js\"></script><img src=\"/b.png\">"
                       "<p>cached</p></body></html>"
                     : std::string(120'000, 'x');
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: " +
                std::string(page ? "text/html" : "application/octet-stream") +
                "\r\nCache-Control: public, max-age=3600\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            std::size_t sent = 0;
            // send may write only part of the reply, so the loop resumes at the offset sent so
            // far. MSG_NOSIGNAL keeps a client that hung up from raising SIGPIPE in the test
            // process.
            while (sent < reply.size()) {
                const ssize_t n = ::send(connection.get(), reply.data() + sent, reply.size() - sent,
                                         MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    UniqueFd listener_;
    std::uint16_t port_ = 0;
    // Atomic because the destructor writes it on the test thread while serve reads it on its own
    // thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Runs Chromium headless on `url` until it quits by itself; the watchdog only stops a hung one.
bool load_page(const std::string& user_data, const std::string& url) {
    // --dump-dom makes headless Chromium load the page, print its DOM and exit. The output goes to
    // /dev/null, and the user data folder is passed explicitly as the place where Chromium keeps
    // its profiles on Linux.
    std::vector<std::string> args{kChromium,        "--headless=new",
                                  "--no-sandbox",   "--disable-gpu",
                                  "--no-first-run", "--user-data-dir=" + user_data,
                                  "--dump-dom",     url};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, kChromium, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs. If wait_until gives up first, the
    // child is killed and reaped before failure is reported, so no zombie is left.
    if (!testing::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) != 0; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(BrowsersRealChromium, PageCacheOfTheDefaultProfile) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
    IsolatedEnv env;
    const std::string config = env.dir().str() + "/xdg/config";
    const std::string cache = env.dir().str() + "/xdg/cache";
    fs::create_directories(config);
    fs::create_directories(cache);
    env.set("XDG_CONFIG_HOME", config);
    env.set("XDG_CACHE_HOME", cache);
    env.set("XDG_DATA_HOME", env.dir().str() + "/xdg/data");
    CacheablePages pages;
    // Both runs share one user data folder under XDG_CONFIG_HOME, the place the scan looks for
    // chromium on the XDG layout, and both pages pull in the same script and image.
    ASSERT_TRUE(load_page(config + "/chromium", pages.url("/index.html")));
    ASSERT_TRUE(load_page(config + "/chromium", pages.url("/index2.html")));

    const auto result = browsers_scan_job(ProgressHandle::silent());
    ASSERT_TRUE(result);
    const auto browser =
        std::find_if(result->browsers.begin(), result->browsers.end(),
                     [](const BrowserResult& each) { return each.def->id == "chromium"; });
    ASSERT_NE(browser, result->browsers.end());
    EXPECT_FALSE(browser->is_running);
    EXPECT_TRUE(browser->readable);
    ASSERT_FALSE(browser->profiles.empty());
    // Named as Chromium's own Local State names it.
    EXPECT_EQ(browser->profiles[0].id, "Default");
    EXPECT_FALSE(browser->profiles[0].name.empty());
    const auto page = std::find_if(
        browser->targets.begin(), browser->targets.end(),
        [](const BrowserTarget& each) { return each.id == "chromium/Default/page-cache"; });
    ASSERT_NE(page, browser->targets.end());
    EXPECT_GT(page->bytes, 0u);
    ASSERT_FALSE(page->paths.empty());
    // The page cache is found under XDG_CACHE_HOME, not beside the profile in the config folder.
    EXPECT_EQ(page->paths[0].path, cache + "/chromium/Default/Cache");
    for (const MeasuredPath& path : page->paths) {
        // du -s sums the whole tree, -x keeps it on one file system and -B1 counts in bytes.
        // stoull reads the leading number and stops at the tab before the path, so the scan's
        // bytes for each path must equal what du reports.
        const auto du = process::run_tool("/usr/bin/du", {"-sxB1", path.path}, 30, std::nullopt);
        ASSERT_TRUE(du);
        EXPECT_EQ(std::stoull(du->stdout_text), path.bytes) << path.path;
    }
}

}  // namespace
}  // namespace vantorel::browsers
