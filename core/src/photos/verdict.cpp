#include "photos/verdict.h"

#include <fmt/format.h>

#include <string_view>

#include "platform/words.h"

namespace vantorel::photos {
namespace {

constexpr std::string_view kUnreadable =
    "Vantorel could not read this library's database, so it cannot confirm what is in iCloud.";
constexpr std::string_view kNotSystem =
    "Only the System Photo Library syncs with iCloud Photos, so Vantorel cannot confirm this "
    "library is in iCloud.";
constexpr std::string_view kICloudOff =
    "iCloud Photos looks off for this library. Turn it on in Photos \u203A Settings \u203A "
    "iCloud and let everything upload first.";
constexpr std::string_view kUnknown =
    "Vantorel could not tell which photos finished uploading to iCloud on this version of "
    "macOS.";
constexpr std::string_view kOneLocal =
    "1 photo exists only on this Mac. Let it finish uploading to iCloud first.";
constexpr std::string_view kManyLocal =
    "{} photos exist only on this Mac. Let them finish uploading to iCloud first.";
constexpr std::string_view kLocalBytes =
    "Some originals exist only on this Mac. Let them finish uploading to iCloud first.";
constexpr std::string_view kNothingToGain =
    "This Mac already keeps only small versions, so a new library would not free more space.";

OffloadVerdict blocked(std::string reason) {
    return {false, std::move(reason)};
}

}  // namespace

OffloadVerdict photos_rebuild_verdict(const DatabaseFindings& findings, bool is_system_library) {
    const PhotosCloudCounts& counts = findings.counts;
    if (findings.status == LibraryStatus::NeedsFullDiskAccess)
        return blocked(std::string(platform::words().photos_needs_access));
    if (findings.status == LibraryStatus::DatabaseUnreadable)
        return blocked(std::string(kUnreadable));
    if (!is_system_library) return blocked(std::string(kNotSystem));
    if (!findings.icloud_enabled) return blocked(std::string(kICloudOff));
    if (!counts.local_only_assets || !counts.local_only_bytes)
        return blocked(std::string(kUnknown));
    if (*counts.local_only_assets == 1) return blocked(std::string(kOneLocal));
    if (*counts.local_only_assets >= 2)
        return blocked(
            fmt::format(fmt::runtime(kManyLocal), format_count(*counts.local_only_assets)));
    if (*counts.local_only_bytes > 0) return blocked(std::string(kLocalBytes));
    if (counts.offloadable_bytes && *counts.offloadable_bytes > 0) return {true, std::nullopt};
    return blocked(std::string(kNothingToGain));
}

std::string format_count(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

}  // namespace vantorel::photos
