// Moving many small folders to the Trash, the case where every folder is checked for a volume
// mounted inside it.
//
//   removal_bench trash DIR FOLDERS [MOUNTS [LAYOUT]]
//       makes FOLDERS folders (one small file each) under DIR/items and moves them all to the
//       Trash of the home DIR/home in one removal, and prints
//       "mounts=… folders=… removed=… ms=… per_folder_ms=…" (mounts: the lines of the mount
//       table). With MOUNTS, it first enters a private mount namespace of its own and mounts
//       MOUNTS small tmpfs volumes under DIR/volumes (needs root), as a container host has them:
//       LAYOUT "shared" (the default) mounts them all in one folder, "spread" each at
//       volumes/N/merged, a folder of its own.
// HOME is set to DIR/home here. scripts/bench-removal.sh runs it with few and with thousands of
// volumes, as interleaved pairs.
//
//   removal_bench make SHAPE DIR SIZE
//       makes DIR/tree (untimed): SHAPE "chain" is SIZE folders nested in one another with one
//       file at the bottom; "wide" is SIZE files of 100 bytes, 100 to a folder, the folders
//       10 to a folder above them.
//   removal_bench delete DIR
//       deletes DIR/tree with the delete walk; fails when anything is left.
// scripts/bench-removal.sh deep times the delete against `rm -rf` of the same tree.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/delete.h"
#include "fsutil/guard.h"
#include "removal/remove.h"

namespace {

/// Enters a private mount namespace and mounts `count` small tmpfs volumes under `root`/volumes,
/// all in that folder or each in a folder of its own (`spread`).
bool mount_volumes(const std::string& root, int count, bool spread) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("private mount namespace");
        return false;
    }
    const std::string volumes = root + "/volumes";
    ::mkdir(volumes.c_str(), 0755);
    for (int i = 0; i < count; ++i) {
        std::string point = volumes + "/v" + std::to_string(i);
        ::mkdir(point.c_str(), 0755);
        if (spread) {
            point += "/merged";
            ::mkdir(point.c_str(), 0755);
        }
        if (::mount("none", point.c_str(), "tmpfs", 0, "size=64k") != 0) {
            std::perror(point.c_str());
            return false;
        }
    }
    return true;
}

int mount_lines() {
    std::ifstream table("/proc/self/mountinfo");
    int lines = 0;
    for (std::string line; std::getline(table, line);) ++lines;
    return lines;
}

int trash(const std::string& root, int folders, int mounts, bool spread) {
    ::mkdir(root.c_str(), 0755);
    if (mounts > 0 && !mount_volumes(root, mounts, spread)) return 1;
    const std::string home = root + "/home";
    for (const char* folder : {"", "/.local", "/.local/share", "/.local/share/Trash",
                               "/.local/share/Trash/files", "/.local/share/Trash/info"})
        ::mkdir((home + folder).c_str(), 0755);
    ::mkdir((root + "/items").c_str(), 0755);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    std::vector<vantorel::RemovalItem> items;
    for (int i = 0; i < folders; ++i) {
        const std::string folder = root + "/items/f" + std::to_string(i);
        ::mkdir(folder.c_str(), 0755);
        const int fd = ::open((folder + "/note.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(folder.c_str());
            return 1;
        }
        if (::write(fd, "note\n", 5) < 0) std::perror(folder.c_str());
        ::close(fd);
        items.push_back({folder, vantorel::RemovalMethod::Trash});
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto report = vantorel::removal::remove_items(
        items, vantorel::fsutil::SafetyContext::current(), vantorel::RemovalScope::UserChosen,
        vantorel::ProgressHandle::silent());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!report.failed.empty()) std::fprintf(stderr, "%s\n", report.failed[0].message.c_str());
    std::printf("mounts=%d folders=%d removed=%zu ms=%.1f per_folder_ms=%.3f\n", mount_lines(),
                folders, report.removed.size(), ms, ms / folders);
    return report.removed.size() == items.size() ? 0 : 1;
}

bool write_file(int dir_fd, const std::string& name, std::size_t bytes) {
    const vantorel::UniqueFd file(
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const std::string data(bytes, 'x');
    return file.valid() && ::write(file.get(), data.data(), data.size()) == std::ssize(data);
}

bool make_chain(int top_fd, long levels) {
    vantorel::UniqueFd here(::dup(top_fd));
    for (long level = 0; level < levels; ++level) {
        if (::mkdirat(here.get(), "d", 0755) != 0) return false;
        vantorel::UniqueFd next(::openat(here.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid()) return false;
        here = std::move(next);
    }
    return write_file(here.get(), "f", 5000);
}

bool make_wide(int top_fd, long files) {
    constexpr long kFilesPerFolder = 100;
    constexpr long kFoldersPerGroup = 10;
    const long folders = (files + kFilesPerFolder - 1) / kFilesPerFolder;
    for (long folder = 0; folder < folders; ++folder) {
        const std::string group = "g" + std::to_string(folder / kFoldersPerGroup);
        const std::string path = group + "/f" + std::to_string(folder);
        ::mkdirat(top_fd, group.c_str(), 0755);
        if (::mkdirat(top_fd, path.c_str(), 0755) != 0) return false;
        const vantorel::UniqueFd here(
            ::openat(top_fd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (long i = folder * kFilesPerFolder; i < std::min(files, (folder + 1) * kFilesPerFolder);
             ++i)
            if (!here.valid() || !write_file(here.get(), "file" + std::to_string(i), 100))
                return false;
    }
    return true;
}

int make(const std::string& shape, const std::string& root, long size) {
    const std::string tree = root + "/tree";
    if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) return 1;
    if (::mkdir(tree.c_str(), 0755) != 0) {
        std::perror(tree.c_str());
        return 1;
    }
    const vantorel::UniqueFd top(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool made = shape == "chain" ? make_chain(top.get(), size) : make_wide(top.get(), size);
    if (!made) std::perror(tree.c_str());
    return made ? 0 : 1;
}

int delete_tree(const std::string& root) {
    const vantorel::UniqueFd parent(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return 1;
    const auto outcome = vantorel::fsutil::delete_entry(parent.get(), "tree");
    if (outcome.failure) {
        std::fprintf(stderr, "delete failed: error %d\n", outcome.failure->error_number);
        return 1;
    }
    struct stat st {};
    return ::fstatat(parent.get(), "tree", &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5 &&
        (std::string(argv[2]) == "chain" || std::string(argv[2]) == "wide"))
        return make(argv[2], argv[3], std::atol(argv[4]));
    if (mode == "delete" && argc == 3) return delete_tree(argv[2]);
    const std::string layout = argc == 6 ? argv[5] : "shared";
    if (mode == "trash" && argc >= 4 && argc <= 6 && (layout == "shared" || layout == "spread"))
        return trash(argv[2], std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 0,
                     layout == "spread");
    std::fprintf(stderr,
                 "usage: %s trash DIR FOLDERS [MOUNTS [shared|spread]]\n"
                 "       %s make chain|wide DIR SIZE\n       %s delete DIR\n",
                 argv[0], argv[0], argv[0]);
    return 2;
}
