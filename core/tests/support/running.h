#pragma once

#include <sys/types.h>

#include <string>

namespace vantorel::testing {

/// Runs `program 60` (a copy of sleep, say) as a child for as long as this lives; killed and
/// reaped when it goes.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& program);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace vantorel::testing
