/*
 * Classifies folders as rebuildable output by looking the folder name up in kArtifactRows and then
 * checking the row's marker with a status call. classify_with holds the table walk shared by both
 * entry points. classify_rebuildable checks markers by path, using the normalised path and its
 * parent, while classify_rebuildable_in checks them relative to an open folder descriptor through
 * fstatat. is_package_bundle separately compares a name's extension with kPackageBundleExtensions,
 * ignoring ASCII case.
 */
#include "fsutil/rebuildable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "base/paths.h"
#include "base/text.h"

namespace vantorel::fsutil {
namespace {

// Indexed by the enum's numeric value, so the order here must follow the ArtifactKind values 0 to
// 22.
constexpr std::array<std::string_view, kArtifactKindCount> kKindTexts{
    "node-modules", "next",      "nuxt",         "svelte-kit", "turbo",     "parcel-cache",
    "expo",         "angular",   "dist",         "build",      "out",       "target",
    "venv",         "tox",       "pytest-cache", "mypy-cache", "pods",      "gradle",
    "gradle-build", "dart-tool", "vendor",       "zig-cache",  "terraform",
};

// Whether the row's marker is there; `has_file(inside, marker)` looks for a regular file in
// the folder itself (inside) or beside it.
template <typename HasFile>
bool marker_present(const ArtifactRow& row, HasFile&& has_file) {
    // Each place decides which folder the lookup targets; AnyGradleBeside succeeds on the first
    // Gradle file found, in kGradleFiles order.
    switch (row.place) {
        case MarkerPlace::None:
            return true;
        case MarkerPlace::Beside:
            return has_file(false, row.marker);
        case MarkerPlace::Inside:
            return has_file(true, row.marker);
        case MarkerPlace::AnyGradleBeside:
            for (const std::string_view marker : kGradleFiles)
                if (has_file(false, marker)) return true;
            return false;
    }
    return false;
}

// Folder names run from 3 to 13 bytes; anything else answers at once.
bool name_in_table(std::string_view name) {
    // The bounds match the table: "out" and "env" are 3 bytes, ".parcel-cache" and ".pytest_cache"
    // are 13. A longer folder name added to the table needs this range widened, or it will never
    // match.
    if (name.size() < 3 || name.size() > 13) return false;
    for (const ArtifactRow& row : kArtifactRows)
        if (row.folder_name == name) return true;
    return false;
}

template <typename HasFile>
std::optional<ArtifactKind> classify_with(std::string_view name, HasFile&& has_file) {
    if (!name_in_table(name)) return std::nullopt;
    // Rows are tried in table order and the first with its marker present wins. So "build" beside
    // a Gradle file is GradleBuild even when package.json is also there, and a name whose markers
    // all fail gives nothing.
    for (const ArtifactRow& row : kArtifactRows) {
        if (row.folder_name != name) continue;
        if (marker_present(row, has_file)) return row.kind;
    }
    return std::nullopt;
}

bool regular_file_at(int folder_fd, const std::string& relative) {
    if (relative.find('\0') != std::string::npos) return false;
    struct stat status {};
    // Flags 0 means symbolic links are followed, so a link to a regular file counts as a marker.
    return ::fstatat(folder_fd, relative.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode);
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

bool may_be_rebuildable(std::string_view name) {
    return name_in_table(name);
}

std::optional<ArtifactKind> classify_rebuildable(std::string_view path, std::string_view name) {
    if (!name_in_table(name)) return std::nullopt;
    const std::string normalized = normalize_path(path);
    // The root has no parent to hold a marker, and an empty path names nothing, so both give
    // nothing.
    if (normalized == "/" || path.empty()) return std::nullopt;
    const std::string parent = parent_of(normalized);
    return classify_with(name, [&](bool inside, std::string_view marker) {
        return has_marker_file(inside ? normalized : parent, marker);
    });
}

std::optional<ArtifactKind> classify_rebuildable_in(int folder_fd, std::string_view name) {
    return classify_with(name, [&](bool inside, std::string_view marker) {
        std::string relative;
        if (inside) {
            relative.reserve(name.size() + 1 + marker.size());
            // An inside marker is looked up as "name/marker" under the descriptor, for example
            // "venv/pyvenv.cfg"; a beside marker is the marker name alone.
            relative.append(name).push_back('/');
        }
        relative.append(marker);
        return regular_file_at(folder_fd, relative);
    });
}

bool is_package_bundle(std::string_view path) {
    const std::string_view name = last_name(path);
    const std::size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an extension, so ".app" is not a bundle;
    // "X.APP" is one, by case-insensitive match.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (!is_valid_utf8(extension)) return false;
    for (const std::string_view known : kPackageBundleExtensions)
        if (ascii_equal_ignoring_case(extension, known)) return true;
    return false;
}

}  // namespace vantorel::fsutil
