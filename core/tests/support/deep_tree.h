#pragma once

// A chain of folders whose full paths grow past the system's path limit (4,096 bytes), built
// and removed relative to open folders, since no call that takes a whole path reaches its
// lower part.

#include <filesystem>
#include <string>

namespace vantorel::testing {

/// What `make_deep_chain` built.
struct DeepChain {
    /// The chain's top folder (a short path).
    std::filesystem::path top;
    /// Length in bytes of the deepest folder's full path.
    std::size_t deepest_path_bytes = 0;
    /// Files written into the chain (each level has one; some levels a hard link too).
    std::size_t files = 0;
};

/// Builds `top` (created) and `levels` nested folders below it, each named by `name_bytes`
/// bytes. Every level holds a file whose size varies with the level (some above 1,000,000
/// bytes), every fifth level a hard link to the file one level up. Fails the current test on
/// any error.
[[nodiscard]] DeepChain make_deep_chain(const std::filesystem::path& top, int levels,
                                        std::size_t name_bytes);

/// Removes `path` and everything inside it however deep, relative to open folders (for test
/// cleanup; no link is followed). True when it is gone.
bool remove_deep(const std::filesystem::path& path);

}  // namespace vantorel::testing
