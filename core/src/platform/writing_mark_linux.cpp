#include <sys/types.h>
#include <sys/xattr.h>

#include <string_view>

#include "platform/writing_mark.h"

namespace vantorel::platform {
namespace {

// An extended attribute in the user namespace: the owner of the file may set it on every file
// system that keeps them (tmpfs too, since Linux 6.6), and a user's own file never has it.
constexpr const char* kMarkName = "user.vantorel.writing";
constexpr std::string_view kMarkValue = "archive";

}  // namespace

bool set_writing_mark(int fd) {
    return ::fsetxattr(fd, kMarkName, kMarkValue.data(), kMarkValue.size(), 0) == 0;
}

bool has_writing_mark(int fd) {
    char value[kMarkValue.size() + 1];
    const ssize_t n = ::fgetxattr(fd, kMarkName, value, sizeof value);
    return n >= 0 && std::string_view(value, static_cast<std::size_t>(n)) == kMarkValue;
}

void clear_writing_mark(int fd) {
    (void)::fremovexattr(fd, kMarkName);
}

}  // namespace vantorel::platform
