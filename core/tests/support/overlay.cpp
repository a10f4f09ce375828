/*
 * Builds the overlay fixture on a 4 MiB tmpfs and takes it down again, with the inner mount first.
 */
#include "support/overlay.h"

#include <fmt/format.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

namespace vantorel::testing {

bool mount_overlay_with_lower_folder(const std::string& base) {
    if (::mount("none", base.c_str(), "tmpfs", 0, "size=4m") != 0) return false;
    for (const char* folder : {"lower/old photos", "upper", "work", "merged"})
        std::filesystem::create_directories(base + "/" + folder);
    { std::ofstream(base + "/lower/old photos/day.jpg") << "day"; }
    const std::string options = fmt::format(
        "lowerdir={0}/lower,upperdir={0}/upper,workdir={0}/work,redirect_dir=off", base);
    if (::mount("overlay", (base + "/merged").c_str(), "overlay", 0, options.c_str()) == 0)
        return true;
    ::umount2(base.c_str(), MNT_DETACH);
    return false;
}

void unmount_overlay(const std::string& base) {
    ::umount2((base + "/merged").c_str(), MNT_DETACH);
    ::umount2(base.c_str(), MNT_DETACH);
}

}  // namespace vantorel::testing
