/*
 * Builds and tears down deep chains whose full paths pass the system limit, working only through
 * open folder descriptors. make_deep_chain keeps one descriptor per level, so each level's file,
 * link and next folder are made with *at calls. remove_deep opens the top and lets empty_at
 * recurse, removing children before their parents.
 */
#include "support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vantorel::testing {
namespace {

// Creates or truncates name in dir_fd and fills it with size bytes; true only when a single write
// stores them all.
bool write_at(int dir_fd, const std::string& name, std::size_t size) {
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string data(size, 'd');
    const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::close(fd);
    return ok;
}

// Empties the open folder `dir_fd`, which it closes.
bool empty_at(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return false;
    }
    // Names are collected before any removal so that unlinking does not disturb the readdir walk;
    // a name fstatat cannot read is skipped.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.emplace_back(name, S_ISDIR(st.st_mode));
    }
    bool ok = true;
    for (const auto& [name, is_dir] : entries) {
        if (is_dir) {
            const int child =
                ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A failure does not stop the walk: ok turns false, but the remaining entries are
            // still tried.
            ok = child >= 0 && empty_at(child) && ok;
            ok = ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(dir_fd, name.c_str(), 0) == 0 && ok;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

DeepChain make_deep_chain(const std::filesystem::path& top, int levels, std::size_t name_bytes) {
    DeepChain chain{top, top.string().size(), 0};
    std::filesystem::create_directories(top);
    std::vector<int> open;
    open.push_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_GE(open.back(), 0) << top;
    for (int level = 0; level < levels && open.back() >= 0; ++level) {
        const int here = open.back();
        // Sizes 3 KB .. 1.3 MB, so some files get nodes of their own and some are folded.
        const std::size_t size = 3000 + static_cast<std::size_t>(level % 7) * 210'000;
        EXPECT_TRUE(write_at(here, "file-" + std::to_string(level), size)) << level;
        ++chain.files;
        if (level > 0 && level % 5 == 0) {
            // A second link, one level down, to the file of the level above.
            EXPECT_EQ(::linkat(open[open.size() - 2], ("file-" + std::to_string(level - 1)).c_str(),
                               here, "link-up", 0),
                      0)
                << level;
        }
        std::string name(name_bytes, static_cast<char>('a' + level % 26));
        EXPECT_EQ(::mkdirat(here, name.c_str(), 0755), 0) << level;
        open.push_back(::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_GE(open.back(), 0) << level;
        // Each level adds a slash and the name: for example, 10 levels of 400-byte names below a
        // 5-byte top give 5 + 10 × 401 = 4,015 bytes.
        chain.deepest_path_bytes += 1 + name_bytes;
    }
    for (const int fd : open)
        if (fd >= 0) ::close(fd);
    return chain;
}

bool remove_deep(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A missing path counts as already removed; any other open failure, a final link included,
    // returns false.
    if (fd < 0) return errno == ENOENT;
    const bool emptied = empty_at(fd);
    // The top is removed by its own short path, and the result needs both this and the emptying to
    // succeed.
    return ::rmdir(path.c_str()) == 0 && emptied;
}

}  // namespace vantorel::testing
