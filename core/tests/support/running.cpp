#include "support/running.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace vantorel::testing {

RunningProgram::RunningProgram(const std::string& program) {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace vantorel::testing
