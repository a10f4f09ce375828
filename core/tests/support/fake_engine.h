#pragma once

// The stand-in Docker engine (tests/fake_engine/fake_docker_engine.cpp) run for one test: it
// serves the fixture's answers on a Unix socket until the object goes away, and logs every
// request it received.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace vantorel::testing {

/// The most bytes a Unix socket address holds, its terminating NUL excluded.
inline constexpr std::size_t kMaxSocketPath = 107;

class FakeEngine {
public:
    /// Starts the fake on `socket` (its folder created) with `fixture`, a JSON text in the
    /// program's fixture format, and waits until it accepts connections.
    FakeEngine(const std::filesystem::path& socket, std::string_view fixture);
    /// Stops it; the socket file is left to the test's folders.
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    /// Every request so far, as "METHOD TARGET", in order.
    [[nodiscard]] std::vector<std::string> requests() const;
    /// True when a request with this method arrived.
    [[nodiscard]] bool received(std::string_view method) const;

private:
    TempDir files_;
    pid_t pid_ = -1;
};

}  // namespace vantorel::testing
