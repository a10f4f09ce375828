/*
 * Decides the slim-rebuild verdict by checking the rules in a fixed order and returning at the
 * first one that blocks, with its sentence. Two reasons are fixed English here; the rest come from
 * the platform words. The two-argument overload fetches platform::words() and defers to the
 * three-argument one.
 */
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
// Every blocked verdict is built here, so a blocked verdict always carries a reason.
OffloadVerdict blocked(std::string reason) {
    return {false, std::move(reason)};
}

}  // namespace

OffloadVerdict photos_rebuild_verdict(const DatabaseFindings& findings, bool is_system_library) {
    return photos_rebuild_verdict(findings, is_system_library, platform::words());
}

OffloadVerdict photos_rebuild_verdict(const DatabaseFindings& findings, bool is_system_library,
                                      const platform::PlatformWords& words) {
    const PhotosCloudCounts& counts = findings.counts;
    if (findings.status == LibraryStatus::NeedsFullDiskAccess)
        return blocked(std::string(words.photos_needs_access));
    if (findings.status == LibraryStatus::DatabaseUnreadable)
        return blocked(std::string(kUnreadable));
    if (!is_system_library) return blocked(std::string(kNotSystem));
    if (!findings.icloud_enabled) return blocked(std::string(words.photos_icloud_off));
    // Either figure being unknown blocks before any count is read, so both dereferences below
    // always find a value.
    if (!counts.local_only_assets || !counts.local_only_bytes)
        return blocked(std::string(words.photos_upload_unknown));
    if (*counts.local_only_assets == 1) return blocked(std::string(words.photos_one_local));
    // The count goes into the words' format string at run time: 1500 appears as "1,500".
    if (*counts.local_only_assets >= 2)
        return blocked(fmt::format(fmt::runtime(words.photos_many_local),
                                   format_count(*counts.local_only_assets)));
    // Reached only with zero local-only assets; local-only bytes left over still block.
    if (*counts.local_only_bytes > 0) return blocked(std::string(words.photos_local_bytes));
    // Allowed only when the offloadable bytes are known and above zero; unknown or zero falls
    // through to nothing to gain.
    if (counts.offloadable_bytes && *counts.offloadable_bytes > 0) return {true, std::nullopt};
    return blocked(std::string(words.photos_nothing_to_gain));
}

std::string format_count(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A comma goes before each digit whose count of remaining digits is a multiple of three:
        // for 1234567 (seven digits), before k = 1 and k = 4, giving "1,234,567"; 0 gives "0".
        if (k > 0 && (digits.size() - k) % 3 == 0) out.push_back(',');
        out.push_back(digits[k]);
    }
    return out;
}

}  // namespace vantorel::photos
