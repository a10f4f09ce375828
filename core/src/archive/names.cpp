/*
 * Checks and shapes the paths and names the archive commands work with, and turns values into the
 * forms the zip format stores. The folder checks stat through links and turn any failure into one
 * error. The suggested name probes a folder with lstat until a name is free. A modification time
 * in seconds becomes a packed MS-DOS date and time in the local zone.
 */
#include "archive/names.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "base/paths.h"
#include "base/text.h"
#include "platform/resolve.h"

namespace vantorel::archive {
namespace {

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Nothing stands there, examined without following a final link; a failure other than a
// missing entry also counts as free.
bool name_is_free(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0;
}

// Year field 0 (meaning 1980), month 1 and day 1 in the high 16 bits and a zero time in the low 16
// bits: what dos_date_time returns for a time it cannot represent.
constexpr std::uint32_t kDosEpoch = (0u << 9 | 1u << 5 | 1u) << 16;

}  // namespace

int deflate_level(Level level) {
    switch (level) {
        case Level::Store:
            return 0;
        case Level::Fast:
            return 1;
        case Level::Balanced:
            return 6;
        case Level::Small:
            return 9;
    }
    // Reached only for a value outside the four named levels, which gets the Balanced level's 6.
    return 6;
}

bool is_stored_extension(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    // rfind takes the last dot, so "a.tar.gz" yields "gz", while ".png" yields no extension and
    // "x." yields an empty one that matches no row.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = file_name.substr(dot + 1);
    return std::any_of(kStoredExtensions.begin(), kStoredExtensions.end(),
                       [&](std::string_view row) { return ascii_iequal(row, extension); });
}

Result<std::string> check_folder_path(std::string_view path) {
    if (path.empty() || path.front() != '/')
        return std::unexpected(CommandError::invalid(
            fmt::format("{} is not a full path to a folder", lossy_utf8(path))));
    // A NUL byte would cut the path short at the system call: such a path names no folder.
    struct stat st {};
    const std::string owned(path);
    if (has_nul(path) || ::stat(owned.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(
            CommandError{CommandErrorKind::NotFound,
                         fmt::format("{} is not a folder Vantorel can read", lossy_utf8(path))});
    return owned;
}

Result<void> check_destination_folder(std::string_view path) {
    struct stat st {};
    const std::string owned(path);
    if (owned.empty() || owned.front() != '/' || has_nul(owned) ||
        ::stat(owned.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(CommandError{
            CommandErrorKind::NotFound,
            fmt::format("{} is not a folder Vantorel can write to", lossy_utf8(path))});
    return ok();
}

Result<std::string> check_archive_file_name(std::string_view name) {
    const std::string_view trimmed = trim_unicode(name);
    // The view is built with an explicit length of 3 so that the NUL byte is in the set; a plain
    // literal would end before it.
    if (trimmed.empty() || trimmed.front() == '.' ||
        trimmed.find_first_of(std::string_view("/:\0", 3)) != std::string_view::npos)
        return std::unexpected(CommandError::invalid(
            "Use a file name without slashes or colons that does not start with a dot"));
    // The suffix test runs on the trimmed name: "Notes.ZIP" is kept as it is, while " notes "
    // becomes "notes.zip".
    if (trimmed.size() >= 4 && ascii_iequal(trimmed.substr(trimmed.size() - 4), ".zip"))
        return std::string(trimmed);
    return fmt::format("{}.zip", trimmed);
}

std::string local_date_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::tzset();
    ::localtime_r(&now, &local);
    // tzset runs first so that the current TZ setting decides the zone; tm_year counts from 1900
    // and tm_mon from 0, hence the offsets.
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string suggested_archive_name(std::string_view base, std::string_view date,
                                   const std::optional<std::string>& folder) {
    const std::string stem = fmt::format("{} {}", base, date);
    std::string candidate = fmt::format("{}.zip", stem);
    // A NUL byte would cut the folder short at the system call, so that every name would be
    // looked for in another folder.
    if (!folder || has_nul(*folder)) return candidate;
    // Each pass probes the current candidate and then forms the next one, so "stem 2.zip" is the
    // first numbered name. When n passes kMaxNameProbes, the name formed on the last pass is
    // returned without being probed.
    for (std::uint64_t n = 2; n <= kMaxNameProbes && !name_is_free(join_path(*folder, candidate));
         ++n)
        candidate = fmt::format("{} {}.zip", stem, n);
    return candidate;
}

// All lower-case suffixes go before any upper-case one: "a.ZIP.zip" becomes "a", but "a.zip.ZIP"
// becomes "a.zip".
std::string strip_zip_suffixes(std::string_view name) {
    while (name.ends_with(".zip")) name.remove_suffix(4);
    while (name.ends_with(".ZIP")) name.remove_suffix(4);
    return std::string(name);
}

std::string source_top_name(std::string_view source) {
    // "." and ".." are no names an entry may carry; the canonical path says which folder
    // they mean.
    if (const std::string_view name = last_name(source); !name.empty()) return std::string(name);
    if (const auto canonical = platform::resolve_links(source)) {
        if (const std::string_view name = last_name(*canonical); !name.empty())
            return std::string(name);
    }
    return path_display_name(source);
}

std::uint32_t dos_date_time(std::int64_t seconds) {
    const auto when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) return kDosEpoch;
    const int year = local.tm_year + 1900;
    // The 7-bit year field holds offsets 0 to 127 from 1980, which gives the bounds 1980 and 2107.
    if (year < 1980 || year > 2107) return kDosEpoch;
    // Example: 2024-03-15 packs as 44<<9 | 3<<5 | 15.
    const auto date =
        static_cast<std::uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // The 5-bit seconds field counts two-second steps, so 14:30:59 packs as 14<<11 | 30<<5 | 29.
    const auto time =
        static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | time;
}

}  // namespace vantorel::archive
