// ext4 keeps a large folder as an indexed directory: a position in its listing is the next
// entry's hash (the major hash in the high 32 bits, the minor one in the low bits), and a
// descriptor moved to any position lists the entries at or above it.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "platform/dirent.h"
#include "platform/hash_listing.h"

namespace vantorel::platform {
namespace {

constexpr long kExt4Magic = 0xEF53;
// About 16 directory blocks a range.
constexpr std::uint64_t kRangeBytes = 16 * 4096;
constexpr std::size_t kRangeBuffer = 32'768;

std::atomic<std::size_t> forced_ranges{0};

// A descriptor of its own for the folder `fd`, at `position`.
UniqueFd open_at_position(int fd, std::uint64_t position) {
    UniqueFd own(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own.valid() && ::lseek(own.get(), static_cast<off_t>(position), SEEK_SET) < 0) own.reset();
    return own;
}

// The first entry listed from `position`: inode and name, or none.
std::optional<std::pair<std::uint64_t, std::string>> first_from(int fd, std::uint64_t position) {
    // Room for the longest record.
    alignas(8) std::array<std::byte, 4096> buffer;
    const UniqueFd own = open_at_position(fd, position);
    if (!own.valid() || read_dirents(own.get(), buffer) <= 0) return std::nullopt;
    const auto* d = reinterpret_cast<const KernelDirent64*>(buffer.data());
    return std::pair{d->d_ino, std::string(d->d_name)};
}

}  // namespace

bool hash_ordered_folder(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0 || fs.f_type != kExt4Magic) return false;
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_INDEX_FL) != 0;
}

std::size_t hash_range_count(std::uint64_t folder_bytes) {
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(folder_bytes / kRangeBytes, 8, 65'536));
}

std::vector<HashRange> split_hash_positions(std::uint64_t from, std::size_t count) {
    if (const std::size_t forced = forced_ranges.load(std::memory_order_relaxed); forced != 0)
        count = forced;
    std::vector<HashRange> ranges;
    if (from >= kHashListingEnd || count == 0) return ranges;
    const std::uint64_t span = kHashListingEnd - from;
    const auto bound = [&](std::uint64_t k) {
        return k == count ? kHashListingEnd
                          : from + static_cast<std::uint64_t>(static_cast<unsigned __int128>(span) *
                                                              k / count);
    };
    ranges.reserve(count);
    for (std::size_t k = 0; k < count; ++k) ranges.push_back({bound(k), bound(k + 1)});
    return ranges;
}

int list_hash_range(int fd, HashRange range,
                    const std::function<void(const char* name, int range_fd)>& each) {
    const UniqueFd own = open_at_position(fd, range.start);
    if (!own.valid()) return errno;
    thread_local std::vector<std::byte> buffer(kRangeBuffer);
    bool first = true;
    bool done = false;
    std::uint64_t own_position = range.start;
    while (!done) {
        const long n = read_dirents(own.get(), buffer);
        if (n < 0) return static_cast<int>(-n);
        if (n == 0) return 0;
        for_each_dirent(buffer, n, [&](const KernelDirent64& d) {
            // An entry's own position is where the one before it said the next one starts;
            // the first one's is only known to be at or above the start.
            if (!first && own_position >= range.end) return !(done = true);
            const auto next = static_cast<std::uint64_t>(d.d_off);
            if (first && next >= range.end) {
                // The range may be empty, its first entry being the next range's first: then
                // the next range lists it.
                const auto after = first_from(fd, range.end);
                if (after && after->first == d.d_ino && after->second == d.d_name)
                    return !(done = true);
            }
            first = false;
            own_position = next;
            if (!is_dot_or_dotdot(d.d_name)) each(d.d_name, own.get());
            return true;
        });
    }
    return 0;
}

void set_hash_ranges_for_testing(std::size_t ranges) {
    forced_ranges.store(ranges, std::memory_order_relaxed);
}

}  // namespace vantorel::platform
