/*
 * Table-driven tests of the project helpers. Each case builds a fresh temporary folder and writes
 * the listed files into it. It then checks what project_name, project_display_name,
 * js_package_manager, python_install_command and restore_and_risk give for that folder. Cases
 * share nothing but their table, because every iteration makes its own TempDir, so one case's
 * manifests never reach the next. Together the tables fix the order of precedence: which manifest
 * is read first, which lock file wins, which Python file decides, and how each artifact kind maps
 * to a restore command and a risk label.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "projects/manifests.h"
#include "projects/restore.h"
#include "support/temp_dir.h"

namespace vantorel::projects {
namespace {

using testing::TempDir;
using Files = std::map<std::string, std::string>;

// Writes every path/content pair through TempDir::write, in the map's sorted path order. An empty
// map writes nothing, which the "nothing" and empty-Files cases rely on.
void write_all(const TempDir& dir, const Files& files) {
    for (const auto& [path, content] : files) dir.write(path, content);
}

// Shows how names fall through between manifests: an empty name or unparsable package.json moves
// on to the next manifest. It also pins each format's own rules. In Cargo.toml only a [package]
// header counts, even with spaces inside the brackets. The first name line under it decides, so an
// unquoted value gives none rather than the later quoted one.
TEST(ProjectName, SourcesInOrder) {
    struct Case {
        const char* what;
        Files files;
        // nullopt means no manifest gave a usable name.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"package.json name", {{"package.json", R"({"name":"shop","version":"1.0.0"})"}}, "shop"},
        {"JSON escapes are decoded", {{"package.json", R"({"name":"caf\u00e9"})"}}, "café"},
        {"empty package.json name falls through to Cargo.toml",
         {{"package.json", R"({"name":""})"}, {"Cargo.toml", "[package]\nname = \"crab\"\n"}},
         "crab"},
        {"package.json name not a string", {{"package.json", R"({"name":5})"}}, std::nullopt},
        {"package.json top level not an object", {{"package.json", R"(["name"])"}}, std::nullopt},
        {"package.json not JSON, composer.json named",
         {{"package.json", "{name: shop"}, {"composer.json", R"({"name":"acme/site"})"}},
         "acme/site"},
        {"Cargo.toml double quotes", {{"Cargo.toml", "[package]\nname = \"crab\"\n"}}, "crab"},
        {"Cargo.toml single quotes with comment",
         {{"Cargo.toml", "[package]\nversion = \"1\"\n  name='crab' # the crate\n"}},
         "crab"},
        {"Cargo.toml CRLF lines", {{"Cargo.toml", "[package]\r\nname = \"crab\"\r\n"}}, "crab"},
        {"Cargo.toml unquoted value stops the search",
         {{"Cargo.toml", "[package]\nname = crab\nname = \"later\"\n"}},
         std::nullopt},
        {"Cargo.toml mismatched quotes",
         {{"Cargo.toml", "[package]\nname = \"crab'\n"}},
         std::nullopt},
        {"Cargo.toml too short a value",
         {{"Cargo.toml", "[package]\nname = \"\"\n"}},
         std::nullopt},
        {"Cargo.toml name only under [workspace.package]",
         {{"Cargo.toml", "[workspace.package]\nname = \"ws\"\n[dependencies]\nname = \"x\"\n"}},
         std::nullopt},
        {"Cargo.toml name in a later [package] after another section",
         {{"Cargo.toml", "[dependencies]\nname = \"dep\"\n[ package ]\nname = \"crab\"\n"}},
         "crab"},
        {"pyproject [project]",
         {{"pyproject.toml", "[tool.poetry]\nname = \"poet\"\n[project]\nname = \"proj\"\n"}},
         "proj"},
        {"pyproject [tool.poetry] without [project]",
         {{"pyproject.toml", "[tool.poetry]\nname = \"poet\"\n"}},
         "poet"},
        {"pubspec quoted value",
         {{"pubspec.yaml", "description: x\nname: \"flappy\"\n"}},
         "flappy"},
        {"pubspec single-quoted value", {{"pubspec.yaml", "name: 'flappy'  \n"}}, "flappy"},
        {"pubspec indented name ignored",
         {{"pubspec.yaml", "deps:\n  name: inner\n"}},
         std::nullopt},
        {"pubspec empty value gives none and no later line",
         {{"pubspec.yaml", "name: ''\nname: late\n"}},
         std::nullopt},
        {"composer.json", {{"composer.json", R"({"name":"acme/site"})"}}, "acme/site"},
        {"not UTF-8", {{"package.json", "{\"name\":\"\xff\"}"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_all(dir, c.files);
        // Streaming c.what labels a failure with its case, since all cases share one TEST.
        EXPECT_EQ(project_name(dir.str()), c.expected) << c.what;
    }
}

// A FIFO stands under package.json, so it must be skipped and the name taken from Cargo.toml. If
// it were opened for reading, the test would hang rather than fail.
TEST(ProjectName, ReadsOnlyRegularFiles) {
    TempDir dir;
    // A pipe under a manifest's name would block a plain read forever.
    ASSERT_EQ(::mkfifo((dir / "package.json").c_str(), 0644), 0);
    dir.write("Cargo.toml", "[package]\nname = \"crab\"\n");
    EXPECT_EQ(project_name(dir.str()), "crab");
}

// Every case queries shop/web. Its own named manifest gives the name alone. A named parent
// manifest gives "parentname/web". A parent manifest with no name gives "shop/web". No parent
// manifest gives just "web".
TEST(ProjectDisplayName, NamedByParentManifest) {
    struct Case {
        const char* what;
        Files files;
        std::string expected;
    };
    const Case cases[] = {
        {"own manifest", {{"shop/web/package.json", R"({"name":"storefront"})"}}, "storefront"},
        {"parent Cargo.toml names the package",
         {{"shop/Cargo.toml", "[package]\nname = \"tools\"\n"}, {"shop/web/README", ""}},
         "tools/web"},
        {"parent manifest without a name gives the parent's folder name",
         {{"shop/package.json", "{}"}, {"shop/web/README", ""}},
         "shop/web"},
        {"no manifest in the parent", {{"shop/notes.txt", ""}, {"shop/web/README", ""}}, "web"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_all(dir, c.files);
        // shop/web exists in every case because each case writes a file inside it.
        EXPECT_EQ(project_display_name((dir / "shop/web").string()), c.expected) << c.what;
    }
}

// Counting the project p as depth 0, the search looks at p, e, d, c and b (depth 4) and stops at
// the root. For example, a/b/pnpm-lock.yaml at depth 4 gives Pnpm, while a/pnpm-lock.yaml at depth
// 5 falls back to Npm. With root a/b/c/d/e, a lock at d lies above the root and is ignored. With
// root a/b/c/d, the root itself is searched.
TEST(JsPackageManager, NearestLockFileWithinRootAndFiveFolders) {
    struct Case {
        const char* what;
        const char* lock;  // relative to the temp folder; the project is a/b/c/d/e/p
        const char* root;  // relative to the temp folder
        JsPackageManager expected;
    };
    using M = JsPackageManager;
    const Case cases[] = {
        {"beside", "a/b/c/d/e/p/yarn.lock", "", M::Yarn},
        {"bun text lock", "a/b/c/d/e/p/bun.lock", "", M::Bun},
        {"bun binary lock", "a/b/c/d/e/p/bun.lockb", "", M::Bun},
        {"two folders up inside the root", "a/b/c/d/pnpm-lock.yaml", "a", M::Pnpm},
        {"two folders up, above the root", "a/b/c/d/pnpm-lock.yaml", "a/b/c/d/e", M::Npm},
        {"at the root itself", "a/b/c/d/pnpm-lock.yaml", "a/b/c/d", M::Pnpm},
        {"four folders up is the last seen", "a/b/pnpm-lock.yaml", "", M::Pnpm},
        {"five folders up is never seen", "a/pnpm-lock.yaml", "", M::Npm},
        {"package-lock", "a/b/c/d/e/p/package-lock.json", "", M::Npm},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.mkdir("a/b/c/d/e/p");
        dir.write(c.lock, "");
        // An empty root string stands for the temp folder itself.
        const std::string root = std::string(c.root).empty() ? dir.str() : (dir / c.root).string();
        EXPECT_EQ(js_package_manager((dir / "a/b/c/d/e/p").string(), root), c.expected) << c.what;
    }
    // Within one folder bun wins over pnpm, pnpm over yarn, yarn over npm; the nearest folder
    // wins over the order.
    TempDir dir;
    // p holds yarn.lock and package-lock.json, and pnpm-lock.yaml sits one folder up. Yarn wins
    // because it is nearer, even though pnpm ranks higher. Adding bun.lockb to p then makes the
    // answer Bun.
    write_all(dir, {{"p/yarn.lock", ""}, {"p/package-lock.json", ""}, {"pnpm-lock.yaml", ""}});
    EXPECT_EQ(js_package_manager((dir / "p").string(), dir.str()), M::Yarn);
    dir.write("p/bun.lockb", "");
    EXPECT_EQ(js_package_manager((dir / "p").string(), dir.str()), M::Bun);
}

// The first file in each case should decide; the files after it rank lower and are present to show
// they do not override. The order runs uv.lock, poetry.lock, Pipfile, requirements.txt, then
// pyproject.toml or setup.py. A folder with none of these gives nullopt.
TEST(PythonInstallCommand, FirstFileDecides) {
    struct Case {
        std::vector<const char*> files;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"uv.lock", "requirements.txt"}, "uv sync"},
        {{"poetry.lock", "Pipfile"}, "poetry install"},
        {{"Pipfile", "requirements.txt"}, "pipenv install"},
        {{"requirements.txt", "pyproject.toml"}, "pip install -r requirements.txt"},
        {{"pyproject.toml", "setup.py"}, "pip install -e ."},
        {{"setup.py"}, "pip install -e ."},
        {{"README.md"}, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* file : c.files) dir.write(file, "");
        // The deciding file labels the failure.
        EXPECT_EQ(python_install_command(dir.str()), c.expected) << c.files.front();
    }
    TempDir dir;
    // Only a regular file counts, so a folder named uv.lock gives no command.
    dir.mkdir("uv.lock");  // a folder is not a file
    EXPECT_EQ(python_install_command(dir.str()), std::nullopt);
}

// Row i must hold the kind whose underlying value is i. The table can then be indexed by a kind's
// value, and a reordered or missing row fails here.
TEST(KindRows, OneRowPerKindInKindOrder) {
    for (std::size_t i = 0; i < kKindRows.size(); ++i)
        EXPECT_EQ(static_cast<std::size_t>(kKindRows[i].kind), i);
}

// Each kind's restore command is compared directly, and its risk through risk_text, against "safe"
// or "review".
TEST(RestoreAndRisk, EveryKind) {
    using K = fsutil::ArtifactKind;
    struct Case {
        K kind;
        Files files;
        std::optional<std::string> restore;
        const char* risk;
        // The build output's own name.
        const char* folder = "out";
    };
    // npm is a bare package.json without scripts; builds declares a build script, which the
    // build-output kinds need.
    const Files npm{{"package.json", "{}"}};
    const std::string builds = R"({"scripts": {"build": "tsc"}})";
    // node_modules with a lock but no package.json gives no command and "review". Dist, Build and
    // Out need a non-empty string under scripts.build. Without one they give no command, yet stay
    // "review" either way. Yarn and pnpm use "<manager> build", while npm and bun use "run build".
    const Case cases[] = {
        {K::NodeModules, npm, "npm install", "safe"},
        {K::NodeModules, {{"package.json", "{}"}, {"bun.lockb", ""}}, "bun install", "safe"},
        {K::NodeModules, {{"package.json", "{}"}, {"pnpm-lock.yaml", ""}}, "pnpm install", "safe"},
        {K::NodeModules, {{"package.json", "{}"}, {"yarn.lock", ""}}, "yarn", "safe"},
        {K::NodeModules, {{"yarn.lock", ""}}, std::nullopt, "review"},
        {K::Next, npm, std::nullopt, "safe"},
        {K::Nuxt, npm, std::nullopt, "safe"},
        {K::SvelteKit, npm, std::nullopt, "safe"},
        {K::Turbo, npm, std::nullopt, "safe"},
        {K::ParcelCache, npm, std::nullopt, "safe"},
        {K::Expo, npm, std::nullopt, "safe"},
        {K::Angular, npm, std::nullopt, "safe"},
        {K::Dist, {{"package.json", builds}}, "npm run build", "review"},
        {K::Build, {{"package.json", builds}, {"bun.lock", ""}}, "bun run build", "review"},
        {K::Out, {{"package.json", builds}, {"pnpm-lock.yaml", ""}}, "pnpm build", "review"},
        {K::Dist, {{"package.json", builds}, {"yarn.lock", ""}}, "yarn build", "review"},
        // Without a build script the command would fail with "Missing script".
        {K::Dist, npm, std::nullopt, "review"},
        {K::Build, {{"package.json", R"({"scripts": {"test": "jest"}})"}}, std::nullopt, "review"},
        {K::Out, {{"package.json", R"({"scripts": {"build": ""}})"}}, std::nullopt, "review"},
        {K::Dist, {{"package.json", R"({"scripts": "build"})"}}, std::nullopt, "review"},
        {K::Dist, {{"package.json", R"({"build": "tsc"})"}}, std::nullopt, "review"},
        {K::Target, {{"Cargo.toml", ""}}, "cargo build", "safe"},
        {K::Venv, {{"uv.lock", ""}, {"requirements.txt", ""}}, "uv sync", "safe", ".venv"},
        {K::Venv, {{"poetry.lock", ""}}, "poetry install", "safe", ".venv"},
        // pip alone would install into the user's own Python: the environment comes first.
        {K::Venv,
         {{"requirements.txt", ""}},
         "python3 -m venv .venv && .venv/bin/pip install -r requirements.txt",
         "safe",
         ".venv"},
        {K::Venv,
         {{"pyproject.toml", ""}},
         "python3 -m venv env && env/bin/pip install -e .",
         "safe",
         "env"},
        {K::Venv,
         {{"setup.py", ""}},
         "python3 -m venv venv && venv/bin/pip install -e .",
         "safe",
         "venv"},
        {K::Venv, {}, std::nullopt, "review", ".venv"},
        {K::Tox, {}, "tox", "safe"},
        {K::PytestCache, {}, std::nullopt, "safe"},
        {K::MypyCache, {}, std::nullopt, "safe"},
        {K::Pods, {{"Podfile", ""}}, "pod install", "safe"},
        {K::Gradle, {{"build.gradle", ""}}, std::nullopt, "safe"},
        {K::GradleBuild,
         {{"build.gradle", ""}, {"gradlew", "#!/bin/sh\n"}},
         "./gradlew build",
         "safe"},
        {K::GradleBuild, {{"build.gradle", ""}}, "gradle build", "safe"},
        {K::DartTool,
         {{"pubspec.yaml", "dependencies:\n  flutter:\n    sdk: flutter\n"}},
         "flutter pub get",
         "safe"},
        {K::DartTool, {{"pubspec.yaml", "name: cli\n"}}, "dart pub get", "safe"},
        {K::Vendor, {{"composer.json", "{}"}}, "composer install", "review"},
        {K::ZigCache, {}, std::nullopt, "safe"},
        {K::Terraform, {}, "terraform init", "safe"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_all(dir, c.files);
        // Passing the temp folder as both project and root keeps the lock-file search from
        // climbing above the fixture.
        const RestoreAndRisk got = restore_and_risk(c.kind, dir.str(), dir.str(), c.folder);
        // The label joins the kind's text, the folder and the content of the map's first file by
        // path, or nothing when the case has no files.
        const std::string what = std::string(fsutil::artifact_kind_text(c.kind)) + " " + c.folder +
                                 " " + (c.files.empty() ? std::string() : c.files.begin()->second);
        EXPECT_EQ(got.restore, c.restore) << what;
        EXPECT_EQ(risk_text(got.risk), c.risk) << what;
    }
}

}  // namespace
}  // namespace vantorel::projects
