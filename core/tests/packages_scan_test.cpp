// The package-manager area on fixture homes: folder listings, toolchain entries, detection
// with stand-in tools, storage folders read by kind, and one manager's scan measured against
// du.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/paths.h"
#include "packages/describe.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "packages/scan.h"
#include "platform/env.h"
#include "platform/words.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/package_home.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::packages {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::TempDir;

// The variables that move a manager's folders; the machine's own must not leak in.
constexpr std::array kManagerVariables = {"PNPM_HOME", "BUN_INSTALL", "NVM_DIR",     "FNM_DIR",
                                          "PIPX_HOME", "PYENV_ROOT",  "RUSTUP_HOME", "CARGO_HOME"};

// A machine of the test's own with no manager variable set.
struct PackagesEnv : IsolatedEnv {
    // Clears every name in kManagerVariables, so each manager falls back to its default folder
    // below the isolated home.
    PackagesEnv() {
        for (const char* name : kManagerVariables) set(name, std::nullopt);
    }
    // Interpreters are resolved again on every call, so tools written after an earlier call are
    // taken into account.
    [[nodiscard]] ScanContext context() const { return resolve_active_interpreters(); }
    // Both helpers take paths relative to the isolated home. For example, `mkdir(".nvm")` creates
    // `home/.nvm` inside the test's temporary folder.
    fs::path mkdir(std::string_view relative) const {
        return dir().mkdir("home/" + std::string(relative));
    }
    fs::path write(std::string_view relative, std::string_view text) const {
        return dir().write("home/" + std::string(relative), text);
    }
};

using testing::du_bytes;

// Keeps only the last name of each path, in the same order, so expected lists can be written as
// bare names.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.emplace_back(last_name(path));
    return out;
}

// Returns the first package with that name, or null if there is none. The pointer points into
// `entry.packages`.
const PackageEntry* find_entry(const ManagerEntry& entry, std::string_view name) {
    for (const PackageEntry& package : entry.packages)
        if (package.name == name) return &package;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Listings

TEST(ListChildDirs, RealFoldersInByteOrder) {
    // The fixture mixes real folders, a hidden folder, a file, a link to a folder, and a linked
    // parent folder. Only the real child folders may be listed.
    TempDir dir;
    dir.mkdir("f/apple");
    dir.mkdir("f/Zebra");
    dir.mkdir("f/.hidden");
    dir.write("f/file", "x");
    fs::create_directory_symlink(dir / "f/apple", dir / "f/link");
    fs::create_directory_symlink(dir / "f", dir / "linked");

    auto listed = list_child_dirs((dir / "f").string());
    ASSERT_TRUE(listed);
    // The listing is sorted by bytes, so "Zebra" comes before "apple" because 'Z' (0x5A) is less
    // than 'a' (0x61). Hidden folders are kept, while the file and the link are left out.
    EXPECT_EQ(names_of(*listed), (std::vector<std::string>{".hidden", "Zebra", "apple"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_EQ(list_child_dirs((dir / "missing").string()), std::vector<std::string>{});
    // A folder reached only through a symlink also lists as empty, so the scan never follows a
    // linked parent.
    EXPECT_EQ(list_child_dirs((dir / "linked").string()), std::vector<std::string>{});
    // A file in place of a folder is an error, and its message starts with the path followed by ":
    // ".
    const auto file = list_child_dirs((dir / "f/file").string());
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message.starts_with((dir / "f/file").string() + ": "))
        << file.error().message;

    // list_subfolders also drops hidden folders, which leaves Zebra and apple.
    EXPECT_EQ(names_of(list_subfolders((dir / "f").string())),
              (std::vector<std::string>{"Zebra", "apple"}));
}

TEST(ListSubfolders, VersionFoldersByName) {
    TempDir dir;
    // The sort is by byte and not by version: "18.20.0" < "20.11.1" < "9.11.2" because '1' < '2' <
    // '9'.
    for (const char* name : {"9.11.2", "20.11.1", "18.20.0"}) dir.mkdir(std::string("v/") + name);
    EXPECT_EQ(names_of(list_subfolders((dir / "v").string())),
              (std::vector<std::string>{"18.20.0", "20.11.1", "9.11.2"}));
}

TEST(ListFolderTools, DenoBinFolder) {
    TempDir dir;
    dir.write("bin/deno", "x");
    dir.write("bin/.hidden", "x");
    dir.write("bin/fresh", "x");
    dir.mkdir("bin/sub");
    fs::create_symlink("/nowhere/vite", dir / "bin/vite");
    // The folder's own tool (deno), hidden files and subfolders are all skipped. The dangling link
    // vite is still listed; it can be trashed and is measured by its own path.
    const auto entries = folder_tool_entries((dir / "bin").string(), "deno");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "fresh");
    EXPECT_EQ(entries[1].name, "vite");
    EXPECT_EQ(entries[1].removal, PackageRemoval::Trash);
    EXPECT_TRUE(entries[1].removable);
    EXPECT_EQ(entries[1].size_paths, std::vector<std::string>{(dir / "bin/vite").string()});
}

TEST(JavaVmFolders, ExtensionsOnly) {
    TempDir dir;
    // Only folders whose names end in lower-case ".jdk" or ".bundle", with something before that
    // ending, are kept. "temurin.JDK", ".jdk", "plain" and the file x.jdk are dropped. The matches
    // from both parent folders are merged and sorted by byte, so "Java 8.bundle" comes first
    // because 'J' < 't'.
    for (const char* name : {"temurin-21.jdk", "Java 8.bundle", "temurin.JDK", ".jdk", "plain"})
        dir.mkdir(std::string("a/") + name);
    dir.write("a/x.jdk", "file");
    dir.mkdir("b/zulu.jdk");
    EXPECT_EQ(names_of(java_vm_folders({(dir / "a").string(), (dir / "b").string()})),
              (std::vector<std::string>{"Java 8.bundle", "temurin-21.jdk", "zulu.jdk"}));
}

TEST(ToolchainEntry, InUseAndOwner) {
    TempDir dir;
    dir.write("node-20/bin/node", "x");
    dir.mkdir("node-2");
    dir.mkdir("foreign");
    // The folder is given to another uid so that the test user does not own it. This only succeeds
    // when the test is allowed to change owners.
    ASSERT_EQ(::chown((dir / "foreign").c_str(), 65534, 65534), 0);
    const std::string own = dir.str();
    // The only interpreter lies inside node-20. The home owner is replaced for each case below.
    ScanContext context{own, {(dir / "node-20/bin/node").string()}, ::getuid(), {}};

    struct Case {
        std::string folder;
        bool is_default;
        std::optional<std::uint32_t> owner;
        bool active;
        bool needs_admin;
        std::optional<std::string_view> note;
    };
    // Each row gives folder, is_default, home owner, active, needs_admin and note. node-20 holds
    // the interpreter, so it is active. node-2 is active only when it is the default. foreign
    // needs admin, but an active folder shows kInUseNote instead of the ownership note.
    const std::vector<Case> cases = {
        {"node-20", false, ::getuid(), true, false, kInUseNote},
        {"node-2", false, ::getuid(), false, false, std::nullopt},
        {"node-2", true, ::getuid(), true, false, kInUseNote},
        {"foreign", false, ::getuid(), false, true, platform::words().owned_by_system},
        {"foreign", true, ::getuid(), true, true, kInUseNote},
        // A home folder that could not be examined: every readable folder is someone else's.
        {"node-2", false, std::nullopt, false, true, platform::words().owned_by_system},
        {"missing", false, std::nullopt, false, false, std::nullopt},
    };
    // The same context is reused, and only home_owner changes between cases.
    for (const Case& c : cases) {
        context.home_owner = c.owner;
        const auto entry =
            toolchain_entry(context, (dir / c.folder).string(), "Node.js", "20", c.is_default);
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(entry.active, c.active);
        // Every case checks that an active folder is never removable and that an inactive one
        // always is.
        EXPECT_EQ(entry.removable, !c.active);
        EXPECT_EQ(entry.needs_admin, c.needs_admin);
        EXPECT_EQ(entry.note, c.note ? std::optional<std::string>(*c.note) : std::nullopt);
        EXPECT_EQ(entry.kind, ItemKind::Toolchain);
        EXPECT_EQ(entry.removal, PackageRemoval::Trash);
        // The id is always the folder's full path, whichever case applies.
        EXPECT_EQ(entry.id, (dir / c.folder).string());
    }
}

TEST(ToolchainEntry, InterpreterInsideAVersionFolder) {
    PackagesEnv env;
    // The interpreter is made executable and linked onto the tool path as python3, so resolving
    // interpreters follows the link into the version folder.
    env.write(".pyenv/versions/3.12.1/bin/python3.12", "#!/bin/sh\nexit 0\n");
    fs::permissions(env.home() + "/.pyenv/versions/3.12.1/bin/python3.12", fs::perms(0755));
    fs::create_symlink(env.home() + "/.pyenv/versions/3.12.1/bin/python3.12",
                       env.bin() + "/python3");
    const ScanContext context = env.context();
    // Exactly one interpreter is found, and it is the linked python3.
    ASSERT_EQ(context.interpreters.size(), 1u);
    // The folder counts as active even though it is not the default, because the resolved
    // interpreter lies inside it.
    const auto used =
        toolchain_entry(context, env.home() + "/.pyenv/versions/3.12.1", "Python", "3.12.1", false);
    EXPECT_TRUE(used.active);
    EXPECT_EQ(used.note, std::string(kInUseNote));
}

// ---------------------------------------------------------------------------------------
// Detection

TEST(ProbeVersion, FromOutput) {
    // Each case gives stdout, stderr and the expected version. A blank stdout falls back to
    // stderr. A leading "v" or "go" is dropped, as are trailing ")," and ";". A first line with no
    // version yields none, even when a later line holds "1.0".
    const std::vector<std::tuple<std::string_view, std::string_view, std::optional<std::string>>>
        cases = {
            {"10.2.4\n", "", "10.2.4"},
            {"  \n", "v1.2.3\n", "1.2.3"},
            {"go version go1.22.3 linux/amd64\n", "", "1.22.3"},
            {"pip 24.0 from /x (python 3.11)\n", "", "24.0"},
            {"no version here\n1.0\n", "", std::nullopt},
            {"v go gogo1.2 x\n", "", "1.2"},
            {"tool 1.2.3),\n", "", "1.2.3"},
            {"tool v2.0;\n", "", "2.0"},
            {"version (beta) 3\n", "", "3"},
            {"", "", std::nullopt},
        };
    for (const auto& [out, err, expected] : cases)
        EXPECT_EQ(version_from_output(out, err), expected) << out;
}

TEST(ProbeVersion, RunsTheTool) {
    PackagesEnv env;
    // write_tool places an executable script on the isolated tool path and returns its path.
    const auto ok = env.write_tool("ok", "#!/bin/sh\necho 'ok 3.4.5'\n");
    const auto err = env.write_tool("err", "#!/bin/sh\necho 'v7.0' >&2\n");
    const auto bad = env.write_tool("bad", "#!/bin/sh\necho 1.0\nexit 1\n");
    EXPECT_EQ(probe_version(ok, {"--version"}), "3.4.5");
    EXPECT_EQ(probe_version(err, {"--version"}), "7.0");
    // A non-zero exit yields no version, even though "1.0" was printed.
    EXPECT_EQ(probe_version(bad, {"--version"}), std::nullopt);
    EXPECT_EQ(probe_version("missing-tool", {"--version"}), std::nullopt);

    // No npm exists on this tool path, so detecting it by its version finds nothing.
    EXPECT_FALSE(probe_by_version(ManagerId::Npm, "npm", "npm"));
    // pyenv is detected from its home folder alone, so it has a root but no executable and no
    // version.
    const auto folder =
        probe_home_folder(ManagerId::Pyenv, "pyenv", env.home() + "/.pyenv", "pyenv");
    EXPECT_TRUE(folder.detected);
    EXPECT_EQ(folder.root, env.home() + "/.pyenv");
    EXPECT_EQ(folder.executable, std::nullopt);
    EXPECT_EQ(folder.version, std::nullopt);

    // This go answers `env GOBIN` with a relative path and `env GOPATH` with an empty line. Both
    // answers are rejected and come back as none.
    const auto go = env.write_tool("go",
                                   "#!/bin/sh\n[ \"$2\" = GOBIN ] && echo 'relative/bin'\n"
                                   "[ \"$2\" = GOPATH ] && echo ''\nexit 0\n");
    EXPECT_EQ(probe_go_env(go, "GOBIN"), std::nullopt);
    EXPECT_EQ(probe_go_env(go, "GOPATH"), std::nullopt);
}

TEST(Detect, ManagersWithStandIns) {
    // The tools map holds tool names and script bodies. The folders and files are created below
    // the home, and the remaining fields are the expected result.
    struct Case {
        std::string name;
        ManagerId id;
        std::map<std::string, std::string> tools;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        bool detected;
        std::optional<std::string> version;
        bool has_executable;
        std::optional<std::string> root;  // relative to the home folder
    };
    const std::string kEcho = "#!/bin/sh\necho ";
    // Among the cases: classic yarn is detected but yarn 4 is not, and a failing `yarn --version`
    // still counts without a version. pnpm needs a child inside global. deno needs a tool besides
    // itself. nvm reads its version from package.json. A storage folder alone does not detect
    // conda.
    const std::vector<Case> cases = {
        {"classic yarn",
         ManagerId::Yarn,
         {{"yarn", kEcho + "1.22.19"}},
         {},
         {},
         true,
         "1.22.19",
         true,
         std::nullopt},
        {"yarn 4", ManagerId::Yarn, {{"yarn", kEcho + "4.1.0"}}, {}, {}, false, {}, false, {}},
        {"yarn without version",
         ManagerId::Yarn,
         {{"yarn", "#!/bin/sh\nexit 3\n"}},
         {},
         {},
         true,
         std::nullopt,
         true,
         std::nullopt},
        {"pnpm by folder", ManagerId::Pnpm, {}, {"Library/pnpm/global/5"}, {}, true, {}, false, {}},
        {"pnpm empty global",
         ManagerId::Pnpm,
         {},
         {"Library/pnpm/global"},
         {},
         false,
         {},
         false,
         {}},
        {"pnpm linux folder",
         ManagerId::Pnpm,
         {},
         {".local/share/pnpm/global/5"},
         {},
         true,
         {},
         false,
         {}},
        {"python3 without pip",
         ManagerId::Pip,
         {{"python3", "#!/bin/sh\nexit 1\n"}},
         {},
         {},
         false,
         {},
         false,
         {}},
        {"deno alone", ManagerId::Deno, {}, {}, {".deno/bin/deno"}, false, {}, false, {}},
        {"deno with a tool",
         ManagerId::Deno,
         {},
         {},
         {".deno/bin/deno", ".deno/bin/fresh"},
         true,
         std::nullopt,
         false,
         ".deno/bin"},
        {"nvm in .config",
         ManagerId::Nvm,
         {},
         {".config/nvm/versions/node"},
         {".config/nvm/package.json"},
         true,
         "0.39.7",
         false,
         ".config/nvm"},
        {"nvm without versions", ManagerId::Nvm, {}, {".nvm"}, {}, false, {}, false, {}},
        {"fnm linux",
         ManagerId::Fnm,
         {},
         {".local/share/fnm/node-versions"},
         {},
         true,
         {},
         false,
         ".local/share/fnm"},
        {"volta",
         ManagerId::Volta,
         {{"volta", kEcho + "1.1.1"}},
         {".volta/tools/image/node"},
         {},
         true,
         "1.1.1",
         true,
         ".volta"},
        {"mise",
         ManagerId::Mise,
         {},
         {".local/share/mise/installs"},
         {},
         true,
         {},
         false,
         ".local/share/mise"},
        {"java",
         ManagerId::Java,
         {},
         {"Library/Java/JavaVirtualMachines/temurin-21.jdk"},
         {},
         true,
         {},
         false,
         "Library/Java/JavaVirtualMachines"},
        {"cargo",
         ManagerId::Cargo,
         {{"cargo", kEcho + "'cargo 1.75.0 (1d8b05cdd 2023-11-20)'"}},
         {},
         {},
         true,
         "1.75.0",
         true,
         {}},
        {"homebrew",
         ManagerId::Homebrew,
         {{"brew", kEcho + "'Homebrew 4.2.0'"}},
         {},
         {},
         true,
         "4.2.0",
         true,
         {}},
        {"storage only", ManagerId::Conda, {}, {"miniconda3/pkgs"}, {}, false, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackagesEnv env;
        // Each script gets a trailing newline. Every listed file receives the same package.json
        // text, and its version 0.39.7 is what the nvm case expects.
        for (const auto& [tool, script] : c.tools) env.write_tool(tool, script + "\n");
        for (const auto& folder : c.folders) env.mkdir(folder);
        for (const auto& file : c.files) env.write(file, R"({"name":"nvm","version":"0.39.7"})");
        const auto found = detect(c.id, env.context());
        // A case that expects no detection stops here.
        ASSERT_EQ(found.has_value(), c.detected);
        if (!found) continue;
        EXPECT_TRUE(found->detected);
        EXPECT_EQ(found->version, c.version);
        EXPECT_EQ(found->executable.has_value(), c.has_executable);
        // The root is only checked when the case names one, and it is compared relative to the
        // home.
        if (c.root) {
            EXPECT_EQ(found->root, env.home() + "/" + *c.root);
        }
        // Every detected pnpm carries kPnpmNote.
        if (c.id == ManagerId::Pnpm) {
            EXPECT_EQ(found->note, std::string(kPnpmNote));
        }
    }
}

TEST(Detect, GoBinFromTheFirstGopath) {
    PackagesEnv env;
    env.write("a/bin/gopls", testing::go_built_bytes());
    // GOBIN prints an empty line and GOPATH lists two folders separated by ':'. Version prints
    // go's usual line.
    env.write_tool("go",
                   "#!/bin/sh\n"
                   "case \"$1 $2\" in\n"
                   "  'env GOBIN') echo ;;\n"
                   "  'env GOPATH') echo \"$HOME/a:$HOME/b\" ;;\n"
                   "  'version '*) echo 'go version go1.22.3 linux/amd64' ;;\n"
                   "esac\n");
    const auto go = detect(ManagerId::Go, env.context());
    ASSERT_TRUE(go);
    // With GOBIN empty, the root is the first GOPATH folder plus /bin: "$HOME/a:$HOME/b" gives
    // `$HOME/a/bin`, where gopls was written.
    EXPECT_EQ(go->root, env.home() + "/a/bin");
    EXPECT_EQ(go->version, "1.22.3");
    EXPECT_EQ(go->executable, env.bin() + "/go");
}

TEST(Detect, PipWithItsProbe) {
    PackagesEnv env;
    // `-m` prints pip's version line and `-c` prints JSON holding the user site and the
    // externally-managed flag.
    env.write_tool("python3",
                   "#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "  -m) echo 'pip 24.0 from /usr/lib/python3/dist-packages/pip' ;;\n"
                   "  -c) echo '{\"userSite\": \"/u/site\", \"externallyManaged\": true}' ;;\n"
                   "esac\n");
    const auto pip = detect(ManagerId::Pip, env.context());
    ASSERT_TRUE(pip);
    EXPECT_EQ(pip->version, "24.0");
    // The root comes from userSite, and the true flag adds kExternallyManagedNote.
    EXPECT_EQ(pip->root, "/u/site");
    EXPECT_EQ(pip->note, std::string(kExternallyManagedNote));
    EXPECT_EQ(pip->executable, env.bin() + "/python3");

    // This second script's JSON has no externallyManaged field.
    env.write_tool("python3",
                   "#!/bin/sh\n[ \"$1\" = -m ] && echo 'pip 24.0'\n"
                   "[ \"$1\" = -c ] && echo '{\"userSite\": \"/u\"}'\nexit 0\n");
    const auto probe = probe_python(env.bin() + "/python3");
    // probe_python fails with a message that names the missing field.
    ASSERT_FALSE(probe);
    EXPECT_TRUE(probe.error().message.starts_with(
        "python3's package list could not be read: missing field `externallyManaged`"))
        << probe.error().message;
    // Detection still succeeds from pip's version line, but a failed probe leaves it without root
    // or note.
    const auto unprobed = detect(ManagerId::Pip, env.context());
    ASSERT_TRUE(unprobed);
    EXPECT_EQ(unprobed->root, std::nullopt);
    EXPECT_EQ(unprobed->note, std::nullopt);
}

TEST(Detect, SimulatorsThroughXcodeSelect) {
    PackagesEnv env;
    const std::string developer = env.dir().str() + "/Xcode.app/Contents/Developer";
    // xcode-select prints a developer folder inside the temporary folder.
    env.write_system_tool(platform::SystemTool::XcodeSelect,
                          "#!/bin/sh\necho '" + developer + "'\n");
    // Without simctl below the developer folder, nothing is detected.
    EXPECT_FALSE(detect(ManagerId::Simulators, env.context()));  // no simctl there
    env.dir().write("Xcode.app/Contents/Developer/usr/bin/simctl", "x");
    const auto simulators = detect(ManagerId::Simulators, env.context());
    ASSERT_TRUE(simulators);
    EXPECT_EQ(simulators->name, "Xcode Simulators");
    EXPECT_EQ(simulators->root, developer);
    // The executable is xcrun's system path, not simctl itself, and no version is probed.
    EXPECT_EQ(simulators->executable, platform::system_tool_path(platform::SystemTool::Xcrun));
    EXPECT_EQ(simulators->version, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Storage folders

LocationPattern pattern(std::string manager, LocationKind location, ItemKind item) {
    // Sets only the manager name and the two kinds. Every other field keeps its default.
    LocationPattern out;
    out.manager_name = std::move(manager);
    out.location_kind = location;
    out.item_kind = item;
    return out;
}

TEST(DescribeLocation, DirectoryAndGems) {
    TempDir dir;
    dir.mkdir("Homebrew");
    dir.mkdir("gems/nokogiri-1.16.0-arm64-darwin");
    dir.mkdir("gems/bundler");
    std::vector<std::string> errors;
    const auto progress = ProgressHandle::silent();
    // A plain directory becomes a single storage row named "<manager> · <folder name>" with
    // kStorageNote.
    const auto brew = describe_location(
        (dir / "Homebrew").string(),
        pattern("Homebrew", LocationKind::Directory, ItemKind::Storage), progress, errors);
    ASSERT_TRUE(brew);
    ASSERT_EQ(brew->size(), 1u);
    EXPECT_EQ((*brew)[0].name, "Homebrew · Homebrew");
    EXPECT_EQ((*brew)[0].note, std::string(kStorageNote));

    // "nokogiri-1.16.0-arm64-darwin" splits into the name nokogiri and the version 1.16.0.
    // "bundler", which has no version, is still listed. The rows come out sorted by name.
    const auto gems = describe_location((dir / "gems").string(),
                                        pattern("RubyGems", LocationKind::Gems, ItemKind::Package),
                                        progress, errors);
    ASSERT_TRUE(gems);
    ASSERT_EQ(gems->size(), 2u);
    EXPECT_EQ((*gems)[0].name, "bundler");
    EXPECT_EQ((*gems)[1].name, "nokogiri");
    EXPECT_EQ((*gems)[1].version, "1.16.0");
    EXPECT_TRUE(errors.empty());
}

TEST(DescribeLocation, PythonSite) {
    TempDir dir;
    dir.write("site/foo-1.0.dist-info/METADATA",
              "Metadata-Version: 2.1\nName: foo\nVersion: 1.0\n");
    // RECORD lists files relative to the site folder, so "../bin/foo" resolves to `<dir>/bin/foo`,
    // outside the site.
    dir.write("site/foo-1.0.dist-info/RECORD",
              "foo/__init__.py,sha256=x,1\nfoo-1.0.dist-info/METADATA,,\n../bin/foo,,\n");
    dir.write("site/foo/__init__.py", "x");
    dir.write("site/nover-2.0.dist-info/METADATA", "Name: nover\n");
    dir.write("site/old.egg-info/PKG-INFO", "Name: old\nVersion: 0.1\n");
    // A folder with no metadata gives no row, which leaves three rows from foo, nover and old.
    dir.mkdir("site/plain");
    std::vector<std::string> errors;
    const auto entries = describe_location(
        (dir / "site").string(), pattern("pip", LocationKind::PythonSite, ItemKind::Package),
        ProgressHandle::silent(), errors);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    const auto& foo = (*entries)[0];
    EXPECT_EQ(foo.name, "foo");
    EXPECT_EQ(foo.version, "1.0");
    // Rows read from the site get an "observed:" id built from their metadata folder. They cannot
    // be removed here, and the note points to the environment's own tools.
    EXPECT_EQ(foo.id, "observed:" + (dir / "site/foo-1.0.dist-info").string());
    EXPECT_FALSE(foo.removable);
    EXPECT_EQ(foo.requested_by, InstallReason::Unknown);
    EXPECT_EQ(foo.note,
              "Installed in this Python environment; manage it with that environment's tools");
    // size_paths holds the files named in RECORD, in the order shown, with the "../" path
    // resolved.
    EXPECT_EQ(foo.size_paths, (std::vector<std::string>{
                                  dir.str() + "/bin/foo", (dir / "site/foo/__init__.py").string(),
                                  (dir / "site/foo-1.0.dist-info/METADATA").string()}));
    // A METADATA without a Version keeps the folder's name as the row name and adds an error
    // naming that file.
    EXPECT_EQ((*entries)[1].name, "nover-2.0.dist-info");
    // An egg-info folder is read through its PKG-INFO.
    EXPECT_EQ((*entries)[2].name, "old");
    EXPECT_EQ((*entries)[2].version, "0.1");
    EXPECT_EQ(errors,
              std::vector<std::string>{"Missing package version in " +
                                       (dir / "site/nover-2.0.dist-info/METADATA").string()});
}

TEST(DescribeLocation, NodeModulesWalk) {
    TempDir dir;
    // The fixture holds a nested node_modules inside left-pad, a scoped package, a folder with no
    // package.json, a name of the wrong type, a hidden .cache, and a .pnpm store.
    dir.write("nm/left-pad/package.json",
              R"({"name":"left-pad","version":"1.3.0","description":"pads"})");
    dir.write("nm/left-pad/node_modules/inner/package.json", R"(["inner","0.1",null])");
    dir.write("nm/@scope/a/package.json", R"({"name":"@scope/a","version":"2.0.0"})");
    dir.mkdir("nm/nopkg");
    dir.write("nm/badname/package.json", R"({"name":5})");
    dir.mkdir("nm/.cache/x");
    dir.write("nm/.pnpm/dep@1.0.0/node_modules/dep/package.json",
              R"({"name":"dep","version":"1.0.0"})");
    std::vector<std::string> errors;
    const auto entries = describe_location(
        (dir / "nm").string(), pattern("npm", LocationKind::NodeModules, ItemKind::Package),
        ProgressHandle::silent(), errors);
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    // Met in walk order: the top folder's packages, then the folders pushed last first.
    EXPECT_EQ(names, (std::vector<std::string>{"badname", "left-pad", "nopkg", "inner", "@scope/a",
                                               "dep"}));
    EXPECT_EQ((*entries)[1].description, "pads");
    EXPECT_EQ((*entries)[3].version, "0.1");
    // Only badname's wrong type is reported. nopkg and .cache add no errors.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Cannot read " + (dir / "nm/badname/package.json").string() +
                                      ": invalid type: integer `5`, expected a string"))
        << errors[0];

    // With the cancel flag set before the call, the walk returns a Cancelled error instead of a
    // partial list.
    auto cancelled = ProgressHandle::silent();
    cancelled.cancel_flag()->store(true);
    const auto stopped = describe_location(
        (dir / "nm").string(), pattern("npm", LocationKind::NodeModules, ItemKind::Package),
        cancelled, errors);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, CommandErrorKind::Cancelled);
}

// Pipes in the place of a distribution's METADATA and a package's package.json: each fails
// its own entry with the reason, and the description goes on without waiting on them.
TEST(DescribeLocation, PipesInPlaceOfPackageRecords) {
    TempDir dir;
    dir.mkdir("site/foo-1.0.dist-info");
    dir.write("site/bar-2.0.dist-info/METADATA", "Name: bar\nVersion: 2.0\n");
    dir.mkdir("nm/left-pad");
    const fs::path metadata = dir / "site/foo-1.0.dist-info/METADATA";
    const fs::path manifest = dir / "nm/left-pad/package.json";
    // Both records become named pipes, so a plain blocking read of them would wait for a writer
    // that never comes.
    ASSERT_EQ(::mkfifo(metadata.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0644), 0);
    std::vector<std::string> errors;
    // Both results start as Cancelled errors, so the assertions fail if the body never assigns
    // them.
    Result<std::vector<PackageEntry>> site = std::unexpected(CommandError::cancelled());
    Result<std::vector<PackageEntry>> modules = std::unexpected(CommandError::cancelled());
    // stuck_on_pipes reports whether the body hung on any of the pipes. False means both
    // descriptions finished.
    EXPECT_FALSE(testing::stuck_on_pipes({metadata, manifest}, [&] {
        site = describe_location((dir / "site").string(),
                                 pattern("pip", LocationKind::PythonSite, ItemKind::Package),
                                 ProgressHandle::silent(), errors);
        modules = describe_location((dir / "nm").string(),
                                    pattern("npm", LocationKind::NodeModules, ItemKind::Package),
                                    ProgressHandle::silent(), errors);
    }));
    ASSERT_TRUE(site);
    ASSERT_TRUE(modules);
    ASSERT_EQ(site->size(), 2u);
    EXPECT_EQ((*site)[0].name, "bar");
    // foo's METADATA could not be read, so its row falls back to the folder name.
    EXPECT_EQ((*site)[1].name, "foo-1.0.dist-info");
    ASSERT_EQ(modules->size(), 1u);
    EXPECT_EQ((*modules)[0].name, "left-pad");
    ASSERT_EQ(errors.size(), 2u);
    // The site's error comes first because the site is described first, and both errors share the
    // list.
    EXPECT_EQ(errors[0], metadata.string() + ": Invalid argument (os error 22)");
    EXPECT_TRUE(errors[1].find(manifest.string() + ": Invalid argument") != std::string::npos)
        << errors[1];
}

// ---------------------------------------------------------------------------------------
// One manager's scan

TEST(ScanManager, StorageOnlyAndCacheOnlyManagers) {
    PackagesEnv env;
    // Only a conda storage folder and a Homebrew download cache exist, and no tool is on the path.
    env.write("miniconda3/pkgs/numpy/x", std::string(10000, 'x'));
    env.write(".cache/Homebrew/downloads/a.tar.gz", std::string(50000, 'x'));
    const auto context = env.context();
    const auto progress = ProgressHandle::silent();

    // Neither Maven nor npm has anything in this home, so no entry is returned for them.
    EXPECT_FALSE(scan_manager(ManagerId::Maven, context, progress));
    EXPECT_FALSE(scan_manager(ManagerId::Npm, context, progress));

    // Conda is returned from its storage folder even though it is not detected.
    const auto conda = scan_manager(ManagerId::Conda, context, progress);
    ASSERT_TRUE(conda);
    EXPECT_FALSE(conda->detected);
    EXPECT_EQ(conda->name, "Conda");
    EXPECT_EQ(conda->locations, std::vector<std::string>{env.home() + "/miniconda3/pkgs"});

    // The cache of a tool that is not installed: found by its folder, not detected.
    const auto brew = scan_manager(ManagerId::Homebrew, context, progress);
    ASSERT_TRUE(brew);
    EXPECT_FALSE(brew->detected);
    EXPECT_EQ(brew->executable, std::nullopt);
    ASSERT_EQ(brew->packages.size(), 1u);
    EXPECT_EQ(brew->packages[0].name, "Homebrew · Homebrew");
    EXPECT_EQ(brew->packages[0].bytes, du_bytes(env.home() + "/.cache/Homebrew"));
    // The total equals the single row's bytes.
    EXPECT_EQ(brew->total_bytes, brew->packages[0].bytes);
    // With no brew to ask, there is no cleanup estimate.
    EXPECT_EQ(brew->cleanup, std::nullopt);
    EXPECT_EQ(brew->locations, std::vector<std::string>{env.home() + "/.cache/Homebrew"});
}

TEST(ScanManager, FixtureHomeMeasuredLikeDu) {
    PackagesEnv env;
    // The fixture covers four managers, each with files of different sizes, so both the ordering
    // and the sizes can be checked.
    env.write(".npm/_cacache/index-v5/aa", std::string(30000, 'c'));
    env.write(".npm-global/lib/node_modules/left-pad/package.json",
              R"({"name":"left-pad","version":"1.3.0"})");
    env.write(".npm-global/lib/node_modules/left-pad/index.js", std::string(9000, 'j'));
    env.write(".npm-global/lib/node_modules/@scope/a/package.json", R"({"name":"@scope/a"})");
    env.write(".nvm/versions/node/v20.1.0/bin/node", std::string(70000, 'n'));
    env.write(".nvm/versions/node/v18.0.0/bin/node", std::string(5000, 'n'));
    env.write(".nvm/versions/node/v20.1.0/lib/node_modules/serve/package.json",
              R"({"name":"serve"})");
    env.write(".local/lib/python3.11/site-packages/old.egg-info/PKG-INFO",
              "Name: old\nVersion: 1\n");
    env.write(".gem/ruby/3.1.0/gems/rake-13.0.6/lib/rake.rb", std::string(4000, 'r'));
    const auto context = env.context();
    const auto progress = ProgressHandle::silent();

    for (ManagerId id : {ManagerId::Npm, ManagerId::Nvm, ManagerId::Pip, ManagerId::Gem}) {
        const auto entry = scan_manager(id, context, progress);
        ASSERT_TRUE(entry) << wire_name(id);
        SCOPED_TRACE(entry->name);
        EXPECT_EQ(entry->error, std::nullopt);
        EXPECT_FALSE(entry->packages.empty());
        // The rows are sorted by bytes, largest first.
        for (std::size_t i = 1; i < entry->packages.size(); ++i)
            EXPECT_GE(entry->packages[i - 1].bytes, entry->packages[i].bytes);
        for (const PackageEntry& package : entry->packages) {
            // Every row is measured through its one path and must match du on that path.
            EXPECT_TRUE(package.size_paths.empty());
            ASSERT_TRUE(package.path);
            EXPECT_EQ(package.bytes, du_bytes(*package.path)) << *package.path;
        }
    }
    // nvm's version folders are listed by nvm itself; its rows add only what lies inside them.
    const auto nvm = scan_manager(ManagerId::Nvm, context, progress);
    ASSERT_TRUE(nvm);
    EXPECT_TRUE(nvm->detected);
    EXPECT_EQ(nvm->root, env.home() + "/.nvm");
    EXPECT_EQ(nvm->locations,
              (std::vector<std::string>{env.home() + "/.nvm/versions/node",
                                        env.home() + "/.nvm/versions/node/*/lib/node_modules"}));
    // The two Node.js versions are listed first, largest first (70000 bytes before 5000), followed
    // by serve.
    ASSERT_EQ(nvm->packages.size(), 3u);
    EXPECT_EQ(nvm->packages[0].name, "Node.js");
    EXPECT_EQ(nvm->packages[0].version, "20.1.0");
    EXPECT_EQ(nvm->packages[0].kind, ItemKind::Toolchain);
    // The description counts the global packages inside that version's lib/node_modules, which
    // here is only serve.
    EXPECT_EQ(nvm->packages[0].description, "Includes 1 global package");
    EXPECT_EQ(nvm->packages[1].version, "18.0.0");
    EXPECT_NE(find_entry(*nvm, "serve"), nullptr);
    // serve lies inside v20.1.0: it keeps its bytes but adds nothing to the total.
    EXPECT_EQ(nvm->total_bytes, nvm->packages[0].bytes + nvm->packages[1].bytes);
    const auto gem = scan_manager(ManagerId::Gem, context, progress);
    ASSERT_TRUE(gem);
    EXPECT_EQ(gem->packages[0].name, "rake");
    EXPECT_EQ(gem->packages[0].version, "13.0.6");
}

TEST(ScanManager, RelocatedFolders) {
    PackagesEnv env;
    const std::string cache = env.dir().str() + "/xdg-cache";
    const std::string nvm = env.dir().str() + "/nvm-elsewhere";
    // The cache and nvm folders are moved outside the home, so the scan has to follow the
    // variables.
    env.set("XDG_CACHE_HOME", cache);
    env.set("NVM_DIR", nvm);
    env.dir().write("xdg-cache/yarn/v6/pkg", "y");
    env.dir().write("xdg-cache/pip/http/a", "p");
    env.dir().mkdir("nvm-elsewhere/versions/node/v16.0.0");
    // These folders sit under the system root that the scan uses for system-wide places.
    env.dir().mkdir("system/usr/local/n/versions/node/v14.0.0");
    env.dir().mkdir("system/Library/Python/3.9/site-packages/x-1.0.dist-info");
    const auto context = env.context();
    const auto progress = ProgressHandle::silent();

    // ".cache/yarn" under XDG_CACHE_HOME and this system's place of the "Library/Caches/Yarn"
    // row are one folder: described once, shown once.
    const auto yarn = scan_manager(ManagerId::Yarn, context, progress);
    ASSERT_TRUE(yarn);
    EXPECT_EQ(yarn->locations, std::vector<std::string>{cache + "/yarn"});
    ASSERT_EQ(yarn->packages.size(), 1u);
    EXPECT_EQ(yarn->packages[0].name, "Yarn · yarn");

    const auto nvm_entry = scan_manager(ManagerId::Nvm, context, progress);
    ASSERT_TRUE(nvm_entry);
    // The relocated versions folder is still read as a location even though nvm is not detected
    // here.
    EXPECT_FALSE(nvm_entry->detected);
    EXPECT_EQ(nvm_entry->locations, std::vector<std::string>{nvm + "/versions/node"});

    const auto n = scan_manager(ManagerId::N, context, progress);
    ASSERT_TRUE(n);
    EXPECT_TRUE(n->detected);
    EXPECT_EQ(n->root, env.system_root() + "/usr/local/n");
    ASSERT_EQ(n->packages.size(), 1u);
    EXPECT_EQ(n->packages[0].name, "Node.js");
    // n keeps the folder name, leading "v" included, as the version, unlike nvm's "20.1.0".
    EXPECT_EQ(n->packages[0].version, "v14.0.0");

    const auto pip = scan_manager(ManagerId::Pip, context, progress);
    ASSERT_TRUE(pip);
    // The system pattern keeps its "*" as written, and the pip cache is found under
    // XDG_CACHE_HOME.
    EXPECT_EQ(pip->locations,
              (std::vector<std::string>{env.system_root() + "/Library/Python/*/site-packages",
                                        cache + "/pip"}));
    // The dist-info without METADATA is reported in the error while the scan still returns its
    // entry.
    ASSERT_TRUE(pip->error);
    EXPECT_NE(pip->error->find("METADATA: No such file or directory"), std::string::npos)
        << *pip->error;
}

TEST(ScanManager, ToolRowsAndCancellation) {
    PackagesEnv env;
    const std::string global = env.dir().str() + "/npm-root";
    env.dir().write("npm-root/serve/package.json", R"({"name":"serve","version":"14.2.1"})");
    // The script answers npm's root, list and cache questions. The cache answer is deliberately a
    // relative path.
    env.write_tool("npm",
                   "#!/bin/sh\n"
                   "case \"$*\" in\n"
                   "  --version) echo 10.2.4 ;;\n"
                   "  'root --global') echo '" +
                       global +
                       "' ;;\n"
                       "  'root -g') echo '" +
                       global +
                       "' ;;\n"
                       "  'ls -g --depth=0 --json') echo "
                       "'{\"dependencies\":{\"serve\":{\"version\":\"14.2.1\"}}}' ;;\n"
                       "  'config get cache') echo 'relative/cache' ;;\n"
                       "esac\n");
    const auto context = env.context();
    const auto npm = scan_manager(ManagerId::Npm, context, ProgressHandle::silent());
    ASSERT_TRUE(npm);
    EXPECT_TRUE(npm->detected);
    EXPECT_EQ(npm->version, "10.2.4");
    // The relative cache path becomes the entry's error, and everything else is kept.
    EXPECT_EQ(npm->error, "npm config get cache did not return an absolute location");
    EXPECT_EQ(npm->locations, std::vector<std::string>{global});
    ASSERT_EQ(npm->packages.size(), 1u);
    EXPECT_EQ(npm->packages[0].name, "serve");
    EXPECT_EQ(npm->packages[0].version, "14.2.1");
    // The listed package and the folder row's find are one folder, counted once.
    EXPECT_EQ(npm->packages[0].bytes, du_bytes(global + "/serve"));
    // The total counts serve's folder once, not once for the list and once for the folder.
    EXPECT_EQ(npm->total_bytes, npm->packages[0].bytes);

    auto cancelled = ProgressHandle::silent();
    cancelled.cancel_flag()->store(true);
    // Even a cancelled scan returns an entry, holding only what npm itself listed.
    const auto stopped = scan_manager(ManagerId::Npm, context, cancelled);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->locations.empty());
    // Only npm's own list is left: no folder was read.
    ASSERT_EQ(stopped->packages.size(), 1u);
    EXPECT_EQ(stopped->packages[0].id, "serve");
}

TEST(ScanManager, HomeWithPatternCharactersMatchesOnlyItself) {
    PackagesEnv env;
    // The home path contains the glob characters "*" and "[". The sibling folders "hx[" and "h*[x"
    // would match if the home were treated as a pattern.
    const std::string odd = env.dir().str() + "/h*[";
    env.dir().mkdir("h*[/.npm/_cacache");
    env.dir().mkdir("hx[/.npm/_cacache");
    env.dir().mkdir("h*[x/.npm/_cacache");
    env.set("HOME", odd);
    const auto npm = scan_manager(ManagerId::Npm, env.context(), ProgressHandle::silent());
    ASSERT_TRUE(npm);
    EXPECT_EQ(npm->error, std::nullopt);
    // Only the home's own cache folder is found, with no error from the pattern characters.
    EXPECT_EQ(npm->locations, std::vector<std::string>{odd + "/.npm/_cacache"});
}

TEST(ScanManager, MergeDropsWhatTheListCovers) {
    TempDir dir;
    dir.mkdir("lib/node_modules/serve");
    // One listed row plus three observed ones: one with the same path, one for the parent folder,
    // and a second row for that same parent folder.
    PackageEntry listed =
        node_package_entry("serve", "1.0", (dir / "lib/node_modules/serve").string());
    auto same =
        observed_entry((dir / "lib/node_modules/serve").string(), "serve", {}, ItemKind::Package);
    auto around =
        observed_entry((dir / "lib/node_modules").string(), "node_modules", {}, ItemKind::Storage);
    auto again =
        observed_entry((dir / "lib/node_modules").string(), "again", {}, ItemKind::Storage);
    // The row with the listed path is dropped. Of the two parent rows, the first is kept and the
    // one repeating its path is dropped, giving 2 rows.
    const auto merged = merge_entries({listed}, {same, around, again});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].id, "serve");
    EXPECT_EQ(merged[1].name, "node_modules");
}

TEST(ScanManager, HomebrewCleanupEstimateOnlyWithoutErrors) {
    PackagesEnv env;
    const std::string cellar = env.dir().str() + "/Cellar";
    env.dir().mkdir("Cellar/wget/1.24");
    // The brew script is built around its `--caskroom` answer, so a second run can return a
    // non-absolute path.
    const auto brew_script = [&](std::string_view caskroom) {
        return "#!/bin/sh\n"
               "case \"$*\" in\n"
               "  --version) echo 'Homebrew 4.2.0' ;;\n"
               "  --cellar) echo '" +
               cellar +
               "' ;;\n"
               "  --caskroom) echo '" +
               std::string(caskroom) +
               "' ;;\n"
               "  --cache) echo '" +
               cellar +
               "' ;;\n"
               "  'info --json=v2 --installed') echo '{\"formulae\": [{\"name\": \"wget\", "
               "\"installed\": [{\"version\": \"1.24\"}]}]}' ;;\n"
               "  'cleanup -n') echo 'Would remove: /c/a'; echo 'Would remove: /c/b' >&2;\n"
               "    echo '==> This operation would free approximately 1.5KB of disk space.' ;;\n"
               "esac\n";
    };
    env.write_tool("brew", brew_script(cellar));
    const auto brew = scan_manager(ManagerId::Homebrew, env.context(), ProgressHandle::silent());
    ASSERT_TRUE(brew);
    EXPECT_EQ(brew->error, std::nullopt);
    // "1.5KB" is read as 1.5 × 1024 = 1536 bytes. The two "Would remove" lines, one on stdout and
    // one on stderr, give a count of 2.
    EXPECT_EQ(brew->cleanup, (CleanupEstimate{1536, 2}));
    // The cellar is read as its children and, through --cache, as one folder; its folder of
    // wget is the listed formula.
    EXPECT_EQ(brew->locations, std::vector<std::string>{cellar});
    ASSERT_EQ(brew->packages.size(), 2u);
    EXPECT_TRUE(std::ranges::any_of(brew->packages,
                                    [](const PackageEntry& p) { return p.id == "formula:wget"; }));

    // The same brew, except that `--caskroom` is not an absolute path.
    env.write_tool("brew", brew_script("not/absolute"));
    const auto partial = scan_manager(ManagerId::Homebrew, env.context(), ProgressHandle::silent());
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->error, "Homebrew --caskroom did not return an absolute location");
    // Any error leaves the entry without a cleanup estimate, even though `cleanup -n` answered.
    EXPECT_EQ(partial->cleanup, std::nullopt);
}

TEST(ScanManagerJob, CountsAndReportsOnce) {
    PackagesEnv env;
    env.write(".m2/repository/x", std::string(8000, 'm'));
    const auto context = env.context();
    auto sink = std::make_shared<testing::RecordingSink>();
    // Job progress goes to a recording sink, so the updates it gets can be counted.
    const ProgressHandle job_progress(new_cancel_flag(), sink);
    // The counters start at non-zero values, so the test sees additions rather than overwrites.
    std::atomic<std::uint64_t> bytes{100};
    std::atomic<std::uint64_t> done{4};
    ScanManagerJob job{
        ManagerId::Maven, &context, ProgressHandle::silent(), job_progress, kManagerCount,
        &bytes,           &done};
    const auto maven = scan_manager_job(job);
    ASSERT_TRUE(maven);
    // One finished job adds exactly one to done and adds its total bytes to bytes.
    EXPECT_EQ(done.load(), 5u);
    EXPECT_EQ(bytes.load(), 100 + maven->total_bytes);
    // Exactly one update is reported per job, and it carries the counters after they were updated.
    ASSERT_EQ(sink->count(), 1u);
    const ProgressUpdate& update = sink->updates[0];
    EXPECT_EQ(update.phase, "checking");
    EXPECT_EQ(update.total, kManagerCount);
    EXPECT_EQ(update.done, 5u);
    EXPECT_EQ(update.bytes, 100 + maven->total_bytes);
    EXPECT_EQ(update.current, "Maven");

    // A manager with nothing here still counts as done but adds no bytes and returns no entry.
    job.id = ManagerId::Gradle;  // nothing of it here
    EXPECT_FALSE(scan_manager_job(job));
    EXPECT_EQ(done.load(), 6u);
    EXPECT_EQ(bytes.load(), 100 + maven->total_bytes);
}

// Refused access: run again as an unprivileged user on a fixture the parent made.
TEST(ScanManagerAsUser, UnreadableFolder) {
    // Only the child run started by UnreadableFolderAsUnprivilegedUser does the work; a direct run
    // skips.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("HOME");
    const auto nvm =
        scan_manager(ManagerId::Nvm, resolve_active_interpreters(), ProgressHandle::silent());
    ASSERT_TRUE(nvm);
    const std::string node = home + "/.nvm/versions/node";
    // The folder itself cannot be listed, and both rows below it (the home row and the
    // NVM_DIR default) meet it unreadable on the way.
    const std::string refused =
        "attempting to read `" + node + "` resulted in an error: Permission denied (os error 13)";
    // The expected error joins three lines: the failed listing of the folder, then the same
    // refusal met twice on the way.
    EXPECT_EQ(nvm->error, node + ": Permission denied (os error 13)\n" + refused + "\n" + refused)
        << nvm->error.value_or("");
    const auto listed = list_child_dirs(node);
    ASSERT_FALSE(listed);
    // Listing the folder directly fails as PermissionDenied rather than returning an empty list.
    EXPECT_EQ(listed.error().kind, CommandErrorKind::PermissionDenied);
}

TEST(ScanManager, UnreadableFolderAsUnprivilegedUser) {
    PackagesEnv env;
    env.mkdir(".nvm/versions/node/v20.0.0");
    // Every folder on the way is opened to others, so the child can reach the fixture.
    for (const std::string& path :
         {env.dir().str(), env.home(), env.bin(), env.dir().str() + "/tmp"})
        fs::permissions(path, fs::perms(0755));
    for (const char* folder : {".nvm", ".nvm/versions"})
        fs::permissions(env.home() + "/" + folder, fs::perms(0755));
    // With mode 0311, others may enter the folder but not list it, so only the listing is refused.
    fs::permissions(env.home() + "/.nvm/versions/node", fs::perms(0311));
    // Under root, the child is started with the prefix from testing::as_nobody; otherwise it
    // starts with no prefix.
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    // The filter runs only the ScanManagerAsUser tests in the child.
    const auto run = testing::rerun_self(prefix, "ScanManagerAsUser.*", {});
    EXPECT_EQ(run.status, 0) << run.output;
    // A skipped child would mean its checks never ran, so a skip fails here.
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel::packages
