/*
 * On macOS every row stays as written below home.
 */
#include "platform/home_rows.h"

namespace vantorel::platform {

HomeLayout native_home_layout() {
    return HomeLayout::MacOS;
}

}  // namespace vantorel::platform
