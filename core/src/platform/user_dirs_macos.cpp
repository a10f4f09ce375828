// On macOS the guard's tables already name the user folders (Movies, Music, ...).

#include "platform/user_dirs.h"

namespace vantorel::platform {

std::vector<std::string> protected_user_dirs(std::string_view) {
    return {};
}

}  // namespace vantorel::platform
