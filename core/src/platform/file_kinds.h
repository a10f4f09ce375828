#pragma once

// Which files install software, one table per system: the macOS table keeps the product's
// disk images and packages; the Linux table holds what installs software on Linux (the
// distributions' packages, AppImages, Flatpak and Snap bundles, and disc images). Both tables
// are data here, so either can be checked anywhere; `installer_extensions()`
// (file_kinds_<system>.cpp, chosen by the build) is this system's.

#include <string_view>

namespace vantorel::platform {

/// Extensions, lower case, separated by single blanks.
inline constexpr std::string_view kMacosInstallerExtensions = "dmg pkg iso xip mpkg ipsw";
inline constexpr std::string_view kLinuxInstallerExtensions =
    "deb rpm appimage flatpak flatpakref snap iso";

/// This system's table.
[[nodiscard]] std::string_view installer_extensions();

}  // namespace vantorel::platform
