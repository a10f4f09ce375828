#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::testing {

/// A fresh folder under TMPDIR (or /tmp), removed with everything inside it when the object
/// goes out of scope. Paths are returned resolved, so they compare equal to what the engine
/// reports after resolving symbolic links.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string str() const { return path_.string(); }
    /// `path() / relative`.
    [[nodiscard]] std::filesystem::path operator/(std::string_view relative) const {
        return path_ / relative;
    }

    /// Writes `bytes` to `relative`, creating parent folders.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;
    /// Creates `relative` and its parents as folders.
    std::filesystem::path mkdir(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace vantorel::testing
