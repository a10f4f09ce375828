/*
 * Pure helpers and small file operations for application icons. icon_cache_path derives a cache
 * file from a bundle's path and Info.plist time, read_cached_icon and store_cached_icon move PNG
 * bytes in and out of that cache, and base64_encode turns the bytes into a data URL. For drawing
 * without the system's service, bundle_icon_file names the ICNS file, icns_members splits it into
 * views of its bytes, and choose_icon_member picks one PNG member by its header width. The only
 * shared state is the temporary-name counter in store_cached_icon.
 */
#include "apps/icon.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "platform/home_rows.h"
#include "platform/regular_file.h"

namespace vantorel::apps {
namespace {

std::optional<std::int64_t> modified_seconds(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

// Reads four bytes starting at `at`, most significant first; the caller must keep at + 4 within
// the bytes.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

/// The last component of `path`, trailing "/" ignored.
std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// A name that stays inside the folder it is joined to: not empty, no "/", not "." or "..".
bool is_plain_name(std::string_view name) {
    // A NUL byte is refused too, since C file calls stop at it.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

}  // namespace

std::string icon_cache_key(std::string_view path, std::int64_t modified_seconds) {
    return fmt::format("{}:{}", path, modified_seconds);
}

std::string icon_cache_file_name(std::string_view key) {
    // Hashing the key gives a fixed-length name whatever the path holds. A new Info.plist time
    // gives a new key and so a new file, and the old file is no longer looked up.
    return fmt::format("{:016x}.png", fnv1a_64(key));
}

std::string icon_cache_folder(std::string_view home) {
    const platform::HomePlace place = platform::home_row_place(home, kIconCacheRow);
    // An empty rest means the row is the base folder itself; joining it would leave a trailing
    // "/".
    return place.rest.empty() ? place.base : place.base + "/" + place.rest;
}

std::optional<std::string> icon_cache_path(std::string_view home, std::string_view path) {
    const std::string bundle(path);
    // The key uses `path` as given, so two spellings of the same bundle get separate cache files.
    // For example, path "/A.app" with an Info.plist time of 42 gives the key "/A.app:42".
    auto seconds = modified_seconds(bundle + "/Contents/Info.plist");
    if (!seconds) seconds = modified_seconds(bundle);
    if (!seconds) return std::nullopt;
    return icon_cache_folder(home) + "/" + icon_cache_file_name(icon_cache_key(path, *seconds));
}

std::string base64_encode(std::string_view png) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "data:image/png;base64,";
    // Each group of up to three bytes becomes four characters, so 5 bytes reserve (5 + 2) / 3 * 4
    // = 8 extra.
    out.reserve(out.size() + (png.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= png.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(png[i]) << 16) |
                                (static_cast<unsigned char>(png[i + 1]) << 8) |
                                static_cast<unsigned char>(png[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two characters plus "=="; two leftover bytes give three characters
    // plus "=".
    if (const std::size_t rest = png.size() - i; rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(png[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(png[i + 1]) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<void> check_icon_path(std::string_view path) {
    const std::string_view name = last_component(path);
    // The name is tested before stat, so a path of the wrong shape is reported as invalid even
    // when it exists.
    if (path.empty() || path.front() != '/' || name == ".." || name == "/" ||
        !has_app_extension(name))
        return std::unexpected(CommandError::invalid(fmt::format("{} is not an app", path)));
    struct stat status {};
    if (::stat(std::string(path).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::unexpected(
            CommandError{CommandErrorKind::NotFound, fmt::format("{} no longer exists", path)});
    return ok();
}

std::optional<std::string> read_cached_icon(const std::string& file) {
    auto bytes = platform::read_whole_regular_file(file, kCachedIconMaxBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

void store_cached_icon(const std::string& file, std::string_view png) {
    // A file written in place could be read half-written by a concurrent call, or left torn by
    // a crash and then served on every later run: the bytes go to a temporary name in the
    // same folder first and only a complete file is renamed into place.
    static std::atomic<std::uint64_t> counter{0};
    std::error_code error;
    const std::filesystem::path target(file);
    // An error here is ignored: if the folder is still missing, the open below fails and nothing
    // is cached.
    std::filesystem::create_directories(target.parent_path(), error);
    // The process id and a per-process counter give concurrent writers in other processes and
    // threads distinct temporary names. O_EXCL refuses any name that already exists.
    const std::string temporary =
        fmt::format("{}.{}-{}.tmp", file, ::getpid(), counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string_view rest = png;
    bool written = true;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write also ends the loop, which could otherwise repeat forever.
        if (n <= 0) {
            written = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // A failed close can mean lost data, so the temporary file is removed instead of renamed into
    // place.
    if (::close(fd) != 0) written = false;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) ::unlink(temporary.c_str());
}

std::vector<IcnsMember> icns_members(std::string_view file) {
    std::vector<IcnsMember> members;
    if (file.size() < 8 || file.substr(0, 4) != "icns") return members;
    // The header's length bounds the table; a shorter file ends it where the bytes end.
    const std::size_t end = std::min<std::size_t>(big_endian_u32(file, 4), file.size());
    std::size_t at = 8;
    while (at + 8 <= end) {
        const std::uint32_t length = big_endian_u32(file, at + 4);
        // A length under 8 would not move past its own header, and one past end would run beyond
        // the table.
        if (length < 8 || length > end - at) break;
        members.push_back({std::string(file.substr(at, 4)), file.substr(at + 8, length - 8)});
        at += length;
    }
    return members;
}

std::optional<std::uint32_t> png_width(std::string_view data) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (data.size() < 24 || data.substr(0, 8) != kPngSignature || data.substr(12, 4) != "IHDR")
        return std::nullopt;
    return big_endian_u32(data, 16);
}

std::optional<IcnsMember> choose_icon_member(const std::vector<IcnsMember>& members) {
    const IcnsMember* narrowest_fit = nullptr;
    const IcnsMember* widest = nullptr;
    std::uint32_t fit_width = 0;
    std::uint32_t widest_width = 0;
    for (const IcnsMember& member : members) {
        const auto width = png_width(member.data);
        if (!width) continue;
        // Widths 32, 128 and 256 give 128. Widths 16 and 32 give 32 through `widest`. The strict
        // comparisons keep the first of equal widths.
        if (*width >= static_cast<std::uint32_t>(kIconPixels) &&
            (!narrowest_fit || *width < fit_width)) {
            narrowest_fit = &member;
            fit_width = *width;
        }
        if (!widest || *width > widest_width) {
            widest = &member;
            widest_width = *width;
        }
    }
    // The returned member's data still views the file bytes behind `members`, so those bytes must
    // outlive it.
    if (narrowest_fit) return *narrowest_fit;
    if (widest) return *widest;
    return std::nullopt;
}

std::optional<std::string> bundle_icon_file(const AppBundle& bundle) {
    // The property list is outside input: only a plain name is joined to the folder, so no
    // value can point the read outside Contents/Resources.
    std::string name;
    // CFBundleIconFile wins even when it is refused: a value that is not a plain name gives
    // nothing rather than falling back to CFBundleIconName.
    if (bundle.icon_file) {
        if (!is_plain_name(*bundle.icon_file)) return std::nullopt;
        name = *bundle.icon_file;
        // Only a name without an extension gets ".icns": "AppIcon" becomes "AppIcon.icns", while
        // "AppIcon.png" stays as it is.
        if (std::filesystem::path(name).extension().empty()) name += ".icns";
    } else if (bundle.icon_name) {
        if (!is_plain_name(*bundle.icon_name)) return std::nullopt;
        name = *bundle.icon_name + ".icns";
    } else {
        return std::nullopt;
    }
    return bundle.path + "/Contents/Resources/" + name;
}

}  // namespace vantorel::apps
