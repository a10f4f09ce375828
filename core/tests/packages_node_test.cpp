// The Node.js listers on fixture trees and stand-in tools: nvm aliases, the version folders of
// nvm, fnm, Volta and n, global package folders and counts, pnpm's store walk, and npm's and
// Yarn's answers read as the tools give them.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packages/list_node.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "packages/scan.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vantorel::packages {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::TempDir;

// A test environment whose four Node-related variables are each given no value at the start, so
// every test begins without them and opts in through set, as PnpmGlobalDir does. write and mkdir
// place files under the fixture's "home/" folder, the same folder that home() names in the
// expected paths.
struct NodeEnv : IsolatedEnv {
    NodeEnv() {
        for (const char* name : {"PNPM_HOME", "BUN_INSTALL", "NVM_DIR", "FNM_DIR"})
            set(name, std::nullopt);
    }
    [[nodiscard]] ScanContext context() const { return resolve_active_interpreters(); }
    fs::path write(std::string_view relative, std::string_view text) const {
        return dir().write("home/" + std::string(relative), text);
    }
    fs::path mkdir(std::string_view relative) const {
        return dir().mkdir("home/" + std::string(relative));
    }
    // Builds an entry the way detection would, then overwrites executable with the given tool, so
    // an omitted tool leaves no executable at all. The missing-npm case relies on this to get
    // ToolMissing.
    [[nodiscard]] ManagerEntry manager(ManagerId id, std::optional<std::string> root = {},
                                       std::optional<std::string> tool = {}) const {
        ManagerEntry entry = new_detected_manager(id, display_name(id), tool.value_or(""));
        entry.executable = std::move(tool);
        entry.root = std::move(root);
        return entry;
    }
};

// Takes a pointer to any optional string member and turns absent values into "-". This lets a
// whole column be compared at once, for example descriptions {"-", "Includes 1 global package"}.
std::vector<std::string> field_of(const std::vector<PackageEntry>& entries,
                                  std::optional<std::string> PackageEntry::*field) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back((entry.*field).value_or("-"));
    return out;
}

// Keeps the lister's own order, so the expected vectors below also check how each lister sorts.
std::vector<std::string> names_of(const std::vector<PackageEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.name);
    return out;
}

// ---- nvm aliases ---------------------------------------------------------------------------

TEST(ResolveNvmAlias, AliasesVersionsAndRefusedNames) {
    TempDir dir;
    const std::string root = dir.str() + "/nvm";
    // The installed names are out of string order. "20" must still pick v20.11.1 over v20.9.0,
    // which sorts after it as text, so versions are compared by their numbers.
    const std::vector<std::string> names = {"v18.19.0", "v20.9.0", "v20.10.0", "v20.11.1"};
    dir.write("nvm/alias/lts/*", "lts/iron\n");
    dir.write("nvm/alias/lts/iron", "v20.9.0\n");
    // Spaces around the content are trimmed, and "18" then resolves to the newest 18 release,
    // v18.19.0.
    dir.write("nvm/alias/work", "  18 \n");
    // This alias names itself. Only the depth limit ends the loop, and the result is no version.
    dir.write("nvm/alias/loop", "loop");
    // c1 -> c2 -> ... -> c5 -> "18": the last file read is the fifth.
    for (int i = 1; i <= 5; ++i)
        dir.write("nvm/alias/c" + std::to_string(i), i < 5 ? "c" + std::to_string(i + 1) : "18");
    // A chain of six files fails while the five-file chain above resolves. With a start depth of
    // 0, at most five alias files are followed.
    for (int i = 1; i <= 6; ++i)
        dir.write("nvm/alias/d" + std::to_string(i), i < 6 ? "d" + std::to_string(i + 1) : "18");
    // Files outside the alias folders, and an alias longer than an alias file is read.
    dir.write("nvm/secret", "20");
    // A file outside the nvm root. The absolute-path case below must not reach it.
    dir.write("outside", "20");
    // Only kAliasFileLimit bytes are read. "junk" is cut off, and the remaining "18" plus spaces
    // trims to "18", giving v18.19.0.
    dir.write("nvm/alias/long", "18" + std::string(kAliasFileLimit, ' ') + "junk");
    // /dev/zero never ends, so only the read limit stops this read. The zero bytes it yields name
    // no version.
    fs::create_symlink("/dev/zero", dir / "nvm/alias/endless");

    struct Case {
        std::string alias;
        std::optional<std::string> expected;
    };
    // "20.1" matches neither v20.10.0 nor v20.11.1, so a partial version must match whole numeric
    // parts. "v", "" and the uninstalled "22" find nothing.
    const std::vector<Case> cases = {
        {"node", "v20.11.1"},
        {"stable", "v20.11.1"},
        {"lts/*", "v20.9.0"},
        {"lts/iron", "v20.9.0"},
        {"20", "v20.11.1"},
        {"v20", "v20.11.1"},
        {"20.9.0", "v20.9.0"},
        {"20.1", std::nullopt},
        {"22", std::nullopt},
        {"work", "v18.19.0"},
        {"c1", "v18.19.0"},
        {"d1", std::nullopt},
        {"loop", std::nullopt},
        {"", std::nullopt},
        {"missing", std::nullopt},
        {"v", std::nullopt},
        {"long", "v18.19.0"},
        {"endless", std::nullopt},
        // Names that would leave the alias folders.
        {"../secret", std::nullopt},
        {"lts/../../secret", std::nullopt},
        {dir.str() + "/outside", std::nullopt},
        {"lts/", std::nullopt},
        {"lts/..", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    // Each lookup starts at depth 0. The alias is streamed into the failure message to show which
    // case failed.
    for (const Case& c : cases)
        EXPECT_EQ(resolve_nvm_alias(root, c.alias, names, 0), c.expected) << c.alias;
    // With no installed versions, even "node" resolves to nothing.
    EXPECT_EQ(resolve_nvm_alias(root, "node", {}, 0), std::nullopt);
    // Starting at the depth limit refuses even a plain version that needs no alias file.
    EXPECT_EQ(resolve_nvm_alias(root, "20", names, kAliasDepthLimit), std::nullopt);
}

// ---- Version folders -------------------------------------------------------------------------

TEST(CountNodeGlobalPackages, ScopesAndBundledPackages) {
    struct Case {
        std::vector<std::string> folders;
        std::optional<std::string> expected;
    };
    // npm and corepack are not counted, and a count of zero gives no description instead of
    // "Includes 0". One package uses the singular form. A scope folder counts each package inside
    // it, and hidden names are skipped inside scopes as well, so "@empty/.x" adds nothing.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{"npm", "corepack"}, std::nullopt},
        {{"npm", "corepack", "serve", "typescript"}, "Includes 2 global packages"},
        {{"serve"}, "Includes 1 global package"},
        {{"@scope/a", "@scope/b", "@scope/c"}, "Includes 3 global packages"},
        {{".hidden", "@empty/.x"}, std::nullopt},
    };
    // Each case gets a fresh tree under v/lib/node_modules, so earlier folders cannot add to the
    // count.
    for (const Case& c : cases) {
        TempDir dir;
        dir.mkdir("v/lib/node_modules");
        for (const auto& folder : c.folders) dir.mkdir("v/lib/node_modules/" + folder);
        EXPECT_EQ(count_node_global_packages(dir.str() + "/v"), c.expected)
            << ::testing::PrintToString(c.folders);
    }
    // A package folder that is a symbolic link is not counted, so this tree gives no description.
    TempDir linked;
    linked.mkdir("real/serve");
    linked.mkdir("v/lib/node_modules");
    fs::create_symlink(linked / "real/serve", linked / "v/lib/node_modules/serve");
    EXPECT_EQ(count_node_global_packages(linked.str() + "/v"), std::nullopt);
}

TEST(ListNvm, VersionsDefaultAndCounts) {
    NodeEnv env;
    const std::string root = env.home() + "/.nvm";
    // v18.19.0 has no node_modules. v20.11.1 holds npm and serve, which counts as one package. The
    // hidden .cache folder and the linked v21.0.0 are left out, leaving two entries.
    env.mkdir(".nvm/versions/node/v18.19.0");
    env.mkdir(".nvm/versions/node/v20.11.1/lib/node_modules/npm");
    env.mkdir(".nvm/versions/node/v20.11.1/lib/node_modules/serve");
    env.mkdir(".nvm/versions/node/.cache");
    env.mkdir("elsewhere/v21.0.0");
    fs::create_symlink(env.home() + "/elsewhere/v21.0.0",
                       env.home() + "/.nvm/versions/node/v21.0.0");
    env.write(".nvm/alias/default", "lts/*\n");
    env.write(".nvm/alias/lts/*", "lts/iron");
    env.write(".nvm/alias/lts/iron", "v20.11.1");

    const auto listed = list_nvm(env.manager(ManagerId::Nvm, root), env.context());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    // Every entry is named "Node.js", and the version drops the leading "v" of the folder name.
    EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"Node.js", "Node.js"}));
    EXPECT_EQ(field_of(*listed, &PackageEntry::version),
              (std::vector<std::string>{"18.19.0", "20.11.1"}));
    EXPECT_EQ(field_of(*listed, &PackageEntry::description),
              (std::vector<std::string>{"-", "Includes 1 global package"}));
    // The default version is listed as an in-use toolchain that cannot be removed. Its path is the
    // version folder itself.
    const PackageEntry& current = (*listed)[1];
    EXPECT_EQ(current.path, root + "/versions/node/v20.11.1");
    EXPECT_EQ(current.kind, ItemKind::Toolchain);
    EXPECT_TRUE(current.active);
    EXPECT_FALSE(current.removable);
    EXPECT_EQ(current.note, std::string(kInUseNote));
    EXPECT_FALSE((*listed)[0].active);
    // The size of a version is measured over its own folder.
    EXPECT_EQ((*listed)[0].size_paths,
              (std::vector<std::string>{root + "/versions/node/v18.19.0"}));

    // A chain of seven alias files (the default and six more) sets no default.
    env.write(".nvm/alias/default", "a1");
    // The default plus a1 through a6 makes seven files, which exceeds what the lister follows, so
    // nothing is active.
    for (int i = 1; i <= 6; ++i)
        env.write(".nvm/alias/a" + std::to_string(i), i < 6 ? "a" + std::to_string(i + 1) : "20");
    const auto chained = list_nvm(env.manager(ManagerId::Nvm, root), env.context());
    ASSERT_TRUE(chained);
    EXPECT_FALSE((*chained)[1].active);
    // Pointing a5 straight at "20" cuts the chain to six files (the default and a1 through a5),
    // and v20.11.1 becomes active again.
    env.write(".nvm/alias/a5", "20");
    const auto shorter = list_nvm(env.manager(ManagerId::Nvm, root), env.context());
    ASSERT_TRUE(shorter);
    EXPECT_TRUE((*shorter)[1].active);
}

// Without a root, nothing is read from the working folder.
TEST(VersionListers, NoRootListsNothing) {
    NodeEnv env;
    // Each lister's layout is created relative to the working folder. A lister that looked up a
    // missing root relatively would find these folders.
    TempDir cwd;
    cwd.mkdir("versions/node/v20.0.0");
    cwd.mkdir("node-versions/v20.0.0");
    cwd.mkdir("tools/image/node/20.0.0");
    const fs::path before = fs::current_path();
    // The working folder is switched to the fixture here and restored after the loop.
    fs::current_path(cwd.path());
    // All three listers receive an entry with no root. Each must return an empty list, not an
    // error.
    for (auto lister : {&list_nvm, &list_fnm, &list_volta}) {
        auto listed = lister(env.manager(ManagerId::Nvm), env.context());
        ASSERT_TRUE(listed);
        EXPECT_TRUE(listed->empty());
    }
    fs::current_path(before);
}

TEST(ListFnm, DefaultLinkAndInstallationCounts) {
    NodeEnv env;
    const std::string root = env.home() + "/.local/share/fnm";
    // fnm keeps each version under an installation folder, and global packages are counted there:
    // a and b give 2.
    env.mkdir(".local/share/fnm/node-versions/v18.0.0/installation");
    env.mkdir(".local/share/fnm/node-versions/v20.11.1/installation/lib/node_modules/a");
    env.mkdir(".local/share/fnm/node-versions/v20.11.1/installation/lib/node_modules/b");
    env.mkdir(".local/share/fnm/aliases");
    // The default alias is a link to v20.11.1's installation folder. It marks that version active,
    // while the entry's path stays the version folder.
    fs::create_symlink(root + "/node-versions/v20.11.1/installation", root + "/aliases/default");

    const auto listed = list_fnm(env.manager(ManagerId::Fnm, root), env.context());
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(field_of(*listed, &PackageEntry::version),
              (std::vector<std::string>{"18.0.0", "20.11.1"}));
    EXPECT_FALSE((*listed)[0].active);
    EXPECT_TRUE((*listed)[1].active);
    EXPECT_EQ((*listed)[1].description, "Includes 2 global packages");
    EXPECT_EQ((*listed)[1].path, root + "/node-versions/v20.11.1");

    // A default link to a version that is not installed leaves nothing active, and the listing
    // still succeeds.
    fs::remove(root + "/aliases/default");
    fs::create_symlink(root + "/node-versions/v99", root + "/aliases/default");
    const auto dangling = list_fnm(env.manager(ManagerId::Fnm, root), env.context());
    ASSERT_TRUE(dangling);
    EXPECT_FALSE((*dangling)[1].active);
}

TEST(ListVolta, PlatformFileNamesTheDefault) {
    NodeEnv env;
    const std::string root = env.home() + "/.volta";
    // The scoped package @s/x counts as one global package for 20.11.1.
    env.mkdir(".volta/tools/image/node/18.0.0");
    env.mkdir(".volta/tools/image/node/20.11.1/lib/node_modules/@s/x");
    struct Case {
        std::optional<std::string> platform;
        bool default_20;
    };
    // Only a string runtime equal to the folder name marks the default. "v20.11.1" does not match
    // the folder "20.11.1", and an extra "npm": null field is accepted. A number, a plain string
    // for node, broken JSON and a missing file each leave nothing active, yet the list still comes
    // back.
    const std::vector<Case> cases = {
        {R"({"node":{"runtime":"20.11.1","npm":null}})", true},
        {R"({"node":{"runtime":"v20.11.1"}})", false},
        {R"({"node":{"runtime":20}})", false},
        {R"({"node":"20.11.1"})", false},
        {"{broken", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform.value_or("(none)"));
        // The file is removed before every case, so the missing-file case starts without one.
        // Removing a path that does not exist returns false rather than throwing.
        fs::remove(root + "/tools/user/platform.json");
        if (c.platform) env.write(".volta/tools/user/platform.json", *c.platform);
        const auto listed = list_volta(env.manager(ManagerId::Volta, root), env.context());
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 2u);
        EXPECT_EQ(field_of(*listed, &PackageEntry::version),
                  (std::vector<std::string>{"18.0.0", "20.11.1"}));
        EXPECT_FALSE((*listed)[0].active);
        EXPECT_EQ((*listed)[1].active, c.default_20);
        EXPECT_EQ((*listed)[1].description, "Includes 1 global package");
    }
}

TEST(ListN, SystemFolderAndNodeOnThePath) {
    NodeEnv env;
    // n's versions live under the system root, not the home folder, and the hidden .tmp folder is
    // skipped.
    env.dir().mkdir("system/usr/local/n/versions/node/18.0.0");
    env.dir().mkdir("system/usr/local/n/versions/node/20.11.1");
    env.dir().mkdir("system/usr/local/n/versions/node/.tmp");
    const std::string versions = env.system_root() + "/usr/local/n/versions/node";

    // With no node tool to ask, no version is active.
    const auto unprobed = list_n(env.manager(ManagerId::N), env.context());
    ASSERT_TRUE(unprobed);
    ASSERT_EQ(unprobed->size(), 2u);
    EXPECT_FALSE((*unprobed)[0].active || (*unprobed)[1].active);
    EXPECT_EQ((*unprobed)[1].path, versions + "/20.11.1");

    env.write_tool("node", "#!/bin/sh\necho v20.11.1\n");
    const auto listed = list_n(env.manager(ManagerId::N), env.context());
    ASSERT_TRUE(listed);
    EXPECT_EQ(field_of(*listed, &PackageEntry::version),
              (std::vector<std::string>{"18.0.0", "20.11.1"}));
    EXPECT_FALSE((*listed)[0].active);
    EXPECT_TRUE((*listed)[1].active);
}

// ---- Global package folders ----------------------------------------------------------------

TEST(ReadGlobalPackageJson, FoldersVersionsAndFailures) {
    TempDir dir;
    const std::string global = dir.str() + "/global";
    // A global folder that does not exist gives an empty list, not an error.
    auto none = read_global_package_json(global);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // "gone" has no folder and is dropped. "broken" is kept but without a version. "@s/a" has an
    // array for a manifest, and its first element is taken as the version.
    dir.write("global/package.json",
              R"({"dependencies":{"zeta":"^1","npm":"*","gone":"1","broken":"1","@s/a":"2"}})");
    dir.write("global/node_modules/zeta/package.json", R"({"name":"zeta","version":"1.2.0"})");
    dir.write("global/node_modules/npm/package.json", R"({"version":"10.0.0"})");
    dir.write("global/node_modules/broken/package.json", "{not json");
    dir.write("global/node_modules/@s/a/package.json", R"(["2.0.0", {}])");
    const auto listed = read_global_package_json(global);
    ASSERT_TRUE(listed) << listed.error().message;
    // Entries come back sorted by name as bytes, so "@s/a" comes before "broken".
    EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"@s/a", "broken", "npm", "zeta"}));
    EXPECT_EQ(field_of(*listed, &PackageEntry::version),
              (std::vector<std::string>{"2.0.0", "-", "10.0.0", "1.2.0"}));
    // An ordinary package is removable and is measured over its own folder. The bundled npm is
    // kept but marked as coming with Node.js.
    EXPECT_EQ((*listed)[3].path, global + "/node_modules/zeta");
    EXPECT_EQ((*listed)[3].size_paths, (std::vector<std::string>{global + "/node_modules/zeta"}));
    EXPECT_TRUE((*listed)[3].removable);
    EXPECT_FALSE((*listed)[2].removable);
    EXPECT_EQ((*listed)[2].note, "Comes with Node.js");

    // Dependencies given as an array, a top-level array, and a repeated key all make the whole
    // read fail with an Io error. The repeated key is "version", not the dependency list itself.
    for (const char* text : {"{\"dependencies\":[]}", "[1]", "{\"version\":1,\"version\":2}"}) {
        dir.write("global/package.json", text);
        const auto failed = read_global_package_json(global);
        ASSERT_FALSE(failed) << text;
        EXPECT_EQ(failed.error().kind, CommandErrorKind::Io);
        EXPECT_TRUE(failed.error().message.starts_with(
            global + "/package.json's list of global packages could not be read: "))
            << failed.error().message;
    }
    fs::remove(global + "/package.json");
    // A folder where package.json should be fails the read. The message carries the operating
    // system's text for the failed read.
    dir.mkdir("global/package.json");
    const auto folder = read_global_package_json(global);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, CommandErrorKind::Io);
    EXPECT_EQ(folder.error().message, global + "/package.json: Is a directory (os error 21)");
}

// ---- pnpm ----------------------------------------------------------------------------------

TEST(ReadPnpmProjects, ShapesAndRefusals) {
    // Projects may be objects or positional arrays. The second project is read as [path,
    // dependencies], and its dependency as [version, path]. Unknown fields such as "private" are
    // ignored.
    const auto read = read_pnpm_projects(
        R"([{"path":"/g/5","private":false,"dependencies":{"b":{"version":"2.0.0","path":null},)"
        R"("a":{"version":"1.0.0","path":"/s/a"}}},["/g/6",{"c":["3.0.0","/s/c"]}],{"path":null}])");
    ASSERT_TRUE(read) << read.error();
    // Triples are sorted by name. A dependency with a null path is placed under its project, so b
    // becomes "/g/5/node_modules/b".
    const auto triples = pnpm_dependencies(*read);
    using Triple = std::tuple<std::string, std::optional<std::string>, std::string>;
    EXPECT_EQ(triples, (std::vector<Triple>{{"a", "1.0.0", "/s/a"},
                                            {"b", "2.0.0", "/g/5/node_modules/b"},
                                            {"c", "3.0.0", "/s/c"}}));
    // With neither a project path nor its own path, a dependency has no location and is dropped.
    PnpmProject orphan_project;
    orphan_project.dependencies["x"] = PnpmDependency{};
    const auto orphan = pnpm_dependencies({orphan_project});
    EXPECT_TRUE(orphan.empty());

    struct Case {
        std::string text;
        std::string error_start;
    };
    // Each failure message starts with the parser's own wording, which the test matches by prefix
    // only.
    const std::vector<Case> failures = {
        {R"({"path":"/g"})", "invalid type: map, expected a sequence"},
        {R"([{"dependencies":null}])", "invalid type: null, expected a map"},
        {R"([{"path":1}])", "invalid type: integer `1`, expected a string"},
        {R"([{"path":"/a","path":"/b"}])", "duplicate field `path`"},
    };
    for (const Case& c : failures) {
        const auto failed = read_pnpm_projects(c.text);
        ASSERT_FALSE(failed) << c.text;
        EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
    }
}

TEST(NodeModulesPackages, ScopesHiddenAndLinks) {
    TempDir dir;
    // .bin and .pnpm are skipped at the top level. Inside the scope, .y is still listed, and it
    // sorts before x because '.' comes before 'x'.
    dir.mkdir("nm/.bin");
    dir.mkdir("nm/.pnpm");
    dir.mkdir("nm/@s/x");
    dir.mkdir("nm/@s/.y");
    const auto scoped = node_modules_packages(dir.str() + "/nm");
    ASSERT_TRUE(scoped);
    EXPECT_EQ(*scoped, (std::vector<std::string>{dir.str() + "/nm/@s/.y", dir.str() + "/nm/@s/x"}));
    // "linked" is a link to "plain". Three entries come back, ending with plain, so the link
    // itself is not listed.
    dir.mkdir("nm/plain");
    fs::create_symlink(dir / "nm/plain", dir / "nm/linked");
    const auto listed = node_modules_packages(dir.str() + "/nm");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 3u);
    EXPECT_EQ(listed->back(), dir.str() + "/nm/plain");
    // A missing node_modules folder gives an empty list, not an error.
    const auto missing = node_modules_packages(dir.str() + "/none");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
}

// A pnpm global folder: "a" listed by pnpm and linked into the store, where "b" lies in two
// versions, an older "a" is retained, and a scoped package sits alone.
struct PnpmFixture {
    TempDir dir;
    // This initializer and the next read dir, so dir must stay declared before both.
    std::string global = dir.str() + "/global/5";
    std::string store = global + "/node_modules/.pnpm";
    PnpmFixture() {
        // Store folders use "@s+c" for the scoped name "@s/c". The null version of @s/c shows up
        // as no version.
        copy("a@1.0.0", "a", R"({"name":"a","version":"1.0.0"})");
        copy("a@0.9.0", "a", R"({"name":"a","version":"0.9.0"})");
        copy("b@1.0.0", "b", R"({"name":"b","version":"1.0.0"})");
        copy("b@2.0.0", "b", R"({"name":"b","version":"2.0.0"})");
        copy("@s+c@3.0.0", "@s/c", R"({"name":"@s/c","version":null})");
        // This store-level node_modules folder is not taken as a package copy; the walk still
        // finds only five entries.
        dir.mkdir("global/5/node_modules/.pnpm/node_modules");
        // "a" reaches its dependency through a link inside its own copy.
        fs::create_symlink(store + "/b@2.0.0/node_modules/b", store + "/a@1.0.0/node_modules/b");
        fs::create_symlink(store + "/a@1.0.0/node_modules/a", global + "/node_modules/a");
    }
    void copy(std::string_view folder, std::string_view name, std::string_view manifest) const {
        dir.write("global/5/node_modules/.pnpm/" + std::string(folder) + "/node_modules/" +
                      std::string(name) + "/package.json",
                  manifest);
    }
    // The one package pnpm itself would report, with its path at the global link rather than in
    // the store.
    [[nodiscard]] std::vector<PackageEntry> listed() const {
        return {node_package_entry("a", "1.0.0", global + "/node_modules/a")};
    }
};

TEST(WalkPnpmStore, RetainedCopiesCountedOnce) {
    PnpmFixture f;
    const auto walked = walk_pnpm_store(f.listed(), {f.global});
    ASSERT_TRUE(walked) << walked.error().message;
    // The listed package comes first. Store copies follow, sorted by name and then version: @s/c,
    // a 0.9.0, b 1.0.0, b 2.0.0.
    EXPECT_EQ(names_of(*walked), (std::vector<std::string>{"a", "@s/c", "a", "b", "b"}));
    const PackageEntry& a = (*walked)[0];
    // The listed a is resolved through its link to the store copy, so that copy is measured once
    // and not listed again.
    EXPECT_EQ(a.path, f.store + "/a@1.0.0/node_modules/a");
    EXPECT_EQ(a.size_paths, (std::vector<std::string>{f.store + "/a@1.0.0/node_modules/a"}));
    // a has two copies in the store, 1.0.0 and 0.9.0. Store-only entries add kPnpmStoreNote, and
    // the lone @s/c gets that note alone. b 2.0.0 is also reached through a's link but is still
    // counted once.
    EXPECT_EQ(a.note, "2 installed copies.");
    EXPECT_TRUE(a.removable);
    const std::string retained = "2 installed copies. " + std::string(kPnpmStoreNote);
    EXPECT_EQ(field_of(*walked, &PackageEntry::note),
              (std::vector<std::string>{"2 installed copies.", std::string(kPnpmStoreNote),
                                        retained, retained, retained}));
    EXPECT_EQ(field_of(*walked, &PackageEntry::version),
              (std::vector<std::string>{"1.0.0", "-", "0.9.0", "1.0.0", "2.0.0"}));
    const PackageEntry& c = (*walked)[1];
    // Store entries get a "store:" id built from their path and have no known install reason. They
    // cannot be removed directly; removal goes through a command.
    EXPECT_EQ(c.id, "store:" + f.store + "/@s+c@3.0.0/node_modules/@s/c");
    EXPECT_EQ(c.path, f.store + "/@s+c@3.0.0/node_modules/@s/c");
    EXPECT_EQ(c.requested_by, InstallReason::Unknown);
    EXPECT_FALSE(c.removable);
    EXPECT_EQ(c.removal, PackageRemoval::Command);

    // The store is also found from the listed package's own path, with no global folder.
    const auto from_path = walk_pnpm_store(f.listed(), {});
    ASSERT_TRUE(from_path);
    EXPECT_EQ(from_path->size(), 5u);
    // A listed copy is never a store entry as well.
    const auto twice = walk_pnpm_store(f.listed(), {f.global, f.global});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 5u);
}

TEST(WalkPnpmStore, BrokenManifestsAndMissingFolders) {
    PnpmFixture f;
    f.dir.mkdir("global/5/node_modules/.pnpm/empty@1.0.0/node_modules/empty");
    const auto skipped = walk_pnpm_store({}, {f.global, f.dir.str() + "/absent"});
    ASSERT_TRUE(skipped) << skipped.error().message;
    EXPECT_EQ(skipped->size(), 5u);

    // One manifest without a name fails the whole walk as Invalid, and the message names the file.
    f.copy("x@1.0.0", "x", R"({"version":"1.0.0"})");
    const auto unnamed = walk_pnpm_store(f.listed(), {f.global});
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().kind, CommandErrorKind::Invalid);
    const std::string file = f.store + "/x@1.0.0/node_modules/x/package.json";
    EXPECT_TRUE(
        unnamed.error().message.starts_with("Cannot read " + file + ": missing field `name`"))
        << unnamed.error().message;
    // A manifest that does not parse also fails the walk, under the same "Cannot read" prefix.
    f.copy("x@1.0.0", "x", "{");
    const auto broken = walk_pnpm_store(f.listed(), {f.global});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("Cannot read " + file + ": "));
    // A folder in place of the manifest gives an Io error carrying the operating system's text.
    fs::remove_all(f.store + "/x@1.0.0/node_modules/x");
    f.dir.mkdir("global/5/node_modules/.pnpm/x@1.0.0/node_modules/x/package.json");
    const auto unreadable = walk_pnpm_store(f.listed(), {f.global});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, CommandErrorKind::Io);
    EXPECT_EQ(unreadable.error().message, file + ": Is a directory (os error 21)");
}

TEST(PnpmGlobalDir, DefaultFoldersAndAbsolutePnpmHome) {
    NodeEnv env;
    // With none of the folders present, no global folder is returned.
    EXPECT_TRUE(pnpm_global_dir(env.home()).empty());
    // Both default folders exist and come back with Library first. ".local/share/pnpm/global/file"
    // is a file, so it is not listed, and the relative PNPM_HOME adds nothing.
    env.mkdir(".local/share/pnpm/global/5");
    env.mkdir("Library/pnpm/global/5");
    env.write(".local/share/pnpm/global/file", "x");
    env.mkdir("pnpm-home/global/5");
    env.set("PNPM_HOME", "pnpm-home");
    EXPECT_EQ(pnpm_global_dir(env.home()),
              (std::vector<std::string>{env.home() + "/Library/pnpm/global/5",
                                        env.home() + "/.local/share/pnpm/global/5"}));
    // An absolute PNPM_HOME adds its global/5 folder after the defaults.
    env.set("PNPM_HOME", env.home() + "/pnpm-home");
    EXPECT_EQ(pnpm_global_dir(env.home()).back(), env.home() + "/pnpm-home/global/5");
}

// ---- npm, Yarn and Bun with stand-ins --------------------------------------------------------

TEST(ListNpm, ListsWhatNpmPrintsWhateverItsStatus) {
    NodeEnv env;
    env.link_host_tool("cat");
    // "gone" is marked missing and is dropped. "odd" is a positional array and is kept. The result
    // is sorted as npm, odd, serve.
    const std::string list =
        R"({"name":"lib","dependencies":{"serve":{"version":"14.0.0","overridden":false},)"
        R"("npm":{"version":"10.2.0"},"gone":{"required":"^1","missing":true},"odd":["2.0.0",false]}})";
    struct Case {
        std::string output;
        int status;
        std::optional<std::string> error;
    };
    // A nonzero exit with readable output still lists the packages. Unreadable output with a
    // nonzero exit reports npm's error text, and with a zero exit it reports the parse failure.
    const std::vector<Case> cases = {
        {list, 0, std::nullopt},
        {list, 1, std::nullopt},
        {"{broken", 1, "npm ls -g failed: npm ERR! code ELSPROBLEMS"},
        {"{broken", 0, "npm's list of global packages could not be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + std::to_string(c.status));
        const std::string npm = env.write_tool(
            "npm",
            "#!/bin/sh\nif [ \"$1\" = root ]; then echo /g/lib/node_modules; exit 0; fi\n"
            "cat <<'EOF'\n" +
                c.output + "\nEOF\necho 'npm ERR! code ELSPROBLEMS' >&2\nexit " +
                std::to_string(c.status) + "\n");
        const auto listed = list_npm(env.manager(ManagerId::Npm, {}, npm), env.context());
        if (c.error) {
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error().kind, CommandErrorKind::Io);
            EXPECT_TRUE(listed.error().message.starts_with(*c.error)) << listed.error().message;
            continue;
        }
        ASSERT_TRUE(listed) << listed.error().message;
        EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"npm", "odd", "serve"}));
        EXPECT_EQ(field_of(*listed, &PackageEntry::path),
                  (std::vector<std::string>{"/g/lib/node_modules/npm", "/g/lib/node_modules/odd",
                                            "/g/lib/node_modules/serve"}));
        EXPECT_FALSE((*listed)[0].removable);
        EXPECT_TRUE((*listed)[2].removable);
    }
    // With no executable, the lister reports ToolMissing instead of running anything.
    const auto missing = list_npm(env.manager(ManagerId::Npm), env.context());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::ToolMissing);
    EXPECT_EQ(missing.error().message, "npm is not installed");
}

TEST(ListYarn, FolderFromItsAnswer) {
    NodeEnv env;
    env.link_host_tool("cat");
    const std::string global = env.home() + "/.config/yarn/global";
    env.write(".config/yarn/global/package.json", R"({"dependencies":{"hello":"1"}})");
    env.write(".config/yarn/global/node_modules/hello/package.json", R"({"version":"1.0.0"})");
    struct Case {
        std::string answer;
        bool found;
    };
    // Lines are trimmed of spaces and a trailing CR, and warning lines are passed over. The global
    // folder comes only from a line that is an absolute path. A relative path or empty output
    // fails with a fixed message.
    const std::vector<Case> cases = {
        {global + "\n", true},
        {"warning Skipping preferred cache folder\n" + global + "\nwarning later /x\n", true},
        {global + "\nwarning: done\n\n", true},
        {"   " + global + "  \r\n", true},
        {"warning: no folder\nrelative/path\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string yarn =
            env.write_tool("yarn", "#!/bin/sh\ncat <<'EOF'\n" + c.answer + "EOF\n");
        const auto listed = list_yarn(env.manager(ManagerId::Yarn, {}, yarn), env.context());
        if (!c.found) {
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error().message,
                      "Yarn's list of global packages could not be read: it did not say where "
                      "global packages live");
            continue;
        }
        ASSERT_TRUE(listed) << listed.error().message;
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].path, global + "/node_modules/hello");
        EXPECT_EQ((*listed)[0].version, "1.0.0");
    }
}

TEST(ListBun, GlobalFolderInTheHome) {
    NodeEnv env;
    // A package folder alone lists nothing. Bun's list comes from the dependencies in
    // package.json.
    env.mkdir(".bun/install/global/node_modules/left");
    const auto empty = list_bun(env.manager(ManagerId::Bun), env.context());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Once package.json names "left", it is listed. Its folder has no manifest, so it has no
    // version.
    env.write(".bun/install/global/package.json", R"({"dependencies":{"left":"1"}})");
    const auto listed = list_bun(env.manager(ManagerId::Bun), env.context());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].path, env.home() + "/.bun/install/global/node_modules/left");
    EXPECT_EQ((*listed)[0].version, std::nullopt);
}

}  // namespace
}  // namespace vantorel::packages
