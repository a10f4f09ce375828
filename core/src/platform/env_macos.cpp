// The parts of the environment that differ by system: macOS.

#include <unistd.h>

#include "base/paths.h"
#include "platform/env.h"

namespace vantorel::platform {

const std::string_view kDefaultLoginShell = "/bin/zsh";

std::optional<std::string> per_user_temp_dir() {
    char buffer[1024];
    // confstr gives the length the value needs, its terminating null included, or 0 when the
    // variable has no value.
    const std::size_t n = ::confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    // A value longer than the 1024-byte buffer came back cut short, so it counts as none.
    if (n > 0 && n <= sizeof buffer) return std::string(buffer);
    return std::nullopt;
}

std::string dialog_start_folder(std::string_view folder) {
    return std::string(folder);
}

std::string_view system_place(std::string_view absolute) {
    return absolute;
}

std::string home_location(std::string_view home, std::string_view relative) {
    return join_path(home, relative);
}

}  // namespace vantorel::platform
