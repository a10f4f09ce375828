#include "fsutil/rebuildable.h"

#include <sys/stat.h>

#include <string>

#include "base/paths.h"
#include "base/text.h"

namespace vantorel::fsutil {
namespace {

constexpr std::array<std::string_view, kArtifactKindCount> kKindTexts{
    "node-modules", "next",      "nuxt",         "svelte-kit", "turbo",     "parcel-cache",
    "expo",         "angular",   "dist",         "build",      "out",       "target",
    "venv",         "tox",       "pytest-cache", "mypy-cache", "pods",      "gradle",
    "gradle-build", "dart-tool", "vendor",       "zig-cache",  "terraform",
};

bool marker_present(const ArtifactRow& row, std::string_view path, std::string_view parent) {
    switch (row.place) {
        case MarkerPlace::None:
            return true;
        case MarkerPlace::Beside:
            return has_marker_file(parent, row.marker);
        case MarkerPlace::Inside:
            return has_marker_file(path, row.marker);
        case MarkerPlace::AnyGradleBeside:
            return has_any_marker_file(kGradleFiles, parent);
    }
    return false;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string_view artifact_kind_text(ArtifactKind kind) {
    return kKindTexts[static_cast<std::size_t>(kind)];
}

bool has_marker_file(std::string_view folder, std::string_view name) {
    const std::string path = join_path(folder, name);
    if (path.find('\0') != std::string::npos) return false;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool has_any_marker_file(std::span<const std::string_view> names, std::string_view folder) {
    for (const std::string_view name : names)
        if (has_marker_file(folder, name)) return true;
    return false;
}

std::optional<ArtifactKind> classify_rebuildable(std::string_view path, std::string_view name) {
    // Folder names run from 3 to 13 bytes; anything else answers at once.
    if (name.size() < 3 || name.size() > 13) return std::nullopt;
    const std::string normalized = normalize_path(path);
    if (normalized == "/" || path.empty()) return std::nullopt;
    const std::string parent = parent_of(normalized);
    for (const ArtifactRow& row : kArtifactRows) {
        if (row.folder_name != name) continue;
        if (marker_present(row, normalized, parent)) return row.kind;
    }
    return std::nullopt;
}

bool is_package_bundle(std::string_view path) {
    const std::string_view name = last_name(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return false;
    for (const std::string_view known : kPackageBundleExtensions)
        if (ascii_equal_ignoring_case(extension, known)) return true;
    return false;
}

}  // namespace vantorel::fsutil
