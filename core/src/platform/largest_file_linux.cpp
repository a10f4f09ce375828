#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/largest_file.h"

namespace vantorel::platform {

// The C library answers from the file system's type, and gives 32 bits to every type it does
// not know (tmpfs, overlay, exFAT... which all hold far larger files): a 32 is believed only
// from a FAT drive, whose limit it is.
std::optional<long> file_size_bits(const std::string& folder) {
    const long bits = ::pathconf(folder.c_str(), _PC_FILESIZEBITS);
    if (bits <= 0) return std::nullopt;
    if (bits > 32) return bits;
    struct statfs volume {};
    if (::statfs(folder.c_str(), &volume) != 0 || volume.f_type != MSDOS_SUPER_MAGIC)
        return std::nullopt;
    return bits;
}

}  // namespace vantorel::platform
