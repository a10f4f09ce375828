#pragma once

// A bare chain of folders far deeper than any call that takes a whole path reaches (100,000
// levels make a path of 200,000 bytes), built relative to open folders, with one file at the
// bottom.

#include <cstddef>
#include <filesystem>

namespace vantorel::testing {

/// Folders in the deep chains of the removal tests: every walk must go this deep.
inline constexpr int kDeepChainLevels = 100'000;

/// Creates the folder `top` and `levels` folders "d" nested below it, the deepest holding a file
/// "f" of `file_bytes` bytes. Fails the current test on any error.
void make_bare_chain(const std::filesystem::path& top, int levels, std::size_t file_bytes = 5000);

/// Removes `path` with everything inside it however deep (`rm -rf`, for test cleanup). True when
/// it is gone.
bool remove_chain(const std::filesystem::path& path);

}  // namespace vantorel::testing
