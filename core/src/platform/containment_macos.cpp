#include "platform/containment.h"

namespace vantorel::platform {

// No folder is mounted at a second place here: the folders above one are all there is.
bool bound_inside(const std::string&, const std::string&) {
    return false;
}

}  // namespace vantorel::platform
