#pragma once

// The locations this system protects beside the guard's shared tables (fsutil/guard.h), in the
// same form. Each platform has its own file (protected_<system>.cpp), chosen by the build: on
// Linux the rows protect the system's own locations; elsewhere they are empty.

#include <array>
#include <span>
#include <string_view>

namespace vantorel::platform {

/// One set of rows, each read by the guard exactly like the shared table of the same name:
/// paths matched exactly, subtrees, folders whose direct children are protected, names in the
/// home folder and subtrees of the home folder ("~" stands for the home folder).
struct ProtectedRows {
    std::span<const std::string_view> exact;
    std::span<const std::string_view> subtrees;
    std::span<const std::string_view> parents;
    std::span<const std::string_view> home_names;
    std::span<const std::string_view> home_subtrees;
    /// Home folders of the system's own users, protected with everything under them unless
    /// the path lies in the current home folder: the current home is judged as the home
    /// wherever it lies.
    std::span<const std::string_view> system_homes;
};

inline constexpr std::array<std::string_view, 8> kLinuxProtectedPaths{
    "/home", "/media", "/mnt", "/opt", "/snap", "/tmp", "/var", "/lost+found",
};
inline constexpr std::array<std::string_view, 16> kLinuxProtectedSubtrees{
    "/etc",    "/boot", "/usr", "/bin", "/sbin", "/lib",     "/lib32",   "/lib64",
    "/libx32", "/proc", "/sys", "/run", "/dev",  "/var/lib", "/var/log", "/srv",
};
inline constexpr std::array<std::string_view, 1> kLinuxSystemHomes{"/root"};
inline constexpr std::array<std::string_view, 3> kLinuxProtectedParents{"/home", "/media", "/var"};
inline constexpr std::array<std::string_view, 2> kLinuxProtectedHomeNames{".local/share",
                                                                          ".local/share/Trash"};
inline constexpr std::array<std::string_view, 1> kLinuxProtectedHomeSubtrees{
    ".local/share/keyrings"};

/// The rows in force in this build.
[[nodiscard]] ProtectedRows protected_rows();

}  // namespace vantorel::platform
