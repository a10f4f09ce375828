/*
 * Test helpers that measure files and the process, and record what the code under test reports.
 * Sizes come from lstat's block count or from a du run through the shell. RecordingSink keeps
 * every update under its mutex, and its readers take that same mutex. stuck_on_pipes runs a body
 * on its own thread and, once a minute has passed, keeps opening the given pipes until the body
 * returns.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace vantorel::testing {

std::uint64_t allocated_bytes(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    // st_blocks counts 512-byte units whatever the file system's block size, so a 4096-byte file
    // on a 4K-block file system gives 8 × 512 = 4096.
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::uint64_t du_bytes(const std::filesystem::path& path) {
    // Single-quoted for the shell, with every quote inside closed, escaped and reopened.
    std::string quoted = "'";
    // The path it's becomes 'it'\''s', which the shell reads back as the single word it's.
    for (const char c : path.native()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    FILE* pipe = ::popen(("du -sxB1 " + quoted + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return 0;
    unsigned long long bytes = 0;
    // du prints the byte count first, then a tab and the path, so only the leading number is read;
    // a failed read gives 0.
    if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
    ::pclose(pipe);
    return bytes;
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.native().find("io_uring") != std::string::npos) continue;
        ++count;
    }
    return count;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void RecordingSink::report(ProgressUpdate update) {
    std::lock_guard guard(lock);
    // The callback runs while the mutex is held and before the update is stored, so it must not
    // call count, phases or phase_order, which take the same non-recursive mutex.
    if (on_report) on_report(update);
    updates.push_back(std::move(update));
}

std::size_t RecordingSink::count() {
    std::lock_guard guard(lock);
    return updates.size();
}

std::vector<std::string> RecordingSink::phases() {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& u : updates) out.push_back(u.phase);
    return out;
}

bool stuck_on_pipes(const std::vector<std::filesystem::path>& pipes,
                    const std::function<void()>& body) {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread runner([&] {
        body();
        const std::lock_guard<std::mutex> hold(lock);
        done = true;
        changed.notify_all();
    });
    bool stuck = false;
    {
        std::unique_lock<std::mutex> hold(lock);
        // Only a body waiting on a pipe takes this long; the bound just keeps the test finite.
        stuck = !changed.wait_for(hold, std::chrono::seconds(60), [&] { return done; });
        while (!done) {
            // The mutex is released while the pipes are opened so the runner can set done. A
            // non-blocking open for writing succeeds only when the pipe has a reader, and it lets
            // a reader blocked in open go; closing it gives a blocked read end of file.
            hold.unlock();
            for (const auto& pipe : pipes) {
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
            hold.lock();
            changed.wait_for(hold, std::chrono::milliseconds(50), [&] { return done; });
        }
    }
    // The runner refers to these locals by reference, so it must be joined before they go out of
    // scope.
    runner.join();
    return stuck;
}

std::vector<std::string> RecordingSink::phase_order() {
    std::vector<std::string> out = phases();
    // unique drops only repeats that come in a row: {"scan", "scan", "copy", "scan"} becomes
    // {"scan", "copy", "scan"}.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace vantorel::testing
