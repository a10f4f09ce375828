/*
 * Gives the macOS installer extension table as this system's table.
 */
#include "platform/file_kinds.h"

namespace vantorel::platform {

std::string_view installer_extensions() {
    return kMacosInstallerExtensions;
}

}  // namespace vantorel::platform
