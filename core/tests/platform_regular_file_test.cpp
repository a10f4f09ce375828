// Reading files that may have been replaced by a pipe, a socket, a folder or a link to one of
// them: each is refused without waiting on it, and a regular file reads whole or up to a limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "platform/regular_file.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

/// A listening Unix socket at `path`, kept open for the test's length; none when the path is
/// too long for a socket address.
UniqueFd listening_socket(const fs::path& path) {
    sockaddr_un address{};
    if (path.native().size() >= sizeof address.sun_path) return UniqueFd();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    if (!fd.valid() ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.get(), 1) != 0)
        return UniqueFd();
    return fd;
}

TEST(ReadRegularFile, OnlyRegularFilesAreRead) {
    TempDir dir;
    dir.write("notes.txt", "twelve bytes");
    dir.write("empty", "");
    dir.mkdir("folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_symlink(dir / "pipe", dir / "link-to-pipe");
    fs::create_symlink(dir / "notes.txt", dir / "link-to-notes");
    const UniqueFd socket = listening_socket(dir / "sock");

    struct Case {
        const char* name;
        std::size_t limit;
        std::expected<std::string, int> expected;
    };
    constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();
    const Case cases[] = {
        {"notes.txt", kWhole, "twelve bytes"},
        {"notes.txt", 6, "twelve"},
        {"notes.txt", 0, ""},
        {"empty", kWhole, ""},
        {"link-to-notes", kWhole, "twelve bytes"},
        {"missing", kWhole, std::unexpected(ENOENT)},
        {"folder", kWhole, std::unexpected(EISDIR)},
        {"pipe", kWhole, std::unexpected(EINVAL)},
        {"link-to-pipe", 4, std::unexpected(EINVAL)},
        {"sock", kWhole, std::unexpected(EINVAL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string_view(c.name) == "sock" && !socket.valid()) continue;
        std::expected<std::string, int> read = std::unexpected(0);
        EXPECT_FALSE(testing::stuck_on_pipes(
            {dir / "pipe"}, [&] { read = read_regular_file((dir / c.name).string(), c.limit); }));
        EXPECT_EQ(read, c.expected);
    }
    EXPECT_EQ(read_regular_file(std::string("a\0b", 3)), std::unexpected(EINVAL));
}

TEST(ReadWholeRegularFile, AFileOverItsBoundIsRefused) {
    TempDir dir;
    dir.write("notes.txt", "twelve bytes");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    const std::string notes = (dir / "notes.txt").string();
    EXPECT_EQ(read_whole_regular_file(notes, 12), "twelve bytes");
    EXPECT_EQ(read_whole_regular_file(notes, 11), std::unexpected(EFBIG));
    EXPECT_EQ(read_whole_regular_file(notes, std::numeric_limits<std::size_t>::max()),
              "twelve bytes");
    EXPECT_EQ(read_whole_regular_file((dir / "pipe").string(), 12), std::unexpected(EINVAL));
}

TEST(OpenRegularFile, ReadsBlockAsUsualOnceOpened) {
    TempDir dir;
    dir.write("data", std::string(100, 'x'));
    const auto fd = open_regular_file((dir / "data").string());
    ASSERT_TRUE(fd) << std::strerror(fd.error());
    // The descriptor does not stay non-blocking for whoever reads it next.
    const int flags = ::fcntl(fd->get(), F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
}

}  // namespace
}  // namespace vantorel::platform
