// On macOS the guard's tables already name the user folders (Movies, Music, ...), and
// Downloads is always the home folder's.

#include "base/paths.h"
#include "platform/user_dirs.h"

namespace vantorel::platform {

std::vector<std::string> protected_user_dirs(std::string_view) {
    return {};
}

std::string downloads_folder(std::string_view home) {
    return join_path(home, "Downloads");
}

}  // namespace vantorel::platform
