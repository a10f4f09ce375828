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
//   removal_bench make-trash DIR ENTRIES
//       makes the Trash DIR/home/.local/share/Trash holding ENTRIES one-byte entries, each with
//       its record.
//   removal_bench empty DIR
//       empties that Trash as Empty Trash does (every entry deleted through the removal, each
//       taking its record, then the Trash tidied) and prints "entries=… removed=… ms=…".
//   removal_bench move DIR ITEMS [same] [each]
//       makes ITEMS one-byte files in DIR/items and moves them to the Trash one at a time in one
//       removal, and prints "items=… removed=… ms=… per_item_ms=…". HOME is left as it is (the
//       Trash is the one of DIR's volume). With "same", the files all have one name, each in a
//       folder of its own (DIR/items/N/Thumbs.db), as a folder tree's thumbnail caches have.
//       With "each", every file is moved by a removal of its own, as one press each would.
//   removal_bench make SHAPE DIR SIZE
//       makes DIR/tree (untimed): SHAPE "chain" is SIZE folders nested in one another with one
//       file at the bottom; "wide" is SIZE files of 100 bytes, 100 to a folder, the folders
//       10 to a folder above them.
//   removal_bench delete DIR
//       deletes DIR/tree with the delete walk; fails when anything is left.
//   removal_bench stop DIR AFTER_MS
//       deletes DIR/tree through the removal, as the page's Delete does, sets the job's Stop
//       AFTER_MS after the start, and prints "stop_ms=… freed=… left=yes|no" (the time from the
//       Stop to the removal's answer); fails unless the item was reported stopped.
// HOME is set to DIR/home here, except for `move` (and `make`/`delete`, which need none).
// scripts/bench-removal.sh runs `trash` with few and with thousands of volumes, as interleaved
// pairs, and `deep` times the delete against `rm -rf` of the same tree.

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
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/delete.h"
#include "fsutil/guard.h"
#include "platform/trash.h"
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

/// One removal of `items` as the user chose them: how many went, and the milliseconds it took.
/// The first failure is printed.
/// Removes `items` in one removal, or with `each`, in one removal per item: how many went, and
/// the milliseconds it took.
std::pair<std::size_t, double> timed_removal(const std::vector<vantorel::RemovalItem>& items,
                                             bool each = false) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    std::size_t removed = 0;
    const auto remove = [&](std::span<const vantorel::RemovalItem> some) {
        const auto report = vantorel::removal::remove_items(
            some, vantorel::fsutil::SafetyContext::current(), vantorel::RemovalScope::UserChosen,
            vantorel::ProgressHandle::silent());
        if (!report.failed.empty()) std::fprintf(stderr, "%s\n", report.failed[0].message.c_str());
        removed += report.removed.size();
    };
    if (each) {
        for (std::size_t i = 0; i < items.size(); ++i) remove(std::span(items).subspan(i, 1));
    } else {
        remove(items);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return {removed, ms};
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
    const auto [removed, ms] = timed_removal(items);
    std::printf("mounts=%d folders=%d removed=%zu ms=%.1f per_folder_ms=%.3f\n", mount_lines(),
                folders, removed, ms, ms / folders);
    return removed == items.size() ? 0 : 1;
}

std::string home_trash(const std::string& root) {
    return root + "/home/.local/share/Trash";
}

int make_trash(const std::string& root, int entries) {
    const std::string home = root + "/home";
    for (const std::string& folder :
         {root, home, home + "/.local", home + "/.local/share", home_trash(root),
          home_trash(root) + "/files", home_trash(root) + "/info"})
        ::mkdir(folder.c_str(), 0755);
    for (int i = 0; i < entries; ++i) {
        const std::string name = "entry-" + std::to_string(i);
        const std::string record =
            "[Trash Info]\nPath=/srv/" + name + "\nDeletionDate=2026-01-01T00:00:00\n";
        for (const auto& [path, text] :
             {std::pair{home_trash(root) + "/files/" + name, std::string("x")},
              std::pair{home_trash(root) + "/info/" + name + ".trashinfo", record}}) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, text.data(), text.size()) < 0) {
                std::perror(path.c_str());
                return 1;
            }
            ::close(fd);
        }
    }
    return 0;
}

int empty(const std::string& root) {
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // As Empty Trash does it: the entries listed, each deleted through the removal, then the
    // Trash tidied.
    const auto files = vantorel::platform::open_trash_files(home_trash(root));
    if (!files || !files->folder.valid()) {
        std::fprintf(stderr, "the Trash cannot be listed\n");
        return 1;
    }
    struct stat st {};
    if (::fstat(files->folder.get(), &st) != 0) return 1;
    std::vector<vantorel::RemovalItem> items;
    for (const auto& name : files->names)
        items.push_back({files->path + "/" + name, vantorel::RemovalMethod::Delete});
    const auto report = vantorel::removal::remove_items_in(
        vantorel::fsutil::FileId::of(st), items, vantorel::fsutil::SafetyContext::current(),
        vantorel::RemovalScope::Automated, vantorel::ProgressHandle::silent());
    vantorel::platform::tidy_trash(home_trash(root));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!report.failed.empty()) std::fprintf(stderr, "%s\n", report.failed[0].message.c_str());
    std::printf("entries=%zu removed=%zu ms=%.1f\n", items.size(), report.removed.size(), ms);
    return report.removed.size() == items.size() ? 0 : 1;
}

int move(const std::string& root, int count, bool same_name, bool each) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/items").c_str(), 0755);
    std::vector<vantorel::RemovalItem> items;
    for (int i = 0; i < count; ++i) {
        std::string path = root + "/items/f" + std::to_string(i);
        if (same_name) {
            ::mkdir(path.c_str(), 0755);
            path += "/Thumbs.db";
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, "x", 1) < 0) {
            std::perror(path.c_str());
            return 1;
        }
        ::close(fd);
        items.push_back({path, vantorel::RemovalMethod::Trash});
    }
    const auto [removed, ms] = timed_removal(items, each);
    std::printf("items=%d removed=%zu ms=%.1f per_item_ms=%.4f\n", count, removed, ms, ms / count);
    return removed == items.size() ? 0 : 1;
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

int stop_removal(const std::string& root, int after_ms) {
    const std::vector<vantorel::RemovalItem> items{
        {root + "/tree", vantorel::RemovalMethod::Delete}};
    const auto flag = vantorel::new_cancel_flag();
    const vantorel::ProgressHandle progress(flag, std::make_shared<vantorel::SilentSink>());
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        stopped_at = std::chrono::steady_clock::now();
        flag->store(true);
    });
    const auto report =
        vantorel::removal::remove_items(items, vantorel::fsutil::SafetyContext::current(),
                                        vantorel::RemovalScope::UserChosen, progress);
    const auto answered = std::chrono::steady_clock::now();
    stopper.join();
    struct stat st {};
    const bool left = ::lstat(items[0].path.c_str(), &st) == 0;
    std::printf("stop_ms=%.1f freed=%llu left=%s\n",
                std::chrono::duration<double, std::milli>(answered - stopped_at).count(),
                static_cast<unsigned long long>(report.freed_bytes), left ? "yes" : "no");
    return report.failed.size() == 1 &&
                   report.failed[0].kind == vantorel::CommandErrorKind::Cancelled
               ? 0
               : 1;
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
    if (mode == "make-trash" && argc == 4) return make_trash(argv[2], std::atoi(argv[3]));
    if (mode == "empty" && argc == 3) return empty(argv[2]);
    if (mode == "move" && argc >= 4 && argc <= 6) {
        bool same = false;
        bool each = false;
        bool known = true;
        for (int i = 4; i < argc; ++i) {
            const std::string option = argv[i];
            same = same || option == "same";
            each = each || option == "each";
            known = known && (option == "same" || option == "each");
        }
        if (known) return move(argv[2], std::atoi(argv[3]), same, each);
    }
    if (mode == "make" && argc == 5 &&
        (std::string(argv[2]) == "chain" || std::string(argv[2]) == "wide"))
        return make(argv[2], argv[3], std::atol(argv[4]));
    if (mode == "delete" && argc == 3) return delete_tree(argv[2]);
    if (mode == "stop" && argc == 4) {
        ::setenv("HOME", (std::string(argv[2]) + "/home").c_str(), 1);
        return stop_removal(argv[2], std::atoi(argv[3]));
    }
    const std::string layout = argc == 6 ? argv[5] : "shared";
    if (mode == "trash" && argc >= 4 && argc <= 6 && (layout == "shared" || layout == "spread"))
        return trash(argv[2], std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 0,
                     layout == "spread");
    std::fprintf(stderr,
                 "usage: %s trash DIR FOLDERS [MOUNTS [shared|spread]] | make-trash DIR ENTRIES | "
                 "empty DIR | move DIR ITEMS [same] [each]\n"
                 "       %s make chain|wide DIR SIZE\n       %s delete DIR\n"
                 "       %s stop DIR AFTER_MS\n",
                 argv[0], argv[0], argv[0], argv[0]);
    return 2;
}
