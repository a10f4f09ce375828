#include <unistd.h>

#include "platform/largest_file.h"

namespace vantorel::platform {

// Each file system's driver answers for itself here.
std::optional<long> file_size_bits(const std::string& folder) {
    const long bits = ::pathconf(folder.c_str(), _PC_FILESIZEBITS);
    if (bits <= 0) return std::nullopt;
    return bits;
}

}  // namespace vantorel::platform
