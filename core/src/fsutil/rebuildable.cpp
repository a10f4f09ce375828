#include "fsutil/rebuildable.h"

#include <fcntl.h>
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

// `marker(inside, name)`: whether the marker file `name` is there, in the folder itself
// (`inside`) or beside it.
template <typename Marker>
bool marker_present(const ArtifactRow& row, Marker&& marker) {
    switch (row.place) {
        case MarkerPlace::None:
            return true;
        case MarkerPlace::Beside:
            return marker(false, row.marker);
        case MarkerPlace::Inside:
            return marker(true, row.marker);
        case MarkerPlace::AnyGradleBeside:
            for (const std::string_view name : kGradleFiles)
                if (marker(false, name)) return true;
            return false;
    }
    return false;
}

// The kind of the folder `name` by the first row whose marker `marker` finds.
template <typename Marker>
std::optional<ArtifactKind> classify_by_rows(std::string_view name, Marker&& marker) {
    for (const ArtifactRow& row : kArtifactRows) {
        if (row.folder_name != name) continue;
        if (marker_present(row, marker)) return row.kind;
    }
    return std::nullopt;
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
    return classify_by_rows(name, [&](bool inside, std::string_view marker) {
        return has_marker_file(inside ? std::string_view(normalized) : parent, marker);
    });
}

std::optional<ArtifactKind> classify_rebuildable_at(int parent_fd, std::string_view name) {
    if (name.size() < 3 || name.size() > 13) return std::nullopt;
    const std::string own(name);
    return classify_by_rows(name, [&](bool inside, std::string_view marker) {
        const std::string path = inside ? join_path(own, marker) : std::string(marker);
        struct stat status {};
        return ::fstatat(parent_fd, path.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
    });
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
