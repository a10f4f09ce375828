/*
 * Hands the guard the Linux rows, in the order the ProtectedRows fields are declared.
 */
#include "platform/protected.h"

namespace vantorel::platform {

ProtectedRows protected_rows() {
    return {kLinuxProtectedPaths,     kLinuxProtectedSubtrees,     kLinuxProtectedParents,
            kLinuxProtectedHomeNames, kLinuxProtectedHomeSubtrees, kLinuxSystemHomes};
}

}  // namespace vantorel::platform
