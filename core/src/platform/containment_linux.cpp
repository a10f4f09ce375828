#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "platform/containment.h"

namespace vantorel::platform {
namespace {

// A field of the mount table, whose blanks, tabs, newlines and backslashes are written as
// three octal digits after a backslash.
std::string unescape(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

}  // namespace

std::vector<MountEntry> mount_table() {
    std::vector<MountEntry> mounts;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
        const auto colon = numbers.find(':');
        if (colon == std::string::npos) continue;
        unsigned major = 0, minor = 0;
        try {
            major = static_cast<unsigned>(std::stoul(numbers.substr(0, colon)));
            minor = static_cast<unsigned>(std::stoul(numbers.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        mounts.push_back(
            {static_cast<std::uint64_t>(makedev(major, minor)), unescape(root), unescape(point)});
    }
    return mounts;
}

namespace {

// `path` (canonical, on `device`) as a path inside its own file system: the root of the mount
// that shows it joined with the rest of the path. Nothing when no mount of that device shows
// it.
std::optional<std::string> in_own_file_system(const std::string& path, dev_t device,
                                              const std::vector<MountEntry>& mounts) {
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts) {
        if (!is_under_normalized(path, mount.point)) continue;
        if (best == nullptr || mount.point.size() >= best->point.size()) best = &mount;
    }
    if (best == nullptr || best->device != static_cast<std::uint64_t>(device)) return std::nullopt;
    const std::string_view rest = best->point == "/"
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(best->point.size());
    if (rest.empty() || rest == "/") return best->root;
    return normalize_path(join_path(best->root, rest.substr(1)));
}

}  // namespace

bool bound_inside(const std::string& inner, const std::string& outer) {
    // A folder bound at a second place keeps its device and inode, but the folders above that
    // place are not its own: read where each of the two lies in the file system they share.
    struct stat own {};
    struct stat target {};
    if (::stat(inner.c_str(), &own) != 0 || ::stat(outer.c_str(), &target) != 0 ||
        own.st_dev != target.st_dev)
        return false;
    const std::vector<MountEntry> mounts = mount_table();
    const auto inner_own = in_own_file_system(inner, own.st_dev, mounts);
    const auto outer_own = in_own_file_system(outer, target.st_dev, mounts);
    return inner_own && outer_own && is_under_normalized(*inner_own, *outer_own);
}

}  // namespace vantorel::platform
