#include "platform/largest_file.h"

#include <atomic>

namespace vantorel::platform {
namespace {

// The test's answer plus one; 0 while no test set one.
std::atomic<std::uint64_t> answer_for_testing{0};

// From this many bits on, no file could reach the limit.
constexpr long kNoLimitBits = 64;

}  // namespace

std::optional<std::uint64_t> largest_file_bytes(const std::string& folder) {
    if (const std::uint64_t set = answer_for_testing.load(); set != 0) return set - 1;
    const auto bits = file_size_bits(folder);
    if (!bits || *bits <= 0 || *bits >= kNoLimitBits) return std::nullopt;
    return (std::uint64_t{1} << *bits) - 1;
}

void set_largest_file_for_testing(std::optional<std::uint64_t> bytes) {
    answer_for_testing.store(bytes ? *bytes + 1 : 0);
}

}  // namespace vantorel::platform
