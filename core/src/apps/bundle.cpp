/*
 * Reads an application bundle folder into an AppBundle record. read_app_bundle checks the name and
 * that the path is a folder, then takes the name from the file stem and lets Info.plist values
 * replace it. It then records the store receipt and whether the bundle lies in a system location.
 * app_category_name turns a category key into display text through a small table, with a
 * word-splitting fallback. is_system_app compares resolved paths with the system folder, and with
 * a fixture system root's folder when one is set; no state is kept between calls.
 */
#include "apps/bundle.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/plist.h"
#include "platform/env.h"
#include "unicode/text.h"

namespace vantorel::apps {
namespace {

// One table row: `rest` is the category text after kCategoryPrefix and is compared exactly;
// `display` is returned unchanged.
struct CategoryRow {
    std::string_view rest;
    std::string_view display;
};

// Categories whose display text is not made from their words.
constexpr std::array<CategoryRow, 3> kCategoryNames{{
    {"graphics-design", "Graphics & Design"},
    {"social-networking", "Social Networking"},
    {"photography", "Photography"},
}};

constexpr std::string_view kCategoryPrefix = "public.app-category.";

// A string value of the dictionary, trimmed; nothing when absent, not a string or blank.
std::optional<std::string> text_at(const fsutil::PlistValue& dict, std::string_view key) {
    // A null from string_at gives nothing, so a key whose value is not a string is treated like a
    // missing key.
    const std::string* value = dict.string_at(key);
    if (value == nullptr) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string file_stem_of(std::string_view name) {
    // Only the last extension is removed: "Foo.bar.app" gives "Foo.bar". A dot at position 0 is
    // not an extension, so ".app" keeps its whole name.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return lossy_utf8(name);
    return lossy_utf8(name.substr(0, dot));
}

bool is_regular_following_links(const std::string& path) {
    // This uses stat, not lstat, so a receipt that is a link to a regular file counts.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool has_app_extension(std::string_view path) {
    const std::string_view name = last_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return ascii_iequal(name.substr(dot + 1), "app");
}

std::optional<AppBundle> read_app_bundle(std::string_view path) {
    if (!has_app_extension(path)) return std::nullopt;
    const std::string path_text(path);
    struct stat status {};
    // stat follows links, so a link to a bundle folder is read, while a plain file named like an
    // app is rejected.
    if (::stat(path_text.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;

    AppBundle bundle;
    bundle.path = path_text;
    bundle.file_stem = file_stem_of(last_name(path));
    bundle.name = bundle.file_stem;
    // A property list that cannot be read leaves the record named after its file.
    auto plist = fsutil::read_plist_file(join_path(path, "Contents/Info.plist"));
    if (plist && plist->as_dict() != nullptr) {
        const fsutil::PlistValue& dict = *plist;
        bundle.bundle_name = text_at(dict, "CFBundleName");
        // A display name wins over CFBundleName. With neither, the file stem set above stays,
        // which keeps `name` from being empty.
        if (auto display = text_at(dict, "CFBundleDisplayName")) {
            bundle.name = std::move(*display);
        } else if (bundle.bundle_name) {
            bundle.name = *bundle.bundle_name;
        }
        bundle.bundle_id = text_at(dict, "CFBundleIdentifier");
        bundle.short_version = text_at(dict, "CFBundleShortVersionString");
        bundle.build_version = text_at(dict, "CFBundleVersion");
        if (auto type = text_at(dict, "LSApplicationCategoryType"))
            bundle.category = app_category_name(*type);
        bundle.icon_file = text_at(dict, "CFBundleIconFile");
        bundle.icon_name = text_at(dict, "CFBundleIconName");
        bundle.executable = text_at(dict, "CFBundleExecutable");
    }
    bundle.has_store_receipt =
        is_regular_following_links(join_path(path, "Contents/_MASReceipt/receipt"));
    bundle.is_system = is_system_app(path);
    return bundle;
}

std::optional<std::string> app_category_name(std::string_view type) {
    if (!type.starts_with(kCategoryPrefix)) return std::nullopt;
    const std::string_view rest = type.substr(kCategoryPrefix.size());
    for (const CategoryRow& row : kCategoryNames) {
        // Table rows are matched first and exactly, so "graphics-design" gives its table text
        // rather than the split result "Graphics Design".
        if (row.rest == rest) return std::string(row.display);
    }
    std::string out;
    std::size_t start = 0;
    // The `<=` lets the last piece run when the text ends without "-". Empty pieces from doubled,
    // leading or trailing dashes are skipped, so "developer--tools-" gives "Developer Tools".
    while (start <= rest.size()) {
        std::size_t end = rest.find('-', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view piece = rest.substr(start, end - start);
        if (!piece.empty()) {
            if (!out.empty()) out.push_back(' ');
            out.append(unicode::upper_first(piece));
        }
        start = end + 1;
    }
    // An empty rest, or one made only of dashes, yields no piece and so gives nothing.
    if (out.empty()) return std::nullopt;
    return out;
}

bool is_system_app(std::string_view path) {
    std::string resolved(path);
    const std::string path_text(path);
    if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(path_text.c_str(), nullptr),
                                                         &std::free);
        real) {
        resolved = real.get();
    }
    // When realpath fails above, the path is compared as given.
    const std::string normal = normalize_path(resolved);
    if (is_under_normalized(normal, "/System")) return true;
    // Under a fixture system root, its own "/System" counts too.
    if (platform::system_root()) {
        std::string system = platform::system_location("/System");
        if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(system.c_str(), nullptr),
                                                             &std::free);
            real) {
            system = real.get();
        }
        return is_under_normalized(normal, normalize_path(system));
    }
    return false;
}

}  // namespace vantorel::apps
