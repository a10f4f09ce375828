#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/fd.h"
#include "platform/processes.h"
#include "platform/resolve.h"

namespace vantorel::platform {

const QuitMethod kQuitMethod = QuitMethod::Terminate;
namespace {

std::optional<pid_t> parse_pid(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

// The parent's pid from /proc/<pid>/stat: the fourth field, after the command in parentheses
// (which may itself hold blanks and parentheses, so the last ")" ends it).
pid_t parent_of_stat(std::string_view stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 > stat.size()) return 0;
    std::string_view rest = stat.substr(close + 2);  // "S ppid ..."
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return 0;
    rest = rest.substr(blank + 1);
    const std::size_t end = rest.find(' ');
    return parse_pid(rest.substr(0, end)).value_or(0);
}

std::string read_small(int dir_fd, const char* name) {
    std::string text;
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    UniqueFd file(fd);
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > 64 * 1024) break;
    }
    return text;
}

}  // namespace

// /proc names each process's program in full ("exe"); `ps -o comm=` would give its first 15
// bytes only.
std::optional<std::vector<ProcessEntry>> list_processes() {
    std::vector<ProcessEntry> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return processes;
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = parse_pid(entry->d_name);
        if (!pid) continue;
        const int fd = ::openat(::dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        UniqueFd dir(fd);
        struct stat status {};
        if (::fstat(dir.get(), &status) != 0) continue;
        ProcessEntry process;
        process.pid = *pid;
        process.uid = status.st_uid;
        process.parent = parent_of_stat(read_small(dir.get(), "stat"));
        char target[4096];
        const ssize_t length = ::readlinkat(dir.get(), "exe", target, sizeof target);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof target) {
            process.executable.assign(target, static_cast<std::size_t>(length));
            // A program replaced or removed while it runs is shown with this ending.
            constexpr std::string_view kDeleted = " (deleted)";
            if (process.executable.ends_with(kDeleted))
                process.executable.resize(process.executable.size() - kDeleted.size());
        }
        processes.push_back(std::move(process));
    }
    ::closedir(proc);
    return processes;
}

std::string listed_program_path(std::string_view path) {
    std::string given(path);
    while (given.size() > 1 && given.ends_with('/')) given.pop_back();
    // Only the folders above are resolved: a link at the place itself (an Applications entry
    // pointing at a bundle elsewhere) is not the place its target's programs run from, and
    // quitting them for it would end a program the user did not choose.
    if (auto resolved = resolve_parent(given)) return std::move(*resolved);
    return given;
}

std::string running_program_path(std::string_view path) {
    // /proc names the real file whichever name started it: a program run through a link at
    // the place itself shows its target's path.
    if (auto resolved = resolve_links(path)) return std::move(*resolved);
    return listed_program_path(path);
}

std::optional<int> send_terminate(pid_t pid) {
    if (::kill(pid, SIGTERM) == 0) return std::nullopt;
    return errno;
}

}  // namespace vantorel::platform
