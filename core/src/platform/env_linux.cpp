// The parts of the environment that differ by system: Linux.

#include "platform/env.h"

namespace vantorel::platform {

const std::string_view kDefaultLoginShell = "/bin/sh";

std::optional<std::string> per_user_temp_dir() {
    return std::nullopt;
}

}  // namespace vantorel::platform
