#include "platform/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/open_file_limit.h"

namespace vantorel::platform {
namespace {

// Signals the child gets with default handling whatever the application does with them.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGCHLD, SIGALRM,
                                   SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ};

// Everything the child needs, made before the fork: the child itself only makes system calls.
struct ChildPlan {
    const ChildStart* start = nullptr;
    // The write end of the pipe on which the child reports the error number of a failed start.
    int report_fd = -1;
    std::optional<struct rlimit> open_files;
};

[[noreturn]] void fail_in_child(int report_fd, int error) noexcept {
    while (::write(report_fd, &error, sizeof(error)) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Makes `fd` the child's descriptor `target`, kept across exec.
bool place_descriptor(int fd, int target) noexcept {
    if (fd == target) {
        const int flags = ::fcntl(fd, F_GETFD);
        return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
    }
    return ::dup2(fd, target) == target;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void run_child(const ChildPlan& plan) noexcept {
    const ChildStart& start = *plan.start;
    ::setsid();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    for (const int sig : kDefaultSignals) ::sigaction(sig, &default_action, nullptr);

    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || !place_descriptor(null_fd, STDIN_FILENO))
        fail_in_child(plan.report_fd, errno);
    if (start.stdout_fd >= 0 && !place_descriptor(start.stdout_fd, STDOUT_FILENO))
        fail_in_child(plan.report_fd, errno);
    if (start.stderr_fd >= 0 && !place_descriptor(start.stderr_fd, STDERR_FILENO))
        fail_in_child(plan.report_fd, errno);
    if (start.working_dir != nullptr && ::chdir(start.working_dir) != 0)
        fail_in_child(plan.report_fd, errno);
    // Descriptors the application opened without close-on-exec stay out of the child.
    close_descriptors_in_child(plan.report_fd);
    // After the closing, which may need the raised limit to reach every descriptor.
    if (plan.open_files) ::setrlimit(RLIMIT_NOFILE, &*plan.open_files);

    sigset_t empty;
    ::sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(start.executable, start.argv, start.envp);
    fail_in_child(plan.report_fd, errno);
}

// The open-file limit the child gets: the one the application was started with, when it raised
// its own since.
std::optional<struct rlimit> child_open_files() {
    const auto started = started_open_file_limit();
    struct rlimit now {};
    if (!started || ::getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur == *started)
        return std::nullopt;
    now.rlim_cur = *started;
    return now;
}

}  // namespace

std::expected<pid_t, int> start_child(const ChildStart& start) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno);
    // The report must outlive the child's placing of its standard descriptors.
    if (report[1] <= STDERR_FILENO) {
        const int moved = ::fcntl(report[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int error = errno;
        ::close(report[1]);
        if (moved < 0) {
            ::close(report[0]);
            return std::unexpected(error);
        }
        report[1] = moved;
    }
    ChildPlan plan{&start, report[1], child_open_files()};

    // No signal handler of the application may run in the child before it resets them; the
    // calling thread's mask is restored as soon as the child exists.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) run_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(fork_error);
    }

    // The report's write end closes at exec: nothing read means the program runs.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof(error));
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != static_cast<ssize_t>(sizeof(error))) return pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
}

}  // namespace vantorel::platform
