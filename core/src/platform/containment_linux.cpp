#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "platform/containment.h"
#include "platform/regular_file.h"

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

constexpr const char* kMountInfo = "/proc/self/mountinfo";

// The mounts listed in the text of the mount table; nothing when it lists none (the table
// always lists the root, so such a text is not the table).
std::optional<std::vector<MountEntry>> parse_mount_table(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // id, parent id, major:minor, root, mount point, ...
        std::string_view fields[5];
        std::size_t count = 0;
        while (count < 5 && !line.empty()) {
            const std::size_t blank = line.find(' ');
            fields[count++] = line.substr(0, blank);
            line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
        }
        if (count < 5) continue;
        const std::string_view numbers = fields[2];
        const std::size_t colon = numbers.find(':');
        unsigned major = 0;
        unsigned minor = 0;
        if (colon == std::string_view::npos ||
            std::from_chars(numbers.data(), numbers.data() + colon, major).ec != std::errc() ||
            std::from_chars(numbers.data() + colon + 1, numbers.data() + numbers.size(), minor)
                    .ec != std::errc())
            continue;
        mounts.push_back({static_cast<std::uint64_t>(makedev(major, minor)), unescape(fields[3]),
                          unescape(fields[4])});
    }
    if (mounts.empty()) return std::nullopt;
    return mounts;
}

}  // namespace

std::optional<std::vector<MountEntry>> mount_table() {
    return read_mount_table(-1);
}

UniqueFd open_mount_table() {
    auto opened = open_regular_file(kMountInfo);
    return opened ? std::move(*opened) : UniqueFd();
}

std::optional<std::vector<MountEntry>> read_mount_table(int source) {
    if (source < 0) {
        const auto text = read_regular_file(kMountInfo);
        if (!text) return std::nullopt;
        return parse_mount_table(*text);
    }
    // The system writes the table anew for each reading from its start.
    if (::lseek(source, 0, SEEK_SET) != 0) return std::nullopt;
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return parse_mount_table(text);
}

bool mount_table_changed(int source) {
    // The system marks the open table with POLLPRI (and POLLERR) once after every change of
    // this process's mounts; asking clears the mark.
    pollfd watched{source, POLLPRI, 0};
    for (;;) {
        const int ready = ::poll(&watched, 1, 0);
        if (ready == 0) return false;
        if (ready > 0) return (watched.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0;
        if (errno != EINTR) return true;
    }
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
    const auto mounts = mount_table();
    if (!mounts) return false;
    const auto inner_own = in_own_file_system(inner, own.st_dev, *mounts);
    const auto outer_own = in_own_file_system(outer, target.st_dev, *mounts);
    return inner_own && outer_own && is_under_normalized(*inner_own, *outer_own);
}

}  // namespace vantorel::platform
