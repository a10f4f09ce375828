#include "platform/words.h"

namespace vantorel::platform {

const PlatformWords& words() {
    return kMacosWords;
}

// The volume's localised name comes from the system's volume properties, which this build
// does not read.
std::string startup_volume_name() {
    return std::string(kMacosWords.volume_name);
}

}  // namespace vantorel::platform
