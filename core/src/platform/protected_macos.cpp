#include "platform/protected.h"

namespace vantorel::platform {

// The shared tables already name this system's locations.
ProtectedRows protected_rows() {
    return {};
}

}  // namespace vantorel::platform
