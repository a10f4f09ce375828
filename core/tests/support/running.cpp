/*
 * Test helpers that put copies of sleep at chosen paths and keep one running as a child process.
 * copy_sleep_to makes the executable, and link_bundle_with_program puts it in a bundle reached
 * through a directory symlink. RunningProgram forks and execs a given path, asks /proc which
 * executable the child runs, and kills and reaps it when destroyed.
 */
#include "support/running.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <system_error>

namespace vantorel::testing {

void copy_sleep_to(const std::string& program) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(program).parent_path());
    // copy_file with default options throws if program already exists, so each call needs a fresh
    // path.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
}

std::string link_bundle_with_program(const std::string& target, const std::string& link,
                                     const std::string& name) {
    namespace fs = std::filesystem;
    const std::string program = target + "/Contents/MacOS/" + name;
    copy_sleep_to(program);
    fs::create_directories(fs::path(link).parent_path());
    fs::create_directory_symlink(target, link);
    return program;
}

RunningProgram::RunningProgram(const std::string& program) {
    // The child replaces itself with the program and the argument 60. If exec fails it leaves with
    // status 127 through _exit, skipping inherited exit handlers and stream flushes. A failed fork
    // leaves pid_ negative, which the destructor skips.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

// Right after the fork the child may still be this test binary, so callers poll until the exec has
// happened; a missing /proc entry gives an empty path and false.
bool RunningProgram::runs(const std::string& program) const {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) ==
           std::filesystem::path(program);
}

RunningProgram::~RunningProgram() {
    // The kill comes before the wait, so reaping never sits through the 60-second sleep.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace vantorel::testing
