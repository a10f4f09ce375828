#pragma once

// Runs part of this test program again in another setting: as an unprivileged user (CI runs
// as root, so refused access is only seen after dropping privileges), in a private mount
// namespace (to mount a tmpfs without touching the machine) or in a new process (to see what
// it does first). The child runs one test filter with VANTOREL_TEST_CHILD=1 set; tests meant
// only for the child skip without it. Their suites are named `<Unit>AsUser`,
// `<Unit>InMountNamespace` or `<Unit>InFreshProcess`: test discovery leaves those out, so only
// their parent runs them.

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::testing {

struct ChildRun {
    /// Exit status of the child, or -1 when it could not be started or ended by a signal.
    int status = -1;
    /// Standard output and standard error together.
    std::string output;
    [[nodiscard]] bool skipped() const { return output.find("[  SKIPPED ]") != std::string::npos; }
};

/// True inside a child started by `rerun_self`.
[[nodiscard]] bool in_child_run();

/// Runs `prefix` (a wrapper program and its arguments, may be empty) followed by this test
/// program with `--gtest_filter=filter`, with `env` set on top of the current environment.
[[nodiscard]] ChildRun rerun_self(const std::vector<std::string>& prefix, std::string_view filter,
                                  const std::map<std::string, std::string>& env);

/// Starts this test program with `--gtest_filter=filter` and `env` set on top of the current
/// environment, as `rerun_self` does, without waiting for it: its output goes nowhere. Gives
/// its process id (the caller reaps it), or -1 when it could not be started.
[[nodiscard]] pid_t start_self(std::string_view filter,
                               const std::map<std::string, std::string>& env);

/// The wrapper that drops to uid/gid 65534 with no supplementary groups.
[[nodiscard]] std::vector<std::string> as_nobody();
/// The wrapper that runs in a private mount namespace; empty when unshare cannot be used.
[[nodiscard]] std::vector<std::string> in_private_mounts();

}  // namespace vantorel::testing
