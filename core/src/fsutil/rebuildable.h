#pragma once

// Whether a folder is rebuildable build output (installed dependencies, compiler output, test
// caches, virtual environments), judged from its name and the marker files around it, and
// whether a folder is a package bundle that walkers treat as one item. Nothing here reads a
// file; only status calls on marker paths are made.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace vantorel::fsutil {

/// The kinds of rebuildable output. The values are fixed; `artifact_kind_text` gives the
/// identifier written to the page.
enum class ArtifactKind : std::uint8_t {
    NodeModules = 0,
    Next = 1,
    Nuxt = 2,
    SvelteKit = 3,
    Turbo = 4,
    ParcelCache = 5,
    Expo = 6,
    Angular = 7,
    Dist = 8,
    Build = 9,
    Out = 10,
    Target = 11,
    Venv = 12,
    Tox = 13,
    PytestCache = 14,
    MypyCache = 15,
    Pods = 16,
    Gradle = 17,
    GradleBuild = 18,
    DartTool = 19,
    Vendor = 20,
    ZigCache = 21,
    Terraform = 22,
};

inline constexpr std::size_t kArtifactKindCount = 23;

/// "node-modules", "next", ... "terraform".
[[nodiscard]] std::string_view artifact_kind_text(ArtifactKind kind);

/// Where the marker of a row must be, if anywhere.
enum class MarkerPlace : std::uint8_t {
    None,             ///< the name alone decides
    Beside,           ///< `marker` is a regular file in the folder's parent
    Inside,           ///< `marker` is a regular file in the folder itself
    AnyGradleBeside,  ///< one of `kGradleFiles` is a regular file in the parent
};

/// One way a folder name can be rebuildable output. A name may have several rows (tested in
/// table order) and a kind several names.
struct ArtifactRow {
    std::string_view folder_name;
    ArtifactKind kind;
    MarkerPlace place;
    std::string_view marker;
};

inline constexpr std::array<std::string_view, 4> kGradleFiles{
    "build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"};

inline constexpr std::array<ArtifactRow, 26> kArtifactRows{{
    {"node_modules", ArtifactKind::NodeModules, MarkerPlace::None, ""},
    {".next", ArtifactKind::Next, MarkerPlace::Beside, "package.json"},
    {".nuxt", ArtifactKind::Nuxt, MarkerPlace::Beside, "package.json"},
    {".svelte-kit", ArtifactKind::SvelteKit, MarkerPlace::Beside, "package.json"},
    {".turbo", ArtifactKind::Turbo, MarkerPlace::Beside, "package.json"},
    {".parcel-cache", ArtifactKind::ParcelCache, MarkerPlace::Beside, "package.json"},
    {".expo", ArtifactKind::Expo, MarkerPlace::Beside, "package.json"},
    {".angular", ArtifactKind::Angular, MarkerPlace::Beside, "package.json"},
    {"dist", ArtifactKind::Dist, MarkerPlace::Beside, "package.json"},
    // A build folder beside a Gradle file is Gradle's, whatever else lies beside it.
    {"build", ArtifactKind::GradleBuild, MarkerPlace::AnyGradleBeside, ""},
    {"build", ArtifactKind::Build, MarkerPlace::Beside, "package.json"},
    {"out", ArtifactKind::Out, MarkerPlace::Beside, "package.json"},
    {"target", ArtifactKind::Target, MarkerPlace::Beside, "Cargo.toml"},
    {"venv", ArtifactKind::Venv, MarkerPlace::Inside, "pyvenv.cfg"},
    {".venv", ArtifactKind::Venv, MarkerPlace::Inside, "pyvenv.cfg"},
    {"env", ArtifactKind::Venv, MarkerPlace::Inside, "pyvenv.cfg"},
    {".tox", ArtifactKind::Tox, MarkerPlace::None, ""},
    {".pytest_cache", ArtifactKind::PytestCache, MarkerPlace::None, ""},
    {".mypy_cache", ArtifactKind::MypyCache, MarkerPlace::None, ""},
    {"Pods", ArtifactKind::Pods, MarkerPlace::Beside, "Podfile"},
    {".gradle", ArtifactKind::Gradle, MarkerPlace::AnyGradleBeside, ""},
    {".dart_tool", ArtifactKind::DartTool, MarkerPlace::Beside, "pubspec.yaml"},
    {"vendor", ArtifactKind::Vendor, MarkerPlace::Beside, "composer.json"},
    {"zig-cache", ArtifactKind::ZigCache, MarkerPlace::None, ""},
    {".zig-cache", ArtifactKind::ZigCache, MarkerPlace::None, ""},
    {".terraform", ArtifactKind::Terraform, MarkerPlace::None, ""},
}};

/// The package-bundle extensions, compared without regard to ASCII case.
inline constexpr std::array<std::string_view, 26> kPackageBundleExtensions{
    "app",           "appex",        "aplibrary",     "band",
    "bundle",        "docarchive",   "fcpbundle",     "framework",
    "imovielibrary", "kext",         "logicx",        "migratedphotolibrary",
    "musiclibrary",  "photolibrary", "photoslibrary", "playground",
    "plugin",        "pvm",          "sparsebundle",  "tvlibrary",
    "utm",           "vmwarevm",     "xcarchive",     "xcodeproj",
    "xcworkspace",   "xpc",
};

/// The kind of rebuildable output that the folder at `path`, named `name` (its last
/// component), is; nothing when it is none or has no parent. Names match exactly, case
/// included.
[[nodiscard]] std::optional<ArtifactKind> classify_rebuildable(std::string_view path,
                                                               std::string_view name);

/// The same for the subfolder `name` of the open folder `folder_fd`: its markers are looked
/// at relative to that folder, so the answer costs the same at any depth.
[[nodiscard]] std::optional<ArtifactKind> classify_rebuildable_in(int folder_fd,
                                                                  std::string_view name);

/// False when no kind of rebuildable output has the name `name`: `classify_rebuildable` then
/// gives nothing whatever lies around the folder.
[[nodiscard]] bool may_be_rebuildable(std::string_view name);

/// True when the last component of `path` (a path or a bare name) has one of the
/// package-bundle extensions. A name whose only dot is its first character has no extension.
[[nodiscard]] bool is_package_bundle(std::string_view path);

/// True when `folder` joined with `name` is a regular file (links followed; any failure is
/// false).
[[nodiscard]] bool has_marker_file(std::string_view folder, std::string_view name);

/// True when `has_marker_file` holds for any of `names`, tested in order.
[[nodiscard]] bool has_any_marker_file(std::span<const std::string_view> names,
                                       std::string_view folder);

}  // namespace vantorel::fsutil
