// Status reads of a folder's entries in one batch: through the thread's ring and entry by entry
// they give the same fields and the same errors, for batches longer than the ring too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "platform/statx_ring.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Fields {
    int error;
    unsigned mode;
    unsigned long long ino;
    unsigned long long size;
    unsigned long long blocks;
    unsigned nlink;
    long long mtime;
    bool operator==(const Fields&) const = default;
};

Fields fields(const StatxResult& result) {
    if (result.error != 0) return Fields{result.error, 0, 0, 0, 0, 0, 0};
    const struct statx& stx = result.stx;
    return Fields{0,
                  static_cast<unsigned>(stx.stx_mode & S_IFMT),
                  stx.stx_ino,
                  stx.stx_size,
                  stx.stx_blocks,
                  stx.stx_nlink,
                  stx.stx_mtime.tv_sec};
}

// Reads `names` of `dir` in one batch, on a thread of its own (each thread has its own ring),
// with the ring on or off.
std::vector<Fields> read_batch(const fs::path& dir, const std::vector<std::string>& names,
                               bool ring) {
    std::vector<Fields> out;
    std::thread([&] {
        set_statx_ring_disabled(!ring);
        const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<const char*> pointers;
        for (const std::string& name : names) pointers.push_back(name.c_str());
        std::vector<StatxResult> results(names.size());
        statx_batch(fd.get(), pointers, results);
        for (const StatxResult& result : results) out.push_back(fields(result));
        set_statx_ring_disabled(false);
    }).join();
    return out;
}

TEST(StatxBatch, RingAndPlainReadsAgree) {
    TempDir dir;
    dir.write("small", "twelve bytes");
    dir.write("big", std::string(70'000, 'x'));
    dir.mkdir("folder");
    fs::create_symlink("folder", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");
    fs::create_hard_link(dir / "small", dir / "hard");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);

    // Short batches, a missing entry among present ones, and batches longer than one ring.
    std::vector<std::string> many;
    for (int i = 0; i < 700; ++i) {
        many.push_back(i % 100 == 7 ? "missing" + std::to_string(i) : "f" + std::to_string(i));
        if (many.back()[0] == 'f') dir.write(many.back(), std::string(i, 'y'));
    }
    const std::vector<std::vector<std::string>> batches = {
        {"small"},
        {"small", "big", "folder", "link", "dangling", "hard", "pipe"},
        {"small", "gone", "folder"},
        many,
    };
    for (const auto& names : batches) {
        const std::vector<Fields> plain = read_batch(dir.path(), names, false);
        EXPECT_EQ(read_batch(dir.path(), names, true), plain) << names.size() << " names";
        ASSERT_EQ(plain.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Links are read, not followed; a missing name fails alone.
            const bool missing = names[i] == "gone" || names[i].starts_with("missing");
            EXPECT_EQ(plain[i].error, missing ? ENOENT : 0) << names[i];
            if (names[i] == "link" || names[i] == "dangling") {
                EXPECT_EQ(plain[i].mode, static_cast<unsigned>(S_IFLNK));
            }
        }
    }
    EXPECT_EQ(read_batch(dir.path(), {"folder"}, true)[0].mode, static_cast<unsigned>(S_IFDIR));
}

}  // namespace
}  // namespace vantorel::platform
