#include "archive/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "archive/names.h"
#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsutil/rebuildable.h"

namespace vantorel::archive {
namespace {

struct Pending {
    std::string path;
    std::string prefix;
};

// Every name of one folder, or the error that stopped the listing. A listing that ends with
// an error part-way is an error: what was not listed would otherwise be missing silently.
Result<std::vector<std::string>> read_names(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return std::unexpected(CommandError::from_io(folder, errno));
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return std::unexpected(CommandError::from_io(folder, errno));
    (void)fd.release();
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0) return std::unexpected(CommandError::from_io(folder, error));
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
}

Result<std::string> read_link(const std::string& path, std::size_t size_hint) {
    std::string target(std::max<std::size_t>(size_hint, 64) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(CommandError::from_io(path, errno));
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

}  // namespace

Result<EntryList> list_entries(std::string_view source, Rebuildable rebuildable,
                               const ProgressHandle& progress) {
    const std::string root(source);
    struct stat root_st {};
    if (root.find('\0') != std::string::npos || ::stat(root.c_str(), &root_st) != 0)
        return std::unexpected(
            CommandError{CommandErrorKind::NotFound,
                         fmt::format("{} is not a folder Vantorel can read", lossy_utf8(root))});

    EntryList list;
    const std::string top = source_top_name(root);
    // One entry from what the system said of it.
    const auto listed = [&list](std::string path, std::string name, EntryKind kind,
                                std::uint64_t length, std::string target, const struct stat& st) {
        list.entries.push_back({.source_path = std::move(path),
                                .name = std::move(name),
                                .kind = kind,
                                .length = length,
                                .link_target = std::move(target),
                                .modified = static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                .mode = static_cast<std::uint32_t>(st.st_mode),
                                .modified_nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec),
                                .inode = static_cast<std::uint64_t>(st.st_ino)});
    };
    listed(root, top + "/", EntryKind::Directory, 0, {}, root_st);
    std::vector<Pending> stack{{root, top}};

    while (!stack.empty()) {
        const Pending folder = std::move(stack.back());
        stack.pop_back();
        TRY(progress.check_cancelled());
        auto names = TRY(read_names(folder.path));
        std::stable_sort(names.begin(), names.end());

        std::vector<Pending> subfolders;
        for (const std::string& name : names) {
            std::string full = join_path(folder.path, name);
            std::string relative = folder.prefix + "/" + name;
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0)
                return std::unexpected(CommandError::from_io(full, errno));
            if (S_ISDIR(st.st_mode)) {
                // Another volume mounted inside the source is not part of it.
                if (st.st_dev != root_st.st_dev) continue;
                if (rebuildable == Rebuildable::LeaveOut &&
                    fsutil::classify_rebuildable(full, name))
                    continue;
                listed(full, relative + "/", EntryKind::Directory, 0, {}, st);
                subfolders.push_back({std::move(full), std::move(relative)});
            } else if (S_ISREG(st.st_mode)) {
                const auto length = static_cast<std::uint64_t>(st.st_size);
                list.source_bytes += length;
                listed(std::move(full), std::move(relative), EntryKind::File, length, {}, st);
            } else if (S_ISLNK(st.st_mode)) {
                auto target = TRY(read_link(full, static_cast<std::size_t>(st.st_size)));
                listed(std::move(full), std::move(relative), EntryKind::Symlink, 0,
                       std::move(target), st);
            }
            // Sockets, pipes and devices hold no data worth keeping.
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            stack.push_back(std::move(*it));
    }
    return list;
}

Result<bool> source_unchanged(std::string_view source, Rebuildable rebuildable,
                              const EntryList& list, const ProgressHandle& progress) {
    auto now = list_entries(source, rebuildable, progress);
    if (!now) {
        if (now.error().kind == CommandErrorKind::Cancelled) return std::unexpected(now.error());
        return false;  // what can no longer be walked whole is not what was archived
    }
    return now->entries == list.entries;
}

}  // namespace vantorel::archive
