// macOS lists a folder in bulk with one call: no folder is read as ranges of hashes.

#include "platform/hash_listing.h"

namespace vantorel::platform {

bool hash_ordered_folder(int) {
    return false;
}

std::size_t hash_range_count(std::uint64_t) {
    return 0;
}

std::vector<HashRange> split_hash_positions(std::uint64_t, std::size_t) {
    return {};
}

int list_hash_range(int, HashRange, const std::function<void(const char*, int)>&) {
    return 0;
}

void set_hash_ranges_for_testing(std::size_t) {}

}  // namespace vantorel::platform
