#include "fsutil/guard.h"

#include <gtest/gtest.h>

namespace vantorel::fsutil {
namespace {

TEST(CheckRemovable, RefusesTheRoot) {
    const SafetyContext context{"/home/me", "/tmp"};
    EXPECT_FALSE(check_removable(context, "/", RemovalScope::UserChosen));
}

}  // namespace
}  // namespace vantorel::fsutil
