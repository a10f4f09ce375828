#include "platform/containment.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <unordered_set>
#include <utility>

#include "base/paths.h"

namespace vantorel::platform {

bool folder_inside(const std::string& inner, const std::string& outer) {
    struct stat target {};
    if (::stat(outer.c_str(), &target) != 0) return false;
    // `inner` or a folder above it is `outer` itself.
    for (std::string path = inner;; path = parent_of(path)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            return true;
        if (path == "/" || path.empty() || path == ".") break;
    }
    return bound_inside(inner, outer);
}

namespace {

struct FolderKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderKey&) const = default;
};

struct FolderKeyHash {
    std::size_t operator()(const FolderKey& key) const noexcept {
        return std::hash<std::uint64_t>()(key.inode * 0x9E3779B97F4A7C15ULL ^ key.device);
    }
};

}  // namespace

/// One reading of the mount table, with every folder that holds a mount point below it.
struct MountWatch::Table {
    /// The places mounts are shown at, but the root, sorted: those below one folder lie
    /// together.
    std::vector<std::string> points;
    /// Each folder on the way up from the folder a mount point lies in, while the way stays
    /// on that folder's device, as it was when the table was read. A folder reached at another
    /// place holds the same mounts: it is the same device and inode.
    std::unordered_set<FolderKey, FolderKeyHash> holders;

    explicit Table(const std::vector<MountEntry>& mounts) {
        // The walks up share their upper folders: a path taken once is not looked at again. It
        // was taken on a way up that stayed on its device, which went on above it as this way
        // would, or this way leaves that device and ends there anyway.
        std::unordered_set<std::string> walked;
        for (const MountEntry& mount : mounts) {
            // The root's own mount lies in no folder.
            if (mount.point == "/") continue;
            points.push_back(mount.point);
            std::optional<dev_t> device;
            for (std::string path = parent_of(mount.point);; path = parent_of(path)) {
                if (walked.contains(path)) break;
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0 || (device && st.st_dev != *device)) break;
                device = st.st_dev;
                walked.insert(path);
                holders.insert(
                    {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
                if (path == "/" || path.empty() || path == ".") break;
            }
        }
        std::sort(points.begin(), points.end());
    }

    /// True when a mount is shown at a place below `folder` (not at `folder` itself).
    [[nodiscard]] bool shows_below(const std::string& folder) const {
        const std::string prefix = folder == "/" ? folder : folder + "/";
        const auto first = std::lower_bound(points.begin(), points.end(), prefix);
        return first != points.end() && first->starts_with(prefix) && *first != folder;
    }
};

MountWatch::MountWatch() = default;
MountWatch::~MountWatch() = default;

std::shared_ptr<const MountWatch::Table> MountWatch::current() {
    std::lock_guard guard(lock_);
    // Asked first, read after: a change made while the table is being read is told next time.
    if (!source_.valid()) {
        source_ = open_mount_table();
        table_.reset();
    } else if (table_ && !mount_table_changed(source_.get())) {
        return table_;
    }
    auto mounts = read_mount_table(source_.get());
    if (!mounts) {
        table_.reset();
        return nullptr;
    }
    auto table = std::make_shared<const Table>(*mounts);
    // Only a table the system will mark when it changes is kept.
    if (source_.valid()) table_ = table;
    return table;
}

MountsInside MountWatch::inside(const std::string& folder, std::uint64_t device,
                                std::uint64_t inode) {
    const auto table = current();
    if (!table) return MountsInside::Unknown;
    if (table->shows_below(folder) || table->holders.contains({device, inode}))
        return MountsInside::Some;
    return MountsInside::None;
}

}  // namespace vantorel::platform
