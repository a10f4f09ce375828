/*
 * Builds and removes the very deep bare chains of the removal tests. make_bare_chain goes down one
 * open folder at a time with mkdirat and openat, so no path handed to the system is longer than
 * one short name. remove_chain leaves cleanup to rm -rf.
 */
#include "support/deep_chain.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fd.h"

namespace vantorel::testing {

void make_bare_chain(const std::filesystem::path& top, int levels, std::size_t file_bytes) {
    std::filesystem::create_directories(top);
    UniqueFd here(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(here.valid()) << top << ": " << std::strerror(errno);
    for (int level = 0; level < levels; ++level) {
        // Each level is made and opened from the folder above by the name d alone, so the full
        // path of the chain is never spelled out.
        ASSERT_EQ(::mkdirat(here.get(), "d", 0755), 0) << level << ": " << std::strerror(errno);
        UniqueFd next(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(next.valid()) << level << ": " << std::strerror(errno);
        here = std::move(next);
    }
    UniqueFd file(::openat(here.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file.valid()) << std::strerror(errno);
    const std::string data(file_bytes, 'x');
    ASSERT_EQ(::write(file.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

bool remove_chain(const std::filesystem::path& path) {
    const std::string command = fmt::format("rm -rf -- '{}'", path.string());
    // Success needs a zero exit status and the path no longer existing.
    return std::system(command.c_str()) == 0 && !std::filesystem::exists(path);
}

}  // namespace vantorel::testing
