#pragma once

#include <sys/types.h>

#include <string>

namespace vantorel::testing {

/// Copies /bin/sleep to `program` (its folders made as needed), executable: a real program
/// that runs from a place of the test's choosing.
void copy_sleep_to(const std::string& program);

/// Puts a copy of sleep in the bundle `target` as Contents/MacOS/`name` and a link to the
/// bundle at `link` (its folders made as needed): an entry that only leads to a bundle
/// elsewhere. The program's path.
std::string link_bundle_with_program(const std::string& target, const std::string& link,
                                     const std::string& name);

/// Runs `program 60` (a copy of sleep, say) as a child for as long as this lives; killed and
/// reaped when it goes.
class RunningProgram {
public:
    explicit RunningProgram(const std::string& program);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    /// True once the child runs `program` (the system's own path of its executable).
    [[nodiscard]] bool runs(const std::string& program) const;

private:
    pid_t pid_ = -1;
};

}  // namespace vantorel::testing
