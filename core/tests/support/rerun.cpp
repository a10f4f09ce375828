/*
 * Starts copies of the running test binary as child processes, with a gtest filter and extra
 * environment variables. rerun_self can put a wrapper command in front, marks the child with
 * VANTOREL_TEST_CHILD=1 and waits through spawn_capture. spawn_capture joins the child's standard
 * output and error on one pipe and reads all of it before reaping the child. start_self builds the
 * same arguments and environment but discards the output and returns at once. in_private_mounts
 * tries its wrapper once before offering it.
 */
#include "support/rerun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace vantorel::testing {
namespace {

// Resolves this binary through the Linux /proc link; on failure the error is swallowed and an
// empty path comes back.
std::string self_path() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// The current environment with `env` set on top, as "KEY=value" texts.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& env) {
    // A map lets a key from env replace an inherited one instead of appearing twice, and the
    // result comes out sorted by key. Inherited entries without '=' are dropped.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : env) merged[key] = value;
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : merged) env_strings.push_back(key + "=" + value);
    return env_strings;
}

ChildRun spawn_capture(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env) {
    // envp and argp point into env_strings and args, so those vectors must stay alive and
    // unchanged until posix_spawn returns.
    std::vector<std::string> env_strings = merged_environment(env);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // Copied because posix_spawn takes non-const char pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    ChildRun run;
    int pipe_fds[2];
    // Without a pipe the run comes back untouched: status -1 and no output.
    if (::pipe(pipe_fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    ::posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    // argp[0] is taken as a path with no PATH search, so the first word of argv must be a full
    // path, as the wrapper paths and self_path are.
    const int started = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (started != 0) {
        ::close(pipe_fds[0]);
        // A failed start reports status -1, with this text as the output.
        run.output = "could not start " + args[0];
        return run;
    }
    // End of file arrives only because the parent closed its write end above. Output is drained
    // before waitpid, so a child that fills the pipe is never left blocked while the parent waits
    // for it.
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal also reports -1, the same as one that never started.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

// Only the exact value "1" counts; an empty or any other value means this is not a child.
bool in_child_run() {
    const char* value = std::getenv("VANTOREL_TEST_CHILD");
    return value != nullptr && std::string_view(value) == "1";
}

// When prefix is given, the wrapper runs first and gets the test binary and the filter as its last
// arguments.
ChildRun rerun_self(const std::vector<std::string>& prefix, std::string_view filter,
                    const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = prefix;
    argv.push_back(self_path());
    argv.push_back("--gtest_filter=" + std::string(filter));
    // The caller's env is copied so the marker is added without changing it, and it is set last so
    // it overrides any VANTOREL_TEST_CHILD passed in.
    auto with_marker = env;
    with_marker["VANTOREL_TEST_CHILD"] = "1";
    return spawn_capture(argv, with_marker);
}

pid_t start_self(std::string_view filter, const std::map<std::string, std::string>& env) {
    auto with_marker = env;
    with_marker["VANTOREL_TEST_CHILD"] = "1";
    std::vector<std::string> env_strings = merged_environment(with_marker);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{self_path(), "--gtest_filter=" + std::string(filter)};
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);
    // Output goes to /dev/null rather than a pipe, since nothing reads it here.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

std::vector<std::string> as_nobody() {
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

std::vector<std::string> in_private_mounts() {
    const std::vector<std::string> wrapper{"/usr/bin/unshare", "-m", "--propagation", "private"};
    auto probe = wrapper;
    probe.push_back("/bin/true");
    // Running /bin/true under the wrapper catches a system where unshare is present but exits
    // nonzero, so callers get an empty wrapper instead of failing children.
    if (spawn_capture(probe, {}).status != 0) return {};
    return wrapper;
}

}  // namespace vantorel::testing
