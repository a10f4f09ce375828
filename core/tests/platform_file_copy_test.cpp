// Copying a file into a folder: the data byte for byte in bounded pieces, holes kept as holes,
// and a copy stopped between two pieces leaves nothing behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/fd.h"
#include "platform/file_copy.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

using testing::TempDir;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

/// Writes `bytes` at `offset` of `path` (created when missing), leaving the rest as it is.
void write_at(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid()) << std::strerror(errno);
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
}

std::string read_at(const std::string& path, std::uint64_t offset, std::size_t length) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string bytes(length, '\0');
    const ssize_t n = ::pread(fd.get(), bytes.data(), length, static_cast<off_t>(offset));
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

/// Whether the file system of `dir` makes clones, which share blocks at once, in no pieces.
bool clones_files(const TempDir& dir) {
    dir.write("clone-probe", "probe");
    const UniqueFd from(::open((dir / "clone-probe").c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd to(
        ::open((dir / "clone-probe-copy").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    return ::ioctl(to.get(), FICLONE, from.get()) == 0;
}

struct Copy {
    int error = -1;
    /// Every (done, size) the progress was told.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
};

Copy copy_into(const TempDir& dir, const std::string& from, const std::string& name,
               std::size_t stop_after = SIZE_MAX) {
    Copy copy;
    const UniqueFd folder(::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    copy.error =
        copy_file_into(from, folder.get(), name, [&](std::uint64_t done, std::uint64_t size) {
            copy.pieces.emplace_back(done, size);
            return copy.pieces.size() < stop_after;
        });
    return copy;
}

// A file of 4 GiB holding three short stretches of data: the copy holds the same bytes at the
// same places, its length is the source's, and it takes no more space than the source does.
TEST(CopyFileInto, HolesStayHoles) {
    TempDir dir;
    const std::string source = (dir / "sparse").string();
    const std::uint64_t size = 4 * kGiB;
    const std::vector<std::pair<std::uint64_t, std::string>> stretches{
        {0, std::string(4096, 'a')},
        {2 * kGiB, std::string(8192, 'b')},
        {size - 4096, std::string(4096, 'c')},
    };
    for (const auto& [offset, bytes] : stretches) write_at(source, offset, bytes);
    ASSERT_EQ(std::filesystem::file_size(source), size);
    if (testing::allocated_bytes(source) >= size / 2) GTEST_SKIP() << "no sparse files here";

    const Copy copy = copy_into(dir, source, "copy");
    ASSERT_EQ(copy.error, 0) << std::strerror(copy.error);
    const std::string target = (dir / "copy").string();
    EXPECT_EQ(std::filesystem::file_size(target), size);
    for (const auto& [offset, bytes] : stretches)
        EXPECT_EQ(read_at(target, offset, bytes.size()), bytes) << "at " << offset;
    EXPECT_EQ(read_at(target, kGiB, 16), std::string(16, '\0'));
    EXPECT_LE(testing::allocated_bytes(target), testing::allocated_bytes(source));
}

// A dense file of several pieces: no piece is longer than the bound, the copy comes out byte
// for byte, and a copy stopped after its first piece fails and leaves no entry.
TEST(CopyFileInto, BoundedPiecesAndAStop) {
    TempDir dir;
    const std::uint64_t size = 2 * kCopyPieceBytes + 5;
    std::string data(size, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    dir.write("dense", data);
    const std::string source = (dir / "dense").string();

    const Copy whole = copy_into(dir, source, "whole");
    ASSERT_EQ(whole.error, 0) << std::strerror(whole.error);
    EXPECT_TRUE(testing::read_file(dir / "whole") == data) << "the copy differs";
    if (clones_files(dir)) GTEST_SKIP() << "the file system clones files, in no pieces";
    std::uint64_t last = 0;
    for (const auto& [done, told_size] : whole.pieces) {
        EXPECT_EQ(told_size, size);
        EXPECT_GT(done, last);
        EXPECT_LE(done - last, kCopyPieceBytes);
        last = done;
    }
    EXPECT_EQ(last, size);

    const Copy stopped = copy_into(dir, source, "stopped", 1);
    EXPECT_EQ(stopped.error, ECANCELED);
    EXPECT_EQ(stopped.pieces.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "stopped")));
}

}  // namespace
}  // namespace vantorel::platform
