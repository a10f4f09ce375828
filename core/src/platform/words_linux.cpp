/*
 * Supplies the Linux table and names the startup volume from the running root file system's label.
 */
#include <fstream>
#include <iterator>

#include "platform/words.h"

namespace vantorel::platform {

const PlatformWords& words() {
    return kLinuxWords;
}

std::string startup_volume_name() {
    std::ifstream in("/proc/self/mountinfo");
    // An unreadable mountinfo reads as empty text, so the table's name is given.
    const std::string mountinfo{std::istreambuf_iterator<char>(in), {}};
    if (auto label = root_file_system_label(mountinfo, "/dev/disk/by-label"))
        return std::move(*label);
    return std::string(kLinuxWords.volume_name);
}

}  // namespace vantorel::platform
