#pragma once

// A machine of the test's own for the administrator removal: the stand-in launcher runs the
// removal program built with the application. Header-only: only the engine's test program
// knows where that program was built (VANTOREL_ADMIN_REMOVE_BUILT).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/isolated_env.h"

namespace vantorel::testing {

struct AdminFixture {
    IsolatedEnv env;
    AdminFixture() {
        env.dir().mkdir("sandbox");
        env.dir().mkdir("stand-ins");
        // The stand-in launcher runs the removal program built with the application.
        env.set("VANTOREL_TOOL_ADMIN_REMOVE", VANTOREL_ADMIN_REMOVE_BUILT);
    }
    /// Writes `script` as the launcher (pkexec) and points the fixed-program seam at it.
    void standin(std::string_view script) {
        const auto path = env.dir() / "stand-ins/pkexec";
        write_executable(path, script);
        env.set("VANTOREL_TOOL_PKEXEC", path.string());
    }
    /// The home Trash of the fixture.
    [[nodiscard]] std::filesystem::path trash() const { return env.home() + "/.local/share/Trash"; }
};

/// The identity of `folder` as the removal program's arguments write it ("DEVICE:INODE").
inline std::string folder_id(const std::filesystem::path& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

/// The identity of the entry at `path` itself, a final link not followed, as the removal
/// program's arguments write it.
inline std::string entry_id(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

}  // namespace vantorel::testing
