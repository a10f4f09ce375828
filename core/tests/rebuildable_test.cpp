/*
 * Checks the rebuildable-artifact tables and the functions built on them. classify_rebuildable
 * names a folder's kind from its exact name, and from marker files beside it or inside it.
 * has_marker_file and has_any_marker_file look for those markers. is_package_bundle matches a
 * path's extension against kPackageBundleExtensions regardless of ASCII case. Each classification
 * case is built inside its own TempDir project folder, so one case's markers never sit beside
 * another case's candidate.
 */
#include "fsutil/rebuildable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace vantorel::fsutil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Turning every enumerator from 0 to kArtifactKindCount - 1 into text and collecting the results
// in a set gives 23 entries. So 23 distinct identifiers come out, and no two kinds share one.
TEST(ArtifactKinds, IdentifiersAndRows) {
    std::set<std::string_view> ids;
    for (std::size_t k = 0; k < kArtifactKindCount; ++k)
        ids.insert(artifact_kind_text(static_cast<ArtifactKind>(k)));
    EXPECT_EQ(ids.size(), 23u);
    EXPECT_EQ(artifact_kind_text(ArtifactKind::NodeModules), "node-modules");
    EXPECT_EQ(artifact_kind_text(ArtifactKind::GradleBuild), "gradle-build");
    EXPECT_EQ(artifact_kind_text(ArtifactKind::Terraform), "terraform");
    // Every kind can be reached through some folder name.
    std::set<ArtifactKind> reachable;
    for (const auto& row : kArtifactRows) {
        reachable.insert(row.kind);
        // Every row's folder name is between 3 and 13 bytes long, for example "out" at 3 and
        // ".parcel-cache" at 13.
        EXPECT_GE(row.folder_name.size(), 3u);
        EXPECT_LE(row.folder_name.size(), 13u);
    }
    // Collecting the kinds of all rows gives the same 23, so no kind is left without a folder name
    // that reaches it.
    EXPECT_EQ(reachable.size(), 23u);
    EXPECT_EQ(kPackageBundleExtensions.size(), 26u);
}

// One project folder per case: the files beside the candidate folder, what is inside it, and
// the verdict.
struct Case {
    const char* name;
    // `beside` files go in the project folder that holds the candidate, and `inside` files go in
    // the candidate itself. An empty `expected` means the folder is not rebuildable.
    std::vector<const char*> beside;
    std::vector<const char*> inside;
    std::optional<ArtifactKind> expected;
};

// Name-only kinds such as node_modules or .terraform need no marker. The others need the right
// ecosystem's marker beside the folder, or pyvenv.cfg inside it for a virtual environment. A
// Gradle file wins over package.json for "build", giving GradleBuild rather than Build. A marker
// in the wrong place, another ecosystem's marker, a changed letter case ("pods", ".Next") or an
// unknown name all give nullopt.
TEST(ClassifyRebuildable, NamesAndMarkers) {
    using K = ArtifactKind;
    const Case cases[] = {
        {"node_modules", {}, {}, K::NodeModules},
        {".tox", {}, {}, K::Tox},
        {".pytest_cache", {}, {}, K::PytestCache},
        {".mypy_cache", {}, {}, K::MypyCache},
        {"zig-cache", {}, {}, K::ZigCache},
        {".zig-cache", {}, {}, K::ZigCache},
        {".terraform", {}, {}, K::Terraform},
        {".next", {"package.json"}, {}, K::Next},
        {".next", {}, {}, std::nullopt},
        {".nuxt", {"package.json"}, {}, K::Nuxt},
        {".svelte-kit", {"package.json"}, {}, K::SvelteKit},
        {".turbo", {"package.json"}, {}, K::Turbo},
        {".parcel-cache", {"package.json"}, {}, K::ParcelCache},
        {".expo", {"package.json"}, {}, K::Expo},
        {".angular", {"package.json"}, {}, K::Angular},
        {"dist", {"package.json"}, {}, K::Dist},
        {"dist", {}, {}, std::nullopt},
        {"out", {"package.json"}, {}, K::Out},
        {"out", {"Cargo.toml"}, {}, std::nullopt},
        {"build", {"build.gradle", "package.json"}, {}, K::GradleBuild},
        {"build", {"settings.gradle.kts"}, {}, K::GradleBuild},
        {"build", {"package.json"}, {}, K::Build},
        {"build", {}, {}, std::nullopt},
        {"target", {"Cargo.toml"}, {}, K::Target},
        {"target", {}, {}, std::nullopt},
        {"venv", {}, {"pyvenv.cfg"}, K::Venv},
        {".venv", {}, {"pyvenv.cfg"}, K::Venv},
        {"env", {}, {"pyvenv.cfg"}, K::Venv},
        {"env", {"package.json"}, {}, std::nullopt},
        {".venv", {"pyvenv.cfg"}, {}, std::nullopt},
        {"Pods", {"Podfile"}, {}, K::Pods},
        {"Pods", {}, {}, std::nullopt},
        {"pods", {"Podfile"}, {}, std::nullopt},
        {".gradle", {"build.gradle.kts"}, {}, K::Gradle},
        {".gradle", {}, {}, std::nullopt},
        {".dart_tool", {"pubspec.yaml"}, {}, K::DartTool},
        {"vendor", {"composer.json"}, {}, K::Vendor},
        {"vendor", {"Gemfile"}, {}, std::nullopt},
        {"Node_Modules", {}, {}, std::nullopt},
        {".Next", {"package.json"}, {}, std::nullopt},
        {"src", {"package.json"}, {}, std::nullopt},
        {"a_very_long_folder_name", {}, {}, std::nullopt},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        // Cases are numbered project-0/, project-1/ and so on, so each candidate has a parent
        // holding only its own markers.
        const std::string project = "project-" + std::to_string(n++) + "/";
        const auto folder = dir.mkdir(project + c.name);
        for (const char* file : c.beside) dir.write(project + file, "{}");
        for (const char* file : c.inside) dir.write(project + c.name + "/" + file, "x");
        // The full path and the bare name are passed separately; the failure message names the
        // case and how many markers were put beside it.
        EXPECT_EQ(classify_rebuildable(folder.string(), c.name), c.expected)
            << c.name << " beside " << c.beside.size() << " markers";
    }
}

// A marker counts only if it resolves to a regular file. A folder named Cargo.toml is rejected, a
// symlink to a real Cargo.toml is accepted, and a dangling symlink is rejected.
TEST(ClassifyRebuildable, MarkerMustBeARegularFileLinksFollowed) {
    TempDir dir;
    dir.mkdir("folder-marker/target");
    dir.mkdir("folder-marker/Cargo.toml");
    EXPECT_EQ(classify_rebuildable((dir / "folder-marker/target").string(), "target"),
              std::nullopt);

    dir.mkdir("linked/target");
    dir.write("real/Cargo.toml", "[package]");
    fs::create_symlink(dir / "real/Cargo.toml", dir / "linked/Cargo.toml");
    EXPECT_EQ(classify_rebuildable((dir / "linked/target").string(), "target"),
              ArtifactKind::Target);

    dir.mkdir("broken/target");
    fs::create_symlink(dir / "nowhere", dir / "broken/Cargo.toml");
    EXPECT_EQ(classify_rebuildable((dir / "broken/target").string(), "target"), std::nullopt);
}

// Without a parent folder nothing is classified, not even a name-only kind. "/node_modules" still
// has "/" as its parent, so it classifies.
TEST(ClassifyRebuildable, PathsWithoutParentAreNothing) {
    EXPECT_EQ(classify_rebuildable("/", "node_modules"), std::nullopt);
    EXPECT_EQ(classify_rebuildable("", "node_modules"), std::nullopt);
    EXPECT_EQ(classify_rebuildable("/node_modules", "node_modules"), ArtifactKind::NodeModules);
}

TEST(HasMarkerFile, AnyStopsAtTheFirstHit) {
    TempDir dir;
    dir.write("settings.gradle", "");
    EXPECT_TRUE(has_marker_file(dir.str(), "settings.gradle"));
    EXPECT_FALSE(has_marker_file(dir.str(), "build.gradle"));
    EXPECT_TRUE(has_any_marker_file(kGradleFiles, dir.str()));
    // A folder that does not exist gives false rather than an error.
    EXPECT_FALSE(has_any_marker_file(kGradleFiles, (dir / "missing").string()));
}

TEST(IsPackageBundle, ExtensionsIgnoringAsciiCase) {
    for (const std::string_view yes :
         {"Foo.app", "Foo.APP", "/Applications/Foo.app/", "Library.photoslibrary",
          "Disk.sparsebundle", "X.xcodeproj", "Thing.FrameWork", "a.b.xpc"})
        EXPECT_TRUE(is_package_bundle(yes)) << yes;
    // "Foo.\xff" and "app" are separate literals so the hex escape ends after "ff"; otherwise the
    // hex digit 'a' would run into the escape. A bare ".app", a trailing extra extension, "apps",
    // "/" and a path ending in ".." are all rejected.
    for (const std::string_view no : {".app", "Foo.app.zip", "Foo", "Foo.", "/", "", "Foo.app/..",
                                      "Foo.\xff"
                                      "app",
                                      "Foo.apps"})
        EXPECT_FALSE(is_package_bundle(no)) << no;
}

}  // namespace
}  // namespace vantorel::fsutil
