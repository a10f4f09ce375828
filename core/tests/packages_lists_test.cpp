// The listers of Homebrew, the simulator runtimes, Java, rustup, Cargo, RubyGems, Go and the
// version managers, on fixture homes with stand-in tools for what cannot run here.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "packages/list_homebrew.h"
#include "packages/list_simulators.h"
#include "packages/list_toolchains.h"
#include "packages/list_versions.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "packages/scan.h"
#include "platform/env.h"
#include "platform/words.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/package_home.h"

namespace vantorel::packages {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;

// A machine of the test's own with none of the managers' variables set.
struct ListEnv : IsolatedEnv {
    ListEnv() {
        // Each manager variable is cleared so listers use their home-relative defaults unless a
        // test sets one again, as the rustup and Cargo tests do with RUSTUP_HOME and CARGO_HOME.
        for (const char* name : {"PYENV_ROOT", "RUSTUP_HOME", "CARGO_HOME", "GOBIN", "GOPATH"})
            set(name, std::nullopt);
        // Stand-in tools print their fixture documents.
        link_host_tool("cat");
    }
    [[nodiscard]] ScanContext context() const { return resolve_active_interpreters(); }
    // Absolute form of a home-relative path, joined with exactly one slash; for example
    // at(".rustup") gives home() followed by "/.rustup", so the argument should not begin with a
    // slash.
    [[nodiscard]] std::string at(std::string_view relative) const {
        return home() + "/" + std::string(relative);
    }
    // Writes under the fixture's "home/" folder and returns the full path; tests pair it with at()
    // on the same relative path, as the Java and pyenv fixtures do.
    fs::path write(std::string_view relative, std::string_view text) const {
        return dir().write("home/" + std::string(relative), text);
    }
    // Like write() but for folders; tests pass nested paths such as
    // ".asdf/installs/nodejs/18.19.0" in a single call.
    fs::path mkdir(std::string_view relative) const {
        return dir().mkdir("home/" + std::string(relative));
    }
};

using testing::du_bytes;

// Linear search returning the first entry with that id, or nullptr when none matches; the pointer
// refers into the vector, so it stays valid only while that vector lives unchanged.
const PackageEntry* by_id(const std::vector<PackageEntry>& entries, std::string_view id) {
    for (const PackageEntry& entry : entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Ids in the entries' own order, so comparing against a list checks ordering as well as
// membership; also printed when a size assertion fails.
std::vector<std::string> ids_of(const std::vector<PackageEntry>& entries) {
    std::vector<std::string> out;
    for (const PackageEntry& entry : entries) out.push_back(entry.id);
    return out;
}

// Builds an entry marked detected without running detection, so the failure tests can hand a
// lister an entry with no executable and reach its "not installed" error directly.
ManagerEntry manager_with(ManagerId id, std::optional<std::string> executable,
                          std::optional<std::string> root = std::nullopt) {
    ManagerEntry entry;
    entry.id = id;
    entry.name = std::string(display_name(id));
    entry.detected = true;
    entry.executable = std::move(executable);
    entry.root = std::move(root);
    return entry;
}

// ---------------------------------------------------------------------------------------
// Homebrew

// Formulae and casks covering who needs what, kegs, artifacts and targets.
constexpr std::string_view kBrewDocument = R"({
  "formulae": [
    {"name": "wget", "full_name": "wget", "desc": "Internet file retriever", "linked_keg": "1.24",
     "dependencies": [], "installed": [
       {"version": "1.21", "installed_on_request": true},
       {"version": "1.24", "installed_on_request": true, "runtime_dependencies": []}]},
    {"name": "libidn2", "full_name": null, "desc": null, "dependencies": ["libunistring"],
     "installed": [{"version": "2.3.7", "installed_on_request": null}]},
    {"name": "libunistring", "installed": [{"version": "1.2"}]},
    {"name": "openssl@3", "installed": [{"version": "3.3.1", "installed_on_request": false,
       "runtime_dependencies": [{"full_name": "ca-certificates", "declared_directly": true}]}]},
    {"name": "ca-certificates", "installed": [{"version": "2024-03-11"}]},
    {"name": "curl", "dependencies": ["libidn2"], "installed": [
       {"version": "8.7.1", "installed_on_request": true, "runtime_dependencies": [
         {"full_name": "openssl@3", "declared_directly": true},
         {"full_name": "ca-certificates", "declared_directly": true},
         {"full_name": "libidn2", "declared_directly": false}]}]},
    {"name": "python@3.12", "dependencies": ["libidn2"], "installed": [
       {"version": "3.12.4", "installed_on_request": true, "runtime_dependencies": [
         {"full_name": "openssl@3", "declared_directly": true},
         {"full_name": "libidn2", "declared_directly": null}]}]},
    {"name": "git", "dependencies": ["ca-certificates", "gh"], "installed": [
       {"version": "2.45.2", "installed_on_request": true, "runtime_dependencies": [
         {"full_name": "pcre2"}, {"full_name": "libidn2"}]}]},
    {"name": "gh", "full_name": "cli/tap/gh", "installed": [
       {"version": "2.50.0", "installed_on_request": true}]},
    {"name": "ghost", "dependencies": ["ca-certificates"], "installed": []},
    {"name": "jq", "linked_keg": "1.6", "installed": [
       {"version": "1.5", "installed_on_request": true,
        "runtime_dependencies": [{"full_name": "libunistring", "declared_directly": true}]},
       {"version": "1.7", "installed_on_request": true,
        "runtime_dependencies": [{"full_name": "oniguruma", "declared_directly": true}]}]},
    {"name": "oniguruma", "installed": [{"version": "6.9.9"}]},
    {"name": "spare", "dependencies": ["libunistring"], "installed": [
       {"version": "1.0", "runtime_dependencies": [{"full_name": "libunistring",
                                                     "declared_directly": false}]}]}
  ],
  "casks": [
    {"token": "foo", "full_token": "vendor/tap/foo", "name": ["Foo App", "Foo"],
     "desc": "Does foo", "installed": "2.0",
     "artifacts": [{"font": ["fonts/Bar.otf"]}, {"app": ["Foo.app"]}, {"uninstall": [{}]}]},
    {"token": "fontpack", "name": [], "installed": null,
     "depends_on": {"formula": ["ca-certificates", 5]}, "artifacts": [{"font": ["Baz.ttf"]}]},
    {"token": "docker", "depends_on": {"formula": "openssl@3", "macos": ">= :ventura"},
     "artifacts": [{"pkg": ["Docker.pkg"]}, {"binary": ["docker"]}, "loose text", [1]]},
    {"token": "targets", "depends_on": ["openssl@3"], "artifacts": [
      {"app": ["Y.app"], "target": "~/Applications/Y.app"},
      {"suite": ["S"], "target": "/opt/S"},
      {"app": ["R.app"], "target": "Apps/R.app"},
      {"app": ["Z.app"], "target": "~"},
      {"prefpane": [{"x": 1}]},
      {"font": []},
      {"app": [".."]},
      {"colorpicker": ["Pick.colorPicker"], "target": 7}]}
  ]
})";

// One expected formula row; dependents also fixes the expected removable flag, which the loop
// requires to be true exactly when the count is zero.
struct FormulaExpect {
    std::string id;
    std::string name;
    std::optional<std::string> version;
    InstallReason requested_by;
    std::uint32_t dependents;
    std::optional<std::string> note;
    std::vector<std::string> installed;  // keg versions
};

// Builds entries from the shared document with fixed Cellar, Caskroom and home paths, so no files
// are needed, and compares each formula row field by field with the table.
TEST(Homebrew, FormulaeFromTheDocument) {
    const auto info = parse_brew_info(kBrewDocument);
    ASSERT_TRUE(info) << info.error();
    const std::string cellar = "/hb/Cellar";
    // The dependents map is computed separately from the same parsed info and passed in; casks'
    // formula dependencies count too, as docker does for openssl@3 below.
    const auto entries =
        homebrew_entries(*info, brew_dependents(*info), cellar, "/hb/Caskroom", "/h");
    using enum InstallReason;
    const std::vector<FormulaExpect> expected = {
        {"formula:wget", "wget", "1.24", OnRequest, 0, "2 versions installed", {"1.21", "1.24"}},
        {"formula:libidn2",
         "libidn2",
         "2.3.7",
         Dependency,
         0,
         "Installed as a dependency; nothing uses it now",
         {"2.3.7"}},
        // Declared by libidn2 (runtime dependencies absent) and jq's current keg; spare's
        // only runtime dependency is marked indirect, so spare does not count.
        {"formula:libunistring",
         "libunistring",
         "1.2",
         Dependency,
         1,
         "Needed by libidn2",
         {"1.2"}},
        {"formula:openssl@3",
         "openssl@3",
         "3.3.1",
         Dependency,
         3,
         "Needed by curl, docker and python@3.12",
         {"3.3.1"}},
        {"formula:ca-certificates",
         "ca-certificates",
         "2024-03-11",
         Dependency,
         5,
         "Needed by curl, fontpack and 3 more",
         {"2024-03-11"}},
        {"formula:curl", "curl", "8.7.1", OnRequest, 0, std::nullopt, {"8.7.1"}},
        {"formula:python@3.12", "python@3.12", "3.12.4", OnRequest, 0, std::nullopt, {"3.12.4"}},
        {"formula:git", "git", "2.45.2", OnRequest, 0, std::nullopt, {"2.45.2"}},
        // Named "gh" by git, keyed by its full name.
        {"formula:cli/tap/gh", "gh", "2.50.0", OnRequest, 1, "Needed by git", {"2.50.0"}},
        // The linked version although no keg has it; the last keg decides what it needs.
        {"formula:jq", "jq", "1.6", OnRequest, 0, "2 versions installed", {"1.5", "1.7"}},
        {"formula:oniguruma", "oniguruma", "6.9.9", Dependency, 1, "Needed by jq", {"6.9.9"}},
        {"formula:spare",
         "spare",
         "1.0",
         Dependency,
         0,
         "Installed as a dependency; nothing uses it now",
         {"1.0"}},
    };
    // Formulae first (ghost has no keg and no entry), then the casks.
    ASSERT_EQ(entries.size(), expected.size() + 4);
    // Rows are compared by position: formulae keep the document's order rather than being sorted,
    // as wget before libidn2 shows.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FormulaExpect& e = expected[i];
        const PackageEntry& got = entries[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(got.id, e.id);
        EXPECT_EQ(got.name, e.name);
        EXPECT_EQ(got.version, e.version);
        EXPECT_EQ(got.requested_by, e.requested_by);
        EXPECT_EQ(got.dependents, e.dependents);
        // Only formulae nothing depends on are removable: openssl@3 with three dependents is not,
        // wget with none is.
        EXPECT_EQ(got.removable, e.dependents == 0);
        EXPECT_EQ(got.note, e.note);
        EXPECT_EQ(got.kind, ItemKind::Package);
        EXPECT_EQ(got.removal, PackageRemoval::Command);
        EXPECT_FALSE(got.active);
        // The folder uses the short name, not the full name: gh's id is formula:cli/tap/gh but its
        // path is /hb/Cellar/gh.
        EXPECT_EQ(got.path, cellar + "/" + e.name);
        EXPECT_EQ(got.size_paths, std::vector<std::string>{cellar + "/" + e.name});
        std::vector<Installation> installs;
        // Each listed keg becomes an Installation at Cellar/name/version with a zero third field,
        // in the document's keg order; jq lists kegs 1.5 and 1.7 while its version reads 1.6.
        for (const std::string& v : e.installed)
            installs.push_back(Installation{v, cellar + "/" + e.name + "/" + v, 0});
        EXPECT_EQ(got.installations, installs);
    }
    // wget's desc is carried over, while libidn2's null desc leaves no description at all rather
    // than an empty text.
    EXPECT_EQ(entries[0].description, "Internet file retriever");
    EXPECT_EQ(entries[1].description, std::nullopt);
}

// Casks are checked on their own because their application paths depend on the fixture's system
// root, which needs a ListEnv; the formula rows are ignored here.
TEST(Homebrew, CasksAndTheirInstallPaths) {
    ListEnv env;  // "/Applications" is a system location: under the fixture's root
    const auto info = parse_brew_info(kBrewDocument);
    ASSERT_TRUE(info) << info.error();
    const std::string apps = env.system_root() + "/Applications";
    const auto all =
        homebrew_entries(*info, brew_dependents(*info), "/hb/Cellar", "/hb/Caskroom", "/h");
    // The casks are the last four entries, after every formula, in document order.
    const std::vector<PackageEntry> casks(all.end() - 4, all.end());
    struct Expect {
        std::string id;
        std::string name;
        std::optional<std::string> version;
        std::string path;
        std::vector<std::string> size_paths;
    };
    // foo takes its name from the first element of its name array and its id from full_token; its
    // size paths list the Caskroom folder and then each artifact in document order, the font under
    // the home's Library/Fonts and the app under the system Applications folder, whose path also
    // becomes the entry's path. fontpack, with an empty name array and a null installed, falls
    // back to its token and has no version; with no app its path is its Caskroom folder. docker's
    // pkg and binary artifacts and its non-object artifacts add no size path.
    const std::vector<Expect> expected = {
        {"cask:vendor/tap/foo",
         "Foo App",
         "2.0",
         apps + "/Foo.app",
         {"/hb/Caskroom/foo", "/h/Library/Fonts/Bar.otf", apps + "/Foo.app"}},
        {"cask:fontpack",
         "fontpack",
         std::nullopt,
         "/hb/Caskroom/fontpack",
         {"/hb/Caskroom/fontpack", "/h/Library/Fonts/Baz.ttf"}},
        {"cask:docker", "docker", std::nullopt, "/hb/Caskroom/docker", {"/hb/Caskroom/docker"}},
        // "~/" and absolute targets give paths; a relative one and a bare "~" none.
        {"cask:targets",
         "targets",
         std::nullopt,
         "/h/Applications/Y.app",
         {"/hb/Caskroom/targets", "/h/Applications/Y.app", "/opt/S"}},
    };
    // Every cask here is removable, has no dependents and no note, and counts as requested,
    // whatever the formula side computes.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(casks[i].id, expected[i].id);
        EXPECT_EQ(casks[i].name, expected[i].name);
        EXPECT_EQ(casks[i].version, expected[i].version);
        EXPECT_EQ(casks[i].path, expected[i].path);
        EXPECT_EQ(casks[i].size_paths, expected[i].size_paths);
        EXPECT_TRUE(casks[i].removable);
        EXPECT_EQ(casks[i].dependents, 0u);
        EXPECT_EQ(casks[i].note, std::nullopt);
        EXPECT_EQ(casks[i].requested_by, InstallReason::OnRequest);
    }
    EXPECT_EQ(casks[0].description, "Does foo");
}

// Each malformed document must be rejected with the reader's message passed through verbatim, line
// and column included; the cases cover wrong element types, missing and repeated fields, null
// where a list is expected, and a truncated object.
TEST(Homebrew, UnreadableDocuments) {
    struct Case {
        std::string document;
        std::string message;  // the reader's text
    };
    const std::vector<Case> cases = {
        {"[]", "invalid type: sequence, expected struct BrewInfo at line 1 column 2"},
        {R"({"formulae": [{"full_name": "x"}]})", "missing field `name` at line 1 column 32"},
        {R"({"formulae": [{"name": "x", "installed": [{"installed_on_request": true}]}]})",
         "missing field `version` at line 1 column 72"},
        {R"({"formulae": [{"name": "x", "installed": [{"version": "1",
            "runtime_dependencies": [{"declared_directly": true}]}]}]})",
         "missing field `full_name` at line 2 column 64"},
        {R"({"casks": [{"name": ["A"]}]})", "missing field `token` at line 1 column 26"},
        {R"({"formulae": null})", "invalid type: null, expected a sequence at line 1 column 17"},
        {R"({"casks": [{"token": "a", "name": null}]})",
         "invalid type: null, expected a sequence at line 1 column 38"},
        {R"({"formulae": [{"name": "x", "dependencies": null}]})",
         "invalid type: null, expected a sequence at line 1 column 48"},
        {R"({"formulae": [{"name": "a", "name": "b"}]})",
         "duplicate field `name` at line 1 column 39"},
        {R"({"formulae": [["x"]]})",
         "invalid type: sequence, expected struct Formula at line 1 "
         "column 19"},
        {R"({"formulae": [{"name": "x", "installed": ["1.0"]}]})",
         "invalid type: string \"1.0\", expected struct Keg at line 1 column 47"},
        {R"({"formulae": [{"name": "x", "installed": [{"version": "1",
            "runtime_dependencies": [3]}]}]})",
         "invalid type: integer `3`, expected struct RuntimeDependency at line 2 column 38"},
        {R"({"casks": [true]})",
         "invalid type: boolean `true`, expected struct Cask at line 1 "
         "column 15"},
        {R"({"formulae": [{"name": "x", "desc": 5}]})",
         "invalid type: integer `5`, expected a string at line 1 column 37"},
        {"{", "EOF while parsing an object at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        const auto read = parse_brew_info(c.document);
        // ASSERT rather than EXPECT, so error() is read only from a failed result.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.message);
    }
    // Optional texts and flags accept null.
    EXPECT_TRUE(parse_brew_info(R"({"formulae": [{"name": "x", "full_name": null,
        "linked_keg": null, "installed": [{"version": "1", "runtime_dependencies": null}]}],
        "casks": [{"token": "t", "full_token": null, "desc": null, "depends_on": null}]})"));
    // An empty object parses too: absent lists are accepted even though an explicit null formulae
    // list is rejected above.
    EXPECT_TRUE(parse_brew_info("{}"));
}

// A stand-in brew whose Caskroom answer is not absolute and whose "--cache" fails.
std::string brew_script(const std::string& cellar_answer, const std::string& document_file,
                        const std::string& caskroom_answer = "echo 'relative/Caskroom'",
                        const std::string& cache_answer = "exit 1") {
    // The helper takes its arguments in a different order from this function: the document first,
    // then the Cellar, Caskroom and cache answers.
    return testing::brew_stand_in(document_file, cellar_answer, caskroom_answer, cache_answer);
}

TEST(Homebrew, ListerChecksTheCellar) {
    struct Variant {
        std::string name;
        std::string cellar_answer;  // shell text of the "--cellar" answer
        std::string cellar;         // where the lister then looks
    };
    ListEnv env;
    const std::string document = env.dir().write("brew.json", kBrewDocument).string();
    const std::string reported = env.dir().str() + "/reported/Cellar";
    const std::vector<Variant> variants = {
        {"reported", "echo '" + reported + "'", reported},
        // No answer: the folder beside brew's "bin" folder.
        {"failing", "echo 'no cellar' >&2; exit 1", env.dir().str() + "/Cellar"},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        // Clears this variant's Cellar so each pass starts with exactly the folders created below.
        fs::remove_all(v.cellar);
        // wget/1.20 is a keg the document does not list, curl/8.7.1 one it does, orphan and multi
        // are formulae it does not know at all, and empty has no version folder inside.
        for (const char* folder : {"wget/1.21", "wget/1.24", "wget/1.20", "curl/8.7.1",
                                   "orphan/0.1", "multi/1", "multi/2", "empty"})
            fs::create_directories(fs::path(v.cellar) / folder);
        // The tool is rewritten and detection rerun for each variant, so the entry runs the script
        // holding this variant's --cellar answer.
        env.write_tool("brew", brew_script(v.cellar_answer, document));
        const auto brew = detect(ManagerId::Homebrew, env.context());
        ASSERT_TRUE(brew);
        const auto entries = list_homebrew(*brew, env.context());
        ASSERT_TRUE(entries) << entries.error().message;
        // Count: 12 formulae and 4 casks from the document plus multi and orphan; the versionless
        // "empty" folder yields no entry.
        ASSERT_EQ(entries->size(), 18u);  // 12 formulae, 4 casks, 2 Cellar folders

        const PackageEntry* wget = by_id(*entries, "formula:wget");
        ASSERT_NE(wget, nullptr);
        // An unlisted keg in wget's folder blocks removal and adds a third installation after the
        // two listed ones.
        EXPECT_FALSE(wget->removable);
        EXPECT_EQ(wget->note, std::string(kCellarExtraVersionNote));
        ASSERT_EQ(wget->installations.size(), 3u);
        EXPECT_EQ(wget->installations[2], (Installation{"1.20", v.cellar + "/wget/1.20", 0}));
        // A Cellar that holds only what the list knows changes nothing.
        const PackageEntry* curl = by_id(*entries, "formula:curl");
        ASSERT_NE(curl, nullptr);
        EXPECT_TRUE(curl->removable);
        EXPECT_EQ(curl->note, std::nullopt);
        EXPECT_EQ(curl->installations.size(), 1u);

        // Cellar-only entries come last, after the casks, multi before orphan, and their ids carry
        // the full Cellar path.
        const PackageEntry& multi = (*entries)[16];
        EXPECT_EQ(multi.id, "cellar:" + v.cellar + "/multi");
        EXPECT_EQ(multi.name, "multi");
        // With two version folders multi has no single version, while orphan's only folder gives
        // it 0.1.
        EXPECT_EQ(multi.version, std::nullopt);
        EXPECT_EQ(multi.installations.size(), 2u);
        const PackageEntry& orphan = (*entries)[17];
        EXPECT_EQ(orphan.id, "cellar:" + v.cellar + "/orphan");
        EXPECT_EQ(orphan.version, "0.1");
        EXPECT_EQ(orphan.path, v.cellar + "/orphan");
        EXPECT_EQ(orphan.requested_by, InstallReason::Unknown);
        // orphan, found only in the Cellar, is not offered for removal and has an unknown install
        // reason.
        EXPECT_FALSE(orphan.removable);
        EXPECT_EQ(orphan.note, std::string(kCellarOnlyNote));
        EXPECT_EQ(orphan.size_paths, std::vector<std::string>{v.cellar + "/orphan"});
        EXPECT_EQ(orphan.installations,
                  (std::vector<Installation>{{"0.1", v.cellar + "/orphan/0.1", 0}}));
        // The Caskroom answer is not absolute: the folder beside "bin".
        EXPECT_EQ(by_id(*entries, "cask:docker")->path, env.dir().str() + "/Caskroom/docker");
    }
}

// Lister failures in turn: no executable, a document of the wrong shape, a failing info command,
// and a Cellar path that names a file.
TEST(Homebrew, ListerFailures) {
    ListEnv env;
    // Without an executable the lister fails with ToolMissing and a message built from the
    // manager's name.
    const auto missing = list_homebrew(manager_with(ManagerId::Homebrew, std::nullopt), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::ToolMissing);
    EXPECT_EQ(missing.error().message, "Homebrew is not installed");

    // casks must be a list, so the integer 3 makes reading fail; the error is Io, with a fixed
    // prefix before the reader's message.
    const std::string document = env.dir().write("brew.json", "{\"casks\": 3}").string();
    env.write_tool("brew", brew_script("exit 1", document));
    const auto brew = detect(ManagerId::Homebrew, env.context());
    ASSERT_TRUE(brew);
    const auto unreadable = list_homebrew(*brew, env.context());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, CommandErrorKind::Io);
    EXPECT_EQ(unreadable.error().message,
              "Homebrew's package list could not be read: invalid type: integer `3`, expected a "
              "sequence at line 1 column 11");

    // A brew whose info command exits 1 and whose other commands succeed with no output; the
    // message joins the command line and its standard error.
    env.write_tool("brew",
                   "#!/bin/sh\n[ \"$1\" = info ] && { echo 'Error: broken' >&2; exit 1; }\n"
                   "exit 0\n");
    // The entry detected earlier is reused: it points to the same tool path, which now holds the
    // new script.
    const auto failed = list_homebrew(*brew, env.context());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "brew info --json=v2 --installed failed: Error: broken");

    // A Cellar that is a file cannot be listed.
    env.dir().write("reported-file", "x");
    // Overwrites the file that document names with an empty object, so reading succeeds and the
    // Cellar that is a file is what fails.
    env.dir().write("brew.json", "{}");
    env.write_tool("brew", brew_script("echo '" + env.dir().str() + "/reported-file'", document));
    const auto file = list_homebrew(*brew, env.context());
    ASSERT_FALSE(file);
    // Only the prefix is checked, because what follows the path is the system's own reason text.
    EXPECT_TRUE(file.error().message.starts_with(env.dir().str() + "/reported-file: "))
        << file.error().message;
}

// A scan over a real Cellar, first with --cache failing and then with it answering, to show a
// cleanup estimate appears only when the scan records no error.
TEST(Homebrew, ScanCoversTheCellarAndEstimatesCleanupOnlyWithoutErrors) {
    ListEnv env;
    const std::string cellar = env.dir().str() + "/Cellar";
    // curl's folder matches the listed formula; stray is a Cellar folder the document lacks.
    env.dir().write("Cellar/curl/8.7.1/bin/curl", std::string(20000, 'c'));
    env.dir().write("Cellar/stray/1.0/x", std::string(3000, 's'));
    const std::string document =
        env.dir()
            .write("brew.json", R"({"formulae": [{"name": "curl", "installed": [
                {"version": "8.7.1", "installed_on_request": true}]}]})")
            .string();
    const std::string caskroom = "echo '" + env.dir().str() + "/Caskroom'";
    env.write_tool("brew", brew_script("echo '" + cellar + "'", document, caskroom));
    const auto brew = scan_manager(ManagerId::Homebrew, env.context(), ProgressHandle::silent());
    ASSERT_TRUE(brew);
    // "--cache" fails, which is a problem of the manager's own tool.
    EXPECT_EQ(brew->error, "brew --cache failed");
    // With an error recorded the estimate is left unset.
    EXPECT_EQ(brew->cleanup, std::nullopt);

    // This time --cache answers with an existing folder, curl's own in the Cellar.
    env.write_tool("brew", brew_script("echo '" + cellar + "'", document, caskroom,
                                       "echo '" + cellar + "/curl'"));
    const auto clean = scan_manager(ManagerId::Homebrew, env.context(), ProgressHandle::silent());
    ASSERT_TRUE(clean);
    EXPECT_EQ(clean->error, std::nullopt);
    EXPECT_EQ(clean->cleanup, (CleanupEstimate{2048, 0}));
    // The Cellar's folder of curl is the listed formula, not a second entry; the stray
    // formula folder is listed once, as the Cellar check found it.
    EXPECT_EQ(ids_of(clean->packages),
              (std::vector<std::string>{"formula:curl", "cellar:" + cellar + "/stray"}));
    // The expected size is whatever du_bytes reports for the same folder, not a fixed figure such
    // as the 20000 bytes written.
    EXPECT_EQ(clean->packages[0].bytes, du_bytes(cellar + "/curl"));
    // The removal command starts with the brew path found in the fixture's bin folder and names
    // the formula by its short name.
    EXPECT_EQ(clean->packages[0].command, env.bin() + "/brew uninstall --formula curl");
}

// ---------------------------------------------------------------------------------------
// Simulator runtimes

TEST(SimulatorRuntimes, EntriesFromTheRuntimeList) {
    // Each runtime sits under an arbitrary key; the entries come out ordered A to F although B
    // comes first in the document, and a repeated key C appears twice.
    const auto entries = parse_simulator_runtimes(R"({
      "B": {"identifier": "B-ID", "version": "17.2", "build": "21C62", "deletable": true,
            "sizeBytes": 7340032000, "platformIdentifier": "com.apple.platform.iphonesimulator",
            "runtimeBundlePath": "/Library/Runtimes/iOS.simruntime", "path": "/ignored",
            "lastUsedAt": "2024-03-01T10:00:00Z", "state": "Ready"},
      "A": {"identifier": "A-ID", "platformIdentifier": "vendor.platform.appletvsimulator",
            "path": "/Volumes/tvOS", "sizeBytes": null},
      "C": {"identifier": "C-ID", "runtimeIdentifier": "vendor.runtime.watchOS-10-0",
            "deletable": false, "sizeBytes": 18446744073709551615},
      "D": {"identifier": "D-ID", "platformIdentifier": "vendor.platform.other",
            "runtimeIdentifier": "xrOS-1-0"},
      "E": {"identifier": "E-ID", "platformIdentifier": "x.xrsimulator"},
      "F": {"identifier": "F-ID"},
      "C": {"identifier": "C2-ID", "platformIdentifier": "x.watchsimulator"}
    })");
    ASSERT_TRUE(entries) << entries.error().message;
    struct Expect {
        std::string id;
        std::string name;
        std::optional<std::string> path;
        std::uint64_t bytes;
        bool removable;
    };
    // Names come from the platform identifier: tvOS for appletvsimulator, iOS for iphonesimulator,
    // watchOS for watchsimulator and visionOS for xrsimulator. D's unknown platform falls back to
    // its runtime identifier's text before the first dash, and F, with neither, reads "Simulator
    // Simulator". B's runtimeBundlePath wins over its path, A uses path, and a null or missing
    // sizeBytes counts as 0.
    const std::vector<Expect> expected = {
        {"A-ID", "tvOS Simulator", "/Volumes/tvOS", 0, false},
        {"B-ID", "iOS Simulator", "/Library/Runtimes/iOS.simruntime", 7340032000, true},
        // The later record of a repeated key replaces the earlier one.
        {"C2-ID", "watchOS Simulator", std::nullopt, 0, false},
        {"D-ID", "xrOS Simulator", std::nullopt, 0, false},
        {"E-ID", "visionOS Simulator", std::nullopt, 0, false},
        {"F-ID", "Simulator Simulator", std::nullopt, 0, false},
    };
    ASSERT_EQ(entries->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PackageEntry& got = (*entries)[i];
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(got.id, expected[i].id);
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.path, expected[i].path);
        EXPECT_EQ(got.bytes, expected[i].bytes);
        EXPECT_EQ(got.removable, expected[i].removable);
        // Runtimes not marked deletable, including those with no deletable field such as A, carry
        // the Xcode note and are not removable.
        EXPECT_EQ(got.note, expected[i].removable ? std::nullopt
                                                  : std::optional<std::string>("Comes with Xcode"));
        EXPECT_EQ(got.kind, ItemKind::Runtime);
        EXPECT_EQ(got.removal, PackageRemoval::Command);
        // Runtimes list no size paths; their size is the reported sizeBytes.
        EXPECT_TRUE(got.size_paths.empty());
    }
    const PackageEntry& ios = (*entries)[1];
    EXPECT_EQ(ios.version, "17.2");
    // The description is "Build " followed by the build field; with no build, as for A, there is
    // none.
    EXPECT_EQ(ios.description, "Build 21C62");
    EXPECT_EQ(ios.last_used_at, "2024-03-01T10:00:00Z");
    EXPECT_EQ((*entries)[0].description, std::nullopt);

    // Surrounding whitespace is accepted and an empty object gives an empty list.
    const auto empty = parse_simulator_runtimes(" {} \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Every failure is Io with a fixed prefix before the reader's message. sizeBytes must be a
// non-negative integer within 64 bits, so -1, fractions, exponent forms and 2^64 are rejected, and
// deletable, unlike sizeBytes, may not be null.
TEST(SimulatorRuntimes, UnreadableLists) {
    struct Case {
        std::string text;
        std::string reader;
    };
    const std::vector<Case> cases = {
        {"[]", "invalid type: sequence, expected a map at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"a": {"version": "1"}})", "missing field `identifier` at line 1 column 22"},
        {R"({"a": {"identifier": "x", "sizeBytes": -1}})",
         "invalid value: integer `-1`, expected u64 at line 1 column 41"},
        {R"({"a": {"identifier": "x", "sizeBytes": 1.5}})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 42"},
        {R"({"a": {"identifier": "x", "sizeBytes": 1e3}})",
         "invalid type: floating point `1e3`, expected u64 at line 1 column 42"},
        {R"({"a": {"identifier": "x", "sizeBytes": 18446744073709551616}})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 59"},
        {R"({"a": {"identifier": "x", "deletable": null}})",
         "invalid type: null, expected a boolean at line 1 column 43"},
        {R"({"a": {"identifier": "x", "build": "1", "build": "2"}})",
         "duplicate field `build` at line 1 column 52"},
        {R"({"a": 3})", "invalid type: integer `3`, expected struct Runtime at line 1 column 7"},
        {R"({} x)", "trailing characters at line 1 column 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = parse_simulator_runtimes(c.text);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, CommandErrorKind::Io);
        EXPECT_EQ(read.error().message,
                  "The simulator runtime list could not be read: " + c.reader);
    }
}

TEST(SimulatorRuntimes, ListerRunsXcrunAndReportsItsFailure) {
    ListEnv env;
    const std::string developer = env.dir().str() + "/Xcode.app/Contents/Developer";
    env.dir().write("Xcode.app/Contents/Developer/usr/bin/simctl", "x");
    env.write_system_tool(platform::SystemTool::XcodeSelect,
                          "#!/bin/sh\necho '" + developer + "'\n");
    env.write_system_tool(
        platform::SystemTool::Xcrun,
        "#!/bin/sh\n[ \"$*\" = 'simctl runtime list -j' ] || exit 9\n"
        "echo '{\"k\": {\"identifier\": \"R1\", \"deletable\": true, "
        "\"sizeBytes\": 4096, \"platformIdentifier\": \"x.iphonesimulator\"}}'\n");
    const auto scanned =
        scan_manager(ManagerId::Simulators, env.context(), ProgressHandle::silent());
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->error, std::nullopt);
    ASSERT_EQ(scanned->packages.size(), 1u);
    EXPECT_EQ(scanned->packages[0].bytes, 4096u);
    // The delete command uses xcrun's system path and the runtime's identifier, R1, not its key k.
    EXPECT_EQ(
        scanned->packages[0].command,
        platform::system_tool_path(platform::SystemTool::Xcrun) + " simctl runtime delete R1");
    // The scan total equals the single runtime's 4096 bytes.
    EXPECT_EQ(scanned->total_bytes, 4096u);

    // A failing xcrun still yields a scan result: its error joins the command and xcrun's standard
    // error, and no runtimes are listed.
    env.write_system_tool(platform::SystemTool::Xcrun,
                          "#!/bin/sh\necho 'xcrun: error: unable to find utility' >&2\nexit 72\n");
    const auto failed =
        scan_manager(ManagerId::Simulators, env.context(), ProgressHandle::silent());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error,
              "xcrun simctl runtime list -j failed: xcrun: error: unable to find utility");
    EXPECT_TRUE(failed->packages.empty());
}

// ---------------------------------------------------------------------------------------
// Java

std::string binary_plist(const std::string& name, const std::string& short_version) {
    // Builds a binary property list with a bundle name, a short version and a JavaVM dictionary,
    // for the system bundle whose Info.plist is not XML.
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleName", plist_new_string(name.c_str()));
    plist_dict_set_item(dict, "CFBundleShortVersionString",
                        plist_new_string(short_version.c_str()));
    plist_t vm = plist_new_dict();
    plist_dict_set_item(vm, "JVMPlatformVersion", plist_new_string("x"));
    // dict takes ownership of vm here, so the single plist_free below releases both.
    plist_dict_set_item(dict, "JavaVM", vm);
    char* out = nullptr;
    std::uint32_t length = 0;
    // plist_to_bin allocates out with malloc; it is copied together with its length so zero bytes
    // inside survive, then freed with free.
    plist_to_bin(dict, &out, &length);
    std::string bytes(out, length);
    std::free(out);
    plist_free(dict);
    return bytes;
}

// Two bundle folders are read, the user's and the one under the fixture's system root, and the
// bundle java_home points into is marked active.
TEST(Java, BundlesInTheUsersAndTheSystemsFolder) {
    ListEnv env;
    const std::string user = env.at("Library/Java/JavaVirtualMachines");
    const std::string system = env.system_root() + "/Library/Java/JavaVirtualMachines";
    // The XML Info.plist supplies the name Temurin 21 and the version 21.0.3; Contents/Home is
    // what java_home answers below.
    env.write("Library/Java/JavaVirtualMachines/temurin-21.jdk/Contents/Info.plist",
              testing::jdk_info_plist("Temurin 21", "21", "21.0.3"));
    env.mkdir("Library/Java/JavaVirtualMachines/temurin-21.jdk/Contents/Home/bin");
    env.dir().write("system/Library/Java/JavaVirtualMachines/zulu-17.jdk/Contents/Info.plist",
                    binary_plist("Zulu 17", "17.0.11"));
    // Old Java.bundle has no Info.plist and broken.jdk an unreadable one; both fall back to the
    // folder name without its suffix for name and version.
    env.dir().mkdir("system/Library/Java/JavaVirtualMachines/Old Java.bundle/Contents");
    env.dir().write("system/Library/Java/JavaVirtualMachines/broken.jdk/Contents/Info.plist",
                    "not a property list");
    // Folders with no suffix, with text after the suffix, with an uppercase suffix or with a
    // leading dot are not listed.
    for (const char* skipped : {"notes", "Old.jdk.bak", ".x.jdk", "temurin.JDK"})
        env.dir().mkdir("system/Library/Java/JavaVirtualMachines/" + std::string(skipped));
    // A link in the system folder to the user's bundle gives no extra entry, so four entries are
    // expected.
    fs::create_symlink(user + "/temurin-21.jdk", system + "/link.jdk");
    // A system-wide bundle that belongs to someone else.
    ASSERT_EQ(::chown((system + "/zulu-17.jdk").c_str(), 65534, 65534), 0);
    env.write_system_tool(platform::SystemTool::JavaHome,
                          "#!/bin/sh\necho '" + user + "/temurin-21.jdk/Contents/Home'\n");

    const auto java = detect(ManagerId::Java, env.context());
    ASSERT_TRUE(java);
    const auto entries = list_java(*java, env.context());
    ASSERT_TRUE(entries);
    struct Expect {
        std::string path;
        std::string name;
        std::string version;
        bool active;
        bool needs_admin;
        std::optional<std::string> note;
    };
    // The user's bundle comes first, then the system's in byte order, which puts Old Java before
    // broken. The bundle owned by another user needs admin rights and carries the system-owned
    // note.
    const std::vector<Expect> expected = {
        {user + "/temurin-21.jdk", "Temurin 21", "21.0.3", true, false, std::string(kInUseNote)},
        {system + "/Old Java.bundle", "Old Java", "Old Java", false, false, std::nullopt},
        {system + "/broken.jdk", "broken", "broken", false, false, std::nullopt},
        {system + "/zulu-17.jdk", "Zulu 17", "17.0.11", false, true,
         std::string(platform::words().owned_by_system)},
    };
    ASSERT_EQ(entries->size(), expected.size()) << ::testing::PrintToString(ids_of(*entries));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const PackageEntry& got = (*entries)[i];
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(got.id, expected[i].path);
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.version, expected[i].version);
        EXPECT_EQ(got.active, expected[i].active);
        EXPECT_EQ(got.removable, !expected[i].active);
        EXPECT_EQ(got.needs_admin, expected[i].needs_admin);
        EXPECT_EQ(got.note, expected[i].note);
        EXPECT_EQ(got.kind, ItemKind::Toolchain);
        EXPECT_EQ(got.removal, PackageRemoval::Trash);
    }

    // Without an answer from java_home no bundle is the default.
    env.write_system_tool(platform::SystemTool::JavaHome, "#!/bin/sh\nexit 1\n");
    const auto unanswered = list_java(*java, env.context());
    ASSERT_TRUE(unanswered);
    // Entry 0 is still the temurin bundle, now neither active nor noted.
    EXPECT_FALSE((*unanswered)[0].active);
    EXPECT_EQ((*unanswered)[0].note, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// rustup and Cargo

TEST(Rustup, ToolchainLines) {
    struct Case {
        std::string output;
        std::vector<std::pair<std::string, bool>> toolchains;
    };
    // A trailing parenthesised marker containing active or default makes a toolchain active, while
    // override alone does not; surrounding spaces, carriage returns and blank lines are dropped, a
    // tab may come before the marker, and the "no installed toolchains" line yields nothing.
    const std::vector<Case> cases = {
        {"stable-aarch64-apple-darwin (default)\n1.75.0-aarch64-apple-darwin\n",
         {{"stable-aarch64-apple-darwin", true}, {"1.75.0-aarch64-apple-darwin", false}}},
        {"  nightly-x86_64 (active, default)  \r\n\n beta-x86_64 (override)\n",
         {{"nightly-x86_64", true}, {"beta-x86_64", false}}},
        {"stable\t(active)", {{"stable", true}}},
        {"no installed toolchains\n", {}},
        {"\n  \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(parse_rustup_toolchains(c.output), c.toolchains);
    }
}

// Runs with the default ~/.rustup and again with RUSTUP_HOME set elsewhere, to show toolchain
// folders are looked up where RUSTUP_HOME says.
TEST(Rustup, ToolchainsWhereRustupHomeSaysAndNoCopies) {
    for (const bool relocated : {false, true}) {
        SCOPED_TRACE(relocated ? "RUSTUP_HOME" : "default");
        ListEnv env;
        const std::string root =
            relocated ? env.dir().str() + "/rustup-elsewhere" : env.at(".rustup");
        if (relocated) env.set("RUSTUP_HOME", root);
        // dir().write takes a path relative to the fixture folder, hence fs::relative on the
        // absolute root.
        env.dir().write(
            fs::relative(root + "/toolchains/stable-x86_64/lib/librustc.so", env.dir().path())
                .string(),
            std::string(40000, 'r'));
        env.dir().write(
            fs::relative(root + "/toolchains/nightly-x86_64/bin/rustc", env.dir().path()).string(),
            std::string(9000, 'n'));
        env.write_tool(
            "rustup",
            "#!/bin/sh\n"
            "case \"$*\" in\n"
            "  --version) echo 'rustup 1.27.1 (54dd3d00f 2024-04-24)' ;;\n"
            "  'toolchain list') printf 'stable-x86_64 (default)\\nnightly-x86_64\\n' ;;\n"
            "esac\n");
        const auto rustup =
            scan_manager(ManagerId::Rustup, env.context(), ProgressHandle::silent());
        ASSERT_TRUE(rustup);
        EXPECT_EQ(rustup->error, std::nullopt);
        // The listed toolchains cover the folders the storage rows find.
        ASSERT_EQ(ids_of(rustup->packages),
                  (std::vector<std::string>{"stable-x86_64", "nightly-x86_64"}));
        // stable, marked default, is active and protected; its path and size come from its
        // toolchains folder.
        const PackageEntry& stable = rustup->packages[0];
        EXPECT_EQ(stable.path, root + "/toolchains/stable-x86_64");
        EXPECT_EQ(stable.bytes, du_bytes(root + "/toolchains/stable-x86_64"));
        EXPECT_TRUE(stable.active);
        EXPECT_FALSE(stable.removable);
        EXPECT_EQ(stable.note, std::string(kDefaultToolchainNote));
        EXPECT_EQ(stable.kind, ItemKind::Toolchain);
        // The uninstall command uses the rustup found in the fixture's bin folder and the
        // toolchain's name.
        EXPECT_EQ(stable.command, env.bin() + "/rustup toolchain uninstall stable-x86_64");
        const PackageEntry& nightly = rustup->packages[1];
        EXPECT_TRUE(nightly.removable);
        EXPECT_EQ(nightly.note, std::nullopt);
        EXPECT_EQ(nightly.bytes, du_bytes(root + "/toolchains/nightly-x86_64"));
    }
    // Without an executable rustup's lister fails with ToolMissing, as Homebrew's does.
    const auto missing = list_rustup(manager_with(ManagerId::Rustup, std::nullopt), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "rustup is not installed");
    EXPECT_EQ(missing.error().kind, CommandErrorKind::ToolMissing);
}

// A header is a crate name, a space, v and the version, optionally a parenthesised source, then a
// colon; indented lines after it, with spaces or a tab, are its commands. The stray line before
// any header, the blank indented line, the versionless broken: header with its lost command, and
// "not a header" are dropped; "vv2.0" loses only its first v.
TEST(Cargo, InstallListHeadersAndCommands) {
    const auto crates = parse_cargo_install_list(
        "    stray\n"
        "ripgrep v14.1.0:\r\n"
        "    rg\r\n"
        "tool v0.1.0 (/home/u/src/tool):\n"
        "\talpha\n"
        "    beta\n"
        "    \n"
        "broken:\n"
        "    lost\n"
        "not a header\n"
        "vvv vv2.0 (registry+https://example.invalid):\n");
    ASSERT_EQ(crates.size(), 3u);
    EXPECT_EQ(crates[0].name, "ripgrep");
    EXPECT_EQ(crates[0].version, "14.1.0");
    EXPECT_EQ(crates[0].commands, std::vector<std::string>{"rg"});
    EXPECT_EQ(crates[1].name, "tool");
    EXPECT_EQ(crates[1].version, "0.1.0");
    EXPECT_EQ(crates[1].commands, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(crates[2].name, "vvv");
    EXPECT_EQ(crates[2].version, "2.0");
    EXPECT_TRUE(crates[2].commands.empty());
}

// Repeated with the default ~/.cargo and with CARGO_HOME set; command files are looked for in the
// root's bin folder.
TEST(Cargo, CommandsWhereCargoHomeSays) {
    for (const bool relocated : {false, true}) {
        SCOPED_TRACE(relocated ? "CARGO_HOME" : "default");
        ListEnv env;
        const std::string root =
            relocated ? env.dir().str() + "/cargo-elsewhere" : env.at(".cargo");
        if (relocated) env.set("CARGO_HOME", root);
        const std::string bin = root + "/bin";
        fs::create_directories(bin);
        testing::write_executable(bin + "/alpha", std::string(30000, 'a'));
        testing::write_executable(bin + "/beta", std::string(5000, 'b'));
        // tool provides alpha and beta; empty provides no command.
        env.write_tool("cargo",
                       "#!/bin/sh\n"
                       "case \"$*\" in\n"
                       "  --version) echo 'cargo 1.65.0' ;;\n"
                       "  'install --list') printf 'tool v0.1.0 (/src/tool):\\n    alpha\\n    "
                       "beta\\nempty v1.0.0:\\n' ;;\n"
                       "esac\n");
        const auto cargo = detect(ManagerId::Cargo, env.context());
        ASSERT_TRUE(cargo);
        const auto entries = list_cargo(*cargo, env.context());
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 2u);
        const PackageEntry& tool = (*entries)[0];
        EXPECT_EQ(tool.id, "tool");
        EXPECT_EQ(tool.version, "0.1.0");
        // The path is the first command's file, the description names all commands, and each
        // command file is a size path; a crate without commands gets none of these.
        EXPECT_EQ(tool.path, bin + "/alpha");
        EXPECT_EQ(tool.description, "Provides alpha and beta");
        EXPECT_EQ(tool.size_paths, (std::vector<std::string>{bin + "/alpha", bin + "/beta"}));
        const PackageEntry& empty = (*entries)[1];
        EXPECT_EQ(empty.path, std::nullopt);
        EXPECT_EQ(empty.description, std::nullopt);
        EXPECT_TRUE(empty.size_paths.empty());
    }
}

// ---------------------------------------------------------------------------------------
// RubyGems and Go

TEST(Gem, FoldersFromGemEnv) {
    const std::string h = "/home/u";
    auto env_output = [](const std::string& user, const std::string& installation) {
        std::string out = "RubyGems Environment:\n  - RUBYGEMS VERSION: 3.3.15\n";
        if (!installation.empty()) out += "  - INSTALLATION DIRECTORY: " + installation + "\n";
        if (!user.empty()) out += "  - USER INSTALLATION DIRECTORY: " + user + "\n";
        return out;
    };
    const std::string user = h + "/.local/share/gem/ruby/3.1.0";
    struct Case {
        std::string name;
        std::string user;
        std::string installation;
        std::vector<std::string> folders;
    };
    // The user installation folder is kept whenever given. The installation folder is kept only
    // when inside the home and not under rbenv's or mise's install folders, and it is dropped when
    // it equals the user folder apart from a trailing slash. "/home/u2" shares a text prefix with
    // "/home/u" but is not inside it.
    const std::vector<Case> cases = {
        {"system ruby", user, "/var/lib/gems/3.1.0", {user}},
        {"ruby in the home", user, h + "/.gem/ruby/3.1.0", {user, h + "/.gem/ruby/3.1.0"}},
        {"version manager's ruby", user, h + "/.rbenv/versions/3.3.0/lib/ruby/gems/3.3.0", {user}},
        {"mise's ruby", "", h + "/.local/share/mise/installs/ruby/3.3.0/lib/ruby/gems", {}},
        {"same folder", user, user + "/", {user}},
        {"no user folder", "", h + "/gems", {h + "/gems"}},
        {"inside the home only by name", "", "/home/u2/gems", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gem_folders(env_output(c.user, c.installation), h), c.folders);
    }
}

// GOBIN points at a shared ~/.local/bin, so only files Go built are listed from it.
TEST(Go, OnlyGoBuiltCommandsOfASharedBinFolder) {
    ListEnv env;
    const std::string bin = env.at(".local/bin");
    env.write(".local/bin/gopls", testing::go_built_bytes());
    env.write(".local/bin/helper.sh", "#!/bin/sh\necho hi\n");
    // .hidden-go is Go-built but hidden and is not listed.
    env.write(".local/bin/.hidden-go", testing::go_built_bytes());
    // The marker split across the reads of a large file still counts.
    std::string large(1 << 20, 'x');
    // Places the marker's first five bytes at the end of the first mebibyte, with the rest after
    // it.
    large.replace(large.size() - 5, 5, "\xff Go ");
    env.write(".local/bin/large", large + "buildinf:" + std::string(100, '\0'));
    // A link to a Go-built file is listed under its own path.
    fs::create_symlink(bin + "/gopls", bin + "/gopls-link");
    // A named pipe in the folder is not listed, and the listing completes instead of waiting on
    // it.
    ASSERT_EQ(::mkfifo((bin + "/pipe").c_str(), 0644), 0);
    env.write_tool("go",
                   "#!/bin/sh\n"
                   "case \"$*\" in\n"
                   "  'env GOBIN') echo \"$HOME/.local/bin\" ;;\n"
                   "  version) echo 'go version go1.19.8 linux/amd64' ;;\n"
                   "esac\n");
    const auto go = detect(ManagerId::Go, env.context());
    ASSERT_TRUE(go);
    EXPECT_EQ(go->root, bin);
    const auto entries = list_go(*go, env.context());
    ASSERT_TRUE(entries);
    // Listed in name order; the plain script, the hidden file and the pipe are left out.
    EXPECT_EQ(ids_of(*entries),
              (std::vector<std::string>{bin + "/gopls", bin + "/gopls-link", bin + "/large"}));
    EXPECT_EQ((*entries)[0].removal, PackageRemoval::Trash);

    // A bin folder holding nothing Go built is no sign of Go.
    fs::remove(bin + "/gopls");
    fs::remove(bin + "/large");
    EXPECT_FALSE(detect(ManagerId::Go, env.context()));
}

// ---------------------------------------------------------------------------------------
// Version managers

struct ToolchainExpect {
    std::string path;  // relative to the home folder
    std::string name;
    std::string version;
    bool active;
    // Only the pyenv rows set it, to the virtualenv note.
    std::optional<std::string> description = std::nullopt;
};

// Compares in order; ids are absolute paths under the home, an active toolchain must not be
// removable and must carry the in-use note, and an inactive one must have no note.
void expect_toolchains(const std::vector<PackageEntry>& got, const ListEnv& env,
                       const std::vector<ToolchainExpect>& expected) {
    ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(ids_of(got));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(got[i].id, env.at(expected[i].path));
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].version, expected[i].version);
        EXPECT_EQ(got[i].active, expected[i].active);
        EXPECT_EQ(got[i].removable, !expected[i].active);
        EXPECT_EQ(got[i].note,
                  expected[i].active ? std::optional<std::string>(kInUseNote) : std::nullopt);
        EXPECT_EQ(got[i].description, expected[i].description);
        EXPECT_EQ(got[i].kind, ItemKind::Toolchain);
        EXPECT_EQ(got[i].removal, PackageRemoval::Trash);
    }
}

TEST(VersionManagers, AsdfInstallsWithToolVersions) {
    ListEnv env;
    // .tool-versions asks for nodejs 20 with a trailing comment, terraform latest, golang 1.22
    // which is not installed, and a non-ASCII tool; the #python line is a comment.
    env.write(".tool-versions",
              "nodejs 20 # the default\nterraform latest\ngolang 1.22\n"
              "élan 1.0\n#python 3.12\n");
    // .hidden and the file python/not-a-folder are not listed.
    for (const char* folder :
         {"nodejs/18.19.0", "nodejs/20.9.0", "nodejs/20.11.1", "nodejs/200.1.0", "terraform/1.5.0",
          "terraform/1.7.2", "golang/1.21.0", "élan/1.0", "ßtool/2", "python/3.12.1", ".hidden/1"})
        env.mkdir(".asdf/installs/" + std::string(folder));
    env.write(".asdf/installs/python/not-a-folder", "x");
    const auto asdf = detect(ManagerId::Asdf, env.context());
    ASSERT_TRUE(asdf);
    const auto entries = list_asdf(*asdf, env.context());
    ASSERT_TRUE(entries);
    const std::string i = ".asdf/installs/";
    // Requests resolve to the highest installed match: nodejs 20 picks 20.11.1 over 20.9.0 and
    // does not match 200.1.0, and terraform latest picks 1.7.2. Rows are ordered by tool folder
    // and then version as plain text in byte order, so ßtool sorts before élan and 20.11.1 before
    // 20.9.0. Tool names without a known display name are capitalised, ß becoming SS.
    expect_toolchains(*entries, env,
                      {
                          {i + "golang/1.21.0", "Go", "1.21.0", false},
                          {i + "nodejs/18.19.0", "Node.js", "18.19.0", false},
                          {i + "nodejs/20.11.1", "Node.js", "20.11.1", true},
                          {i + "nodejs/20.9.0", "Node.js", "20.9.0", false},
                          {i + "nodejs/200.1.0", "Node.js", "200.1.0", false},
                          {i + "python/3.12.1", "Python", "3.12.1", false},
                          {i + "terraform/1.5.0", "Terraform", "1.5.0", false},
                          {i + "terraform/1.7.2", "Terraform", "1.7.2", true},
                          {i + "ßtool/2", "SStool", "2", false},
                          {i + "élan/1.0", "Élan", "1.0", true},
                      });
}

TEST(VersionManagers, MiseAddsItsToolsTable) {
    ListEnv env;
    env.write(".tool-versions", "nodejs 18\n");
    // nodejs 18 in .tool-versions applies to mise's node folders and activates 18.20.1. Only the
    // [tools] table counts, so [settings] node 16 and [env] go 1.21 request nothing; keys may be
    // quoted, values may use either quote or a list, spaces around = are optional, and the bare
    // number 26 for erlang requests nothing.
    env.write(".config/mise/config.toml",
              "[settings]\nnode = \"16\"\n\n[tools]\nnode = [\"20\", '22']\n"
              "\"python\" = \"3.12\"\nruby=\"latest\"\n  erlang = 26 \n[env]\ngo = \"1.21\"\n");
    for (const char* folder :
         {"node/16.0.0", "node/18.19.0", "node/18.20.1", "node/20.11.1", "node/22.1.0",
          "python/3.11.9", "python/3.12.3", "ruby/3.2.2", "ruby/3.3.0", "go/1.21.0", "erlang/26.2"})
        env.mkdir(".local/share/mise/installs/" + std::string(folder));
    const auto mise = detect(ManagerId::Mise, env.context());
    ASSERT_TRUE(mise);
    const auto entries = list_mise(*mise, env.context());
    ASSERT_TRUE(entries);
    const std::string i = ".local/share/mise/installs/";
    expect_toolchains(*entries, env,
                      {
                          {i + "erlang/26.2", "Erlang", "26.2", false},
                          {i + "go/1.21.0", "Go", "1.21.0", false},
                          {i + "node/16.0.0", "Node.js", "16.0.0", false},
                          {i + "node/18.19.0", "Node.js", "18.19.0", false},
                          {i + "node/18.20.1", "Node.js", "18.20.1", true},
                          {i + "node/20.11.1", "Node.js", "20.11.1", true},
                          {i + "node/22.1.0", "Node.js", "22.1.0", true},
                          {i + "python/3.11.9", "Python", "3.11.9", false},
                          {i + "python/3.12.3", "Python", "3.12.3", true},
                          {i + "ruby/3.2.2", "Ruby", "3.2.2", false},
                          {i + "ruby/3.3.0", "Ruby", "3.3.0", true},
                      });

    // Calls accumulate: a later config's versions for a tool follow the earlier ones instead of
    // replacing them.
    ToolVersions requests;
    add_mise_config_tools(requests, "[tools]\nnode = \"20\"");
    add_mise_config_tools(requests, "[tools]\nnode = ['18']\n");
    EXPECT_EQ(requests["node"], (std::vector<std::string>{"20", "18"}));
}

TEST(VersionManagers, PyenvAndRbenvVersionFolders) {
    ListEnv env;
    // 3.12, with its comment removed, resolves to 3.12.3, the highest 3.12 install, not 3.12.1.
    env.write(".pyenv/version", "3.12 # pinned\nsystem\n");
    // Virtualenvs under envs are counted for the note, hidden ones excluded, so 3.12.1 has two,
    // tools and web.
    for (const char* folder : {"3.11.9/envs/one", "3.12.1/envs/tools", "3.12.1/envs/web",
                               "3.12.3/bin", "3.12.1/envs/.hidden"})
        env.mkdir(".pyenv/versions/" + std::string(folder));
    // A link in versions to a virtualenv adds no version row.
    fs::create_symlink(env.at(".pyenv/versions/3.12.1/envs/tools"),
                       env.at(".pyenv/versions/tools"));
    // rbenv asks for nothing; the ruby found on the tool path lies in 3.2.2.
    testing::write_executable(env.at(".rbenv/versions/3.2.2/bin/ruby"), "#!/bin/sh\n");
    env.mkdir(".rbenv/versions/3.3.0");
    // The link in the fixture's bin folder puts that ruby on the tool path.
    fs::create_symlink(env.at(".rbenv/versions/3.2.2/bin/ruby"), env.bin() + "/ruby");

    const auto pyenv = detect(ManagerId::Pyenv, env.context());
    ASSERT_TRUE(pyenv);
    const auto python = list_pyenv(*pyenv, env.context());
    ASSERT_TRUE(python);
    expect_toolchains(
        *python, env,
        {
            {".pyenv/versions/3.11.9", "Python", "3.11.9", false, "Includes 1 virtualenv"},
            {".pyenv/versions/3.12.1", "Python", "3.12.1", false, "Includes 2 virtualenvs"},
            {".pyenv/versions/3.12.3", "Python", "3.12.3", true},
        });

    const auto rbenv = detect(ManagerId::Rbenv, env.context());
    ASSERT_TRUE(rbenv);
    const auto ruby = list_rbenv(*rbenv, env.context());
    ASSERT_TRUE(ruby);
    expect_toolchains(*ruby, env,
                      {
                          {".rbenv/versions/3.2.2", "Ruby", "3.2.2", true},
                          {".rbenv/versions/3.3.0", "Ruby", "3.3.0", false},
                      });

    // "system" alone asks for nothing.
    env.write(".pyenv/version", "system\n");
    const auto none = list_pyenv(*pyenv, env.context());
    ASSERT_TRUE(none);
    // No version is active once "system" is the only request.
    EXPECT_TRUE(std::ranges::none_of(*none, [](const PackageEntry& e) { return e.active; }));
}

}  // namespace
}  // namespace vantorel::packages
