/*
 * Runs the fake container engine program as a child process for a test and reads back the requests
 * it logged. The constructor spawns it with a socket, a fixture file and a log path among the
 * helper's own files. It then waits until the log appears or the child exits. The destructor sends
 * SIGTERM and reaps the child. requests and received read the log again on every call.
 */
#include "support/fake_engine.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/wait.h"

extern char** environ;

namespace vantorel::testing {

FakeEngine::FakeEngine(const std::filesystem::path& socket, std::string_view fixture) {
    // A Unix socket address holds only a short path, so a longer one is refused before anything
    // starts.
    if (socket.string().size() > kMaxSocketPath)
        throw std::runtime_error("socket path longer than a Unix address holds: " +
                                 socket.string());
    std::filesystem::create_directories(socket.parent_path());
    const std::string fixture_path = files_.write("fixture.json", fixture).string();
    const std::string log_path = (files_ / "requests.log").string();
    const std::string program = VANTOREL_FAKE_DOCKER_ENGINE;
    const std::string socket_text = socket.string();
    std::vector<char*> argv = {
        const_cast<char*>(program.c_str()),      const_cast<char*>("--socket"),
        const_cast<char*>(socket_text.c_str()),  const_cast<char*>("--fixture"),
        const_cast<char*>(fixture_path.c_str()), const_cast<char*>("--log"),
        const_cast<char*>(log_path.c_str()),     nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + program);
    // The log file appears once the socket listens.
    bool stopped = false;
    const bool listening = wait_until([&] {
        if (std::filesystem::exists(log_path)) return true;
        int status = 0;
        // WNOHANG checks without blocking; a child reaped here is why pid_ is cleared below, so
        // the destructor does not signal it.
        stopped = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return stopped;
    });
    if (stopped) {
        pid_ = -1;
        throw std::runtime_error("the fake engine stopped at start on " + socket_text);
    }
    if (!listening) throw std::runtime_error("the fake engine did not start on " + socket_text);
}

FakeEngine::~FakeEngine() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::vector<std::string> FakeEngine::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(files_ / "requests.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Only lines that begin with the method and then a space count, so GET does not match a line
// starting GETX.
bool FakeEngine::received(std::string_view method) const {
    for (const std::string& line : requests())
        if (line.starts_with(std::string(method) + " ")) return true;
    return false;
}

}  // namespace vantorel::testing
