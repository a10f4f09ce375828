// The inventory over every manager, one package's uninstall and the whole-manager plan, on
// fixture homes with stand-in tools and inventories built by the test.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "packages/inventory.h"
#include "packages/listing.h"
#include "packages/manager_plan.h"
#include "packages/package_uninstall.h"
#include "packages/scan.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::packages {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::RecordingSink;
using testing::TempDir;

// A machine of the test's own with none of the managers' variables set.
struct PackagesEnv : IsolatedEnv {
    // Each listed variable is set to nullopt so that a value from the machine running the tests
    // cannot steer a scan or plan away from the fixture folders under this home.
    PackagesEnv() {
        for (const char* name : {"PNPM_HOME", "BUN_INSTALL", "NVM_DIR", "FNM_DIR", "PIPX_HOME",
                                 "PYENV_ROOT", "RUSTUP_HOME", "CARGO_HOME", "VOLTA_HOME"})
            set(name, std::nullopt);
    }
    // Prefixes "home/", so write(".nvm/nvm.sh", ...) creates <dir>/home/.nvm/nvm.sh. Returns the
    // full path as a string, ready to compare against what the code under test reports.
    std::string write(std::string_view relative, std::string_view text) const {
        return dir().write("home/" + std::string(relative), text).string();
    }
    // Same prefixing as write, but creates a folder and returns its full path.
    std::string mkdir(std::string_view relative) const {
        return dir().mkdir("home/" + std::string(relative)).string();
    }
};

// Builds a bare entry whose id and name are both the given id, so messages that use the name can
// be predicted from the id alone.
PackageEntry entry(std::string id, std::optional<std::string> path,
                   ItemKind kind = ItemKind::Package) {
    PackageEntry out;
    out.id = id;
    // The id is copied into out.id on the line above before it is moved here. Swapping the two
    // lines would leave out.id holding a moved-from string.
    out.name = std::move(id);
    out.path = std::move(path);
    out.kind = kind;
    return out;
}

// Trash removal and the "Python 3.12" note are the defaults MarkVenvToolchains expects to stay in
// place when no environment uses the toolchain.
PackageEntry toolchain(std::string id, std::string path) {
    PackageEntry out = entry(std::move(id), std::move(path), ItemKind::Toolchain);
    out.removal = PackageRemoval::Trash;
    out.note = "Python 3.12";
    return out;
}

// Marked as detected with its display name, the way a scan would report a manager that is present.
ManagerEntry manager(ManagerId id, std::vector<PackageEntry> packages = {}) {
    ManagerEntry out;
    out.id = id;
    out.name = std::string(display_name(id));
    out.detected = true;
    out.packages = std::move(packages);
    return out;
}

// ---------------------------------------------------------------------------------------
// The inventory

TEST(ReadVenvHome, FirstHomeLine) {
    // Every case rewrites the same venv/pyvenv.cfg, so each read sees only that case's text.
    TempDir dir;
    struct Case {
        std::string config;
        std::optional<std::string> home;
    };
    // This folder exists so the ".." case can be resolved. Here real + "/../bin" is
    // <dir>/python/bin/../bin, which is <dir>/python/bin, the same as real.
    const std::string real = dir.mkdir("python/bin").string();
    const std::vector<Case> cases = {
        {"home = /opt/py/bin\r\nversion = 3.12\n", "/opt/py/bin"},
        {"  home\t=  /a b/bin  \nhome = /second\n", "/a b/bin"},
        {"version = 3\nhomes = /x\n", std::nullopt},
        {"home=" + real + "/../bin\n", real},  // resolved when it exists
    };
    for (const Case& c : cases) {
        // write replaces the previous case's config, so no case can pass on leftover text.
        dir.write("venv/pyvenv.cfg", c.config);
        PackageEntry venv = entry("tool", dir.str() + "/venv");
        const auto use = read_venv_home(venv);
        // Only the home value is compared, and nullopt stands for no result at all. The name check
        // below applies only when a home was found.
        EXPECT_EQ(use ? std::optional(use->home) : std::nullopt, c.home) << c.config;
        if (use) {
            EXPECT_EQ(use->name, "tool");
        }
    }
    // Only packages with a folder and a readable file count.
    EXPECT_FALSE(read_venv_home(entry("tool", dir.str() + "/venv", ItemKind::Toolchain)));
    // An entry with no path has no folder to read.
    EXPECT_FALSE(read_venv_home(entry("tool", std::nullopt)));
    // The folder does not exist, so there is no pyvenv.cfg to read.
    EXPECT_FALSE(read_venv_home(entry("tool", dir.str() + "/missing")));
}

// Two toolchains are set up, 3.12.1 and 3.11.0. Each environment's pyvenv.cfg points at
// <toolchain>/bin, and a toolchain counts as used when that home leads back to its own folder.
TEST(MarkVenvToolchains, UsersCountedAndNamed) {
    TempDir dir;
    // parent_path drops "bin", so py is the version folder itself, and that is what the toolchain
    // entry's path holds.
    const std::string py = dir.mkdir("pyenv/versions/3.12.1/bin").parent_path().string();
    const std::string other = dir.mkdir("pyenv/versions/3.11.0/bin").parent_path().string();
    // Writes count environments named tool1, tool2 and so on, each pointing at the given
    // toolchain. It returns them as entries of the manager that owns them.
    auto venvs = [&](std::size_t count, const std::string& home) {
        std::vector<PackageEntry> out;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "tool" + std::to_string(i + 1);
            dir.write("venvs/" + name + "/pyvenv.cfg", "home = " + home + "/bin\n");
            out.push_back(entry(name, dir.str() + "/venvs/" + name));
        }
        return out;
    };
    struct Case {
        std::size_t users;
        bool active;
        std::uint32_t dependents;
        bool removable;
        std::string note;
    };
    // The note names at most three users. With five it reads "tool1, tool2 and 3 more". A used
    // toolchain becomes non-removable, unless it is the active one, which keeps its note and stays
    // removable while still counting its dependents.
    const std::vector<Case> cases = {
        {0, false, 0, true, "Python 3.12"},
        {1, false, 1, false, "Used by tool1"},
        {3, false, 3, false, "Used by tool1, tool2 and tool3"},
        {5, false, 5, false, "Used by tool1, tool2 and 3 more"},
        {2, true, 2, true, "Python 3.12"},  // the active one keeps its note
    };
    for (const Case& c : cases) {
        // Clears the previous case's environment folders before the new set is written.
        fs::remove_all(dir.path() / "venvs");
        // A fresh toolchain entry for every case, so counts and notes marked in an earlier case
        // cannot carry over.
        PackageEntry used = toolchain("3.12.1", py);
        used.active = c.active;
        std::vector<ManagerEntry> managers = {
            manager(ManagerId::Pipx, venvs(c.users, py)),
            manager(ManagerId::Pyenv, {used, toolchain("3.11.0", other)}),
        };
        mark_venv_toolchains(managers);
        // packages[0] is the toolchain the environments use. packages[1] (3.11.0) must stay
        // untouched in every case.
        const PackageEntry& marked = managers[1].packages[0];
        EXPECT_EQ(marked.dependents, c.dependents) << c.users;
        EXPECT_EQ(marked.removable, c.removable) << c.users;
        EXPECT_EQ(marked.note, c.note) << c.users;
        const PackageEntry& unused = managers[1].packages[1];
        EXPECT_EQ(unused.dependents, 0u);
        EXPECT_TRUE(unused.removable);
    }
    // Environments of other managers and toolchains removed by command play no part.
    std::vector<ManagerEntry> managers = {manager(ManagerId::Npm, venvs(1, py)),
                                          manager(ManagerId::Pyenv, {toolchain("3.12.1", py)})};
    // The environment belongs to npm here, so the pyenv toolchain gets no dependents even though
    // the cfg points at it.
    mark_venv_toolchains(managers);
    EXPECT_EQ(managers[1].packages[0].dependents, 0u);
    PackageEntry by_command = toolchain("3.12.1", py);
    by_command.removal = PackageRemoval::Command;
    // A toolchain that is removed by a command is left unmarked, even with a uv environment
    // pointing at it.
    managers = {manager(ManagerId::Uv, venvs(1, py)), manager(ManagerId::Pyenv, {by_command})};
    mark_venv_toolchains(managers);
    EXPECT_EQ(managers[1].packages[0].dependents, 0u);
    // uv's environments count like pipx's, and a linked toolchain folder is compared resolved.
    fs::create_directory_symlink(py, dir.path() / "linked");
    managers = {manager(ManagerId::Uv, venvs(1, py)),
                manager(ManagerId::Asdf, {toolchain("3.12.1", dir.str() + "/linked")})};
    mark_venv_toolchains(managers);
    EXPECT_EQ(managers[1].packages[0].dependents, 1u);
}

TEST(ScanAllManagers, EmptyHomeStillDone) {
    PackagesEnv env;
    auto sink = std::make_shared<RecordingSink>();
    // A fresh, unset cancel flag, with a sink that records every progress update in order.
    const ProgressHandle progress(new_cancel_flag(), sink);
    const auto inventory = scan_all_managers(progress);
    ASSERT_TRUE(inventory) << inventory.error().message;
    EXPECT_TRUE(inventory->managers.empty());
    EXPECT_EQ(inventory->total_bytes, 0u);
    EXPECT_EQ(inventory->package_count, 0u);
    // At least two updates: the opening "checking" one, with no total known yet, and the closing
    // "done" one.
    ASSERT_GE(sink->updates.size(), 2u);
    EXPECT_EQ(sink->updates.front().phase, "checking");
    EXPECT_EQ(sink->updates.front().total, std::nullopt);
    const ProgressUpdate& last = sink->updates.back();
    EXPECT_EQ(last.phase, "done");
    // The closing update counts every manager as checked, even when none was found.
    EXPECT_EQ(last.total, kManagerCount);
    EXPECT_EQ(last.done, kManagerCount);
    EXPECT_EQ(last.bytes, 0u);
    EXPECT_EQ(last.current, std::nullopt);
}

// Sizes on disk: Gradle 9000, Maven 5000, the nvm version 7000 plus a global package inside it,
// and one pipx folder of 11000 that uv also reports.
TEST(ScanAllManagers, FoldersListedTwiceOrNestedCountedOnce) {
    PackagesEnv env;
    env.write(".gradle/caches/modules/a.jar", std::string(9000, 'g'));
    env.write(".m2/repository/org/x.jar", std::string(5000, 'm'));
    // An nvm version with a global package inside it: the package lies within the version.
    env.write(".nvm/versions/node/v20.1.0/bin/node", std::string(7000, 'n'));
    env.write(".nvm/versions/node/v20.1.0/lib/node_modules/left/package.json",
              R"({"name":"left","version":"1.0.0"})");
    // uv keeps its tools where pipx keeps its environments: each folder is found by both.
    const std::string venvs = env.home() + "/.local/share/pipx/venvs";
    env.write(".local/share/pipx/venvs/shared/bin/tool", std::string(11000, 't'));
    // The uv script answers only --version and "tool dir". For "tool dir" it prints pipx's venvs
    // folder, so uv lists the same environment pipx does.
    env.write_tool("uv",
                   "#!/bin/sh\ncase \"$*\" in\n  --version) echo 'uv 0.4.18' ;;\n"
                   "  'tool dir') echo '" +
                       venvs + "' ;;\n  *) exit 1 ;;\nesac\n");
    auto sink = std::make_shared<RecordingSink>();
    const auto inventory = scan_all_managers(ProgressHandle(new_cancel_flag(), sink));
    ASSERT_TRUE(inventory) << inventory.error().message;
    std::vector<ManagerId> ids;
    std::vector<PackageEntry> all;
    for (const ManagerEntry& m : inventory->managers) {
        ids.push_back(m.id);
        all.insert(all.end(), m.packages.begin(), m.packages.end());
    }
    // Only managers with fixture folders or a script appear. They come in the order
    // scan_all_managers returns, not the order the fixtures were written.
    EXPECT_EQ(ids, (std::vector{ManagerId::Nvm, ManagerId::Pipx, ManagerId::Uv, ManagerId::Maven,
                                ManagerId::Gradle}));
    // package_count counts every listed entry, including the second copy of the shared folder and
    // the nested package.
    EXPECT_EQ(inventory->package_count, all.size());
    std::uint64_t expected = 0;
    std::size_t shared = 0;
    for (const PackageEntry& package : all) {
        // The first shared entry is counted (shared goes from 0 to 1 and the test is false). The
        // second is skipped. "left" is skipped because its bytes already lie inside the nvm
        // version.
        if (package.path == venvs + "/shared" && shared++ != 0) continue;
        if (package.name != "left") expected += package.bytes;
    }
    // Exactly two entries point at the shared folder, one from pipx and one from uv.
    EXPECT_EQ(shared, 2u);
    EXPECT_EQ(inventory->total_bytes, expected);
    // The four large files give 9000 + 5000 + 7000 + 11000 = 32,000 bytes. The package.json inside
    // the nvm version adds to that, so the total must be higher.
    EXPECT_GT(expected, 32000u);
    // The final progress update reports the same byte total as the inventory.
    EXPECT_EQ(sink->updates.back().bytes, inventory->total_bytes);
}

TEST(ScanAllManagers, CancelledGivesNoInventory) {
    PackagesEnv env;
    env.write(".m2/repository/org/x.jar", "m");
    auto sink = std::make_shared<RecordingSink>();
    const CancelFlag flag = new_cancel_flag();
    // The flag is raised from inside the sink as soon as the first "checking" update arrives, so
    // cancellation lands while the scan is under way.
    sink->on_report = [&](const ProgressUpdate& update) {
        if (update.phase == "checking") flag->store(true);
    };
    const auto inventory = scan_all_managers(ProgressHandle(flag, sink));
    ASSERT_FALSE(inventory);
    EXPECT_EQ(inventory.error(), CommandError::cancelled());
    // A cancelled scan never reports "done".
    for (const ProgressUpdate& update : sink->updates) EXPECT_NE(update.phase, "done");
}

// ---------------------------------------------------------------------------------------
// Uninstalling one package

TEST(OutputTail, CutAtACharacterBoundary) {
    // Trailing newlines and spaces are trimmed before the tail is taken.
    EXPECT_EQ(output_tail("done\n\n  ", 4096), "done");
    EXPECT_EQ(output_tail("", 4096), "");
    // The limit counts bytes: the last 4 of "abcdef".
    EXPECT_EQ(output_tail("abcdef", 4), "cdef");
    // "é" is two bytes: a cut inside it moves forward to the next character.
    EXPECT_EQ(output_tail("xé1234", 5), "1234");
    // é (2 bytes) plus € (3 bytes) is 5. A 4-byte tail would start inside é, so only € is kept.
    EXPECT_EQ(output_tail("é€", 4), "€");
    std::string long_text;
    while (long_text.size() < 10000) long_text += "€ab";
    const std::string tail = output_tail(long_text, kUninstallOutputLimit);
    EXPECT_LE(tail.size(), kUninstallOutputLimit);
    EXPECT_GE(tail.size(), kUninstallOutputLimit - 2);
    EXPECT_TRUE(long_text.ends_with(tail));
    EXPECT_TRUE(tail.starts_with("€") || tail.starts_with("a") || tail.starts_with("b"));
}

// The failures are checked in a fixed order: not listed, removed through the Trash, active, not
// removable, and no command. Each case hits exactly one of them, and messages name the package by
// its name rather than its id.
TEST(FindUninstallTarget, ChecksInOrder) {
    ManagerEntry npm = manager(ManagerId::Npm);
    npm.executable = "/tools/npm";
    // Names follow the pattern "<id> name", so a message such as "kept name can't be removed
    // here." shows that the name, not the id, was used.
    auto package = [](std::string id) { return new_package_entry(id, id + " name"); };
    PackageEntry trash = package("trashed");
    trash.removal = PackageRemoval::Trash;
    PackageEntry active = package("active");
    active.active = true;
    active.note = "In use: the default version";
    PackageEntry kept = package("kept");
    kept.removable = false;
    PackageEntry dash = package("-rf");
    // "ok" is listed twice. The lookup must return the first one, at listed[0].
    const std::vector<PackageEntry> listed = {package("ok"), trash, active,
                                              kept,          dash,  package("ok")};
    struct Case {
        std::string_view id;
        CommandError error;
    };
    const std::vector<Case> cases = {
        {"gone", {CommandErrorKind::NotFound, "gone is no longer installed"}},
        {"trashed", CommandError::invalid("trashed name is removed through the Trash, not with "
                                          "a command")},
        {"active",
         CommandError::invalid("active name can't be removed here. In use: the default version")},
        {"kept", CommandError::invalid("kept name can't be removed here.")},
        {"-rf", CommandError::invalid("No uninstall command is known for -rf name")},
    };
    for (const Case& c : cases) {
        const auto target = find_uninstall_target(npm, listed, c.id);
        ASSERT_FALSE(target) << c.id;
        EXPECT_EQ(target.error(), c.error);
    }
    const auto found = find_uninstall_target(npm, listed, "ok");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->entry, &listed[0]);
    // npm's command is its executable path followed by uninstall -g and the package id.
    EXPECT_EQ(found->command, (RemovalCommand{"/tools/npm", {"uninstall", "-g", "ok"}}));
    // Without an executable no builder gives a command.
    npm.executable.reset();
    EXPECT_EQ(find_uninstall_target(npm, listed, "ok").error(),
              CommandError::invalid("No uninstall command is known for ok name"));
}

// What the test's listers answer: whether the package is still listed.
bool g_still_listed = false;
// The two flags are process-wide. Any test that sets them must put them back, as the
// missing-program step below does.
bool g_listing_fails = false;
// Answers after an uninstall: an error when listing fails, otherwise a list that contains "pkg"
// only when it is meant to be still installed. run_uninstall_command decides "removed" from this
// answer.
Result<std::vector<PackageEntry>> test_lister(const ManagerEntry&, const ScanContext&) {
    if (g_listing_fails) return std::unexpected(CommandError::io("npm", "broken"));
    if (g_still_listed) return std::vector<PackageEntry>{entry("pkg", std::nullopt)};
    return std::vector<PackageEntry>{entry("other", std::nullopt)};
}

TEST(RunUninstallCommand, OutputsExitCodesAndSizes) {
    PackagesEnv env;
    // The npm scripts below call rm and head, so those host tools are linked into the fixture.
    env.link_host_tool("cat");
    env.link_host_tool("rm");
    env.link_host_tool("head");
    const std::string folder = env.dir().str() + "/pkg";
    // Resets the package folder before each case: a at 20,000 bytes and b at 30,000 bytes.
    auto fill = [&] {
        fs::remove_all(folder);
        env.dir().write("pkg/a", std::string(20000, 'a'));
        env.dir().write("pkg/b", std::string(30000, 'b'));
    };
    // The path that does not exist measures as nothing rather than failing, so it adds no bytes.
    const std::vector<std::string> size_paths = {folder + "/a", folder + "/b", folder + "/missing"};
    struct Case {
        std::string_view name;
        std::string script;
        bool still_listed;
        std::optional<std::int32_t> exit_code;
        std::string output;
        bool removed;
    };
    // The cases cover each outcome. Arguments are echoed, and removing b frees 30,000 bytes.
    // Output only on stderr comes with exit code 3. stdout "out" and stderr "err" are joined by a
    // newline, with stderr's trailing blank lines trimmed. Exit 0 while still listed is not
    // "removed". A grown file frees nothing.
    const std::vector<Case> cases = {
        {"removes and prints", "#!/bin/sh\necho removed \"$@\"\nrm " + folder + "/b\n", false, 0,
         "removed uninstall -g pkg", true},
        {"stderr only", "#!/bin/sh\necho 'npm ERR! gone' >&2\nexit 3\n", true, 3, "npm ERR! gone",
         false},
        {"both, no newline", "#!/bin/sh\nprintf out\nprintf 'err\\n\\n' >&2\n", false, 0,
         "out\nerr", true},
        {"success while listed", "#!/bin/sh\nexit 0\n", true, 0, "", false},
        {"grew", "#!/bin/sh\nhead -c 90000 /dev/zero > " + folder + "/a\n", false, 0, "", true},
    };
    for (const Case& c : cases) {
        fill();
        env.write_tool("npm", c.script);
        g_still_listed = c.still_listed;
        // Measured before the command runs. Compared with after, this gives the expected freed
        // bytes.
        const std::uint64_t before = measure_package_paths(size_paths);
        ManagerEntry npm = manager(ManagerId::Npm);
        // The program is the bare name "npm". The result's command text is the program and its
        // arguments joined by spaces.
        const RemovalCommand command{"npm", {"uninstall", "-g", "pkg"}};
        const UninstallResult result = run_uninstall_command(ManagerId::Npm, "pkg", command,
                                                             size_paths, &test_lister, npm, {});
        EXPECT_EQ(result.manager_id, ManagerId::Npm);
        EXPECT_EQ(result.package_id, "pkg");
        EXPECT_EQ(result.command, "npm uninstall -g pkg");
        EXPECT_EQ(result.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(result.success, c.exit_code == 0) << c.name;
        EXPECT_EQ(result.output, c.output) << c.name;
        EXPECT_EQ(result.removed, c.removed) << c.name;
        const std::uint64_t after = measure_package_paths(size_paths);
        // In the "grew" case, a goes from 20,000 to 90,000 bytes, so after exceeds before. The
        // freed count stays at zero instead of wrapping around.
        EXPECT_EQ(result.freed_bytes, before > after ? before - after : 0) << c.name;
        if (c.name == "removes and prints") {
            EXPECT_GT(result.freed_bytes, 0u);
        }
    }
    // 10,000 bytes of two-byte characters: the end, whole characters only.
    env.write_tool("npm",
                   "#!/bin/sh\ni=0\nwhile [ $i -lt 5000 ]; do printf 'é'; i=$((i+1)); done\n");
    const UninstallResult long_output = run_uninstall_command(
        ManagerId::Npm, "pkg", {"npm", {}}, {}, &test_lister, manager(ManagerId::Npm), {});
    EXPECT_EQ(long_output.output.size(), kUninstallOutputLimit);
    EXPECT_TRUE(long_output.output.starts_with("é"));
    // A program that cannot be found is told in the result; a failed listing is not "removed".
    g_listing_fails = true;
    const UninstallResult missing =
        run_uninstall_command(ManagerId::Npm, "pkg", {"no-such-tool", {"x"}}, {}, &test_lister,
                              manager(ManagerId::Npm), {});
    // Put back so later tests see a working listing.
    g_listing_fails = false;
    // No process ran, so there is no exit code. The result text says the program is not installed.
    EXPECT_EQ(missing.exit_code, std::nullopt);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.output, "no-such-tool is not installed");
    EXPECT_FALSE(missing.removed);
    EXPECT_EQ(missing.freed_bytes, 0u);
}

TEST(UninstallPackage, StorageOnlyManagersAreNeverInstalled) {
    PackagesEnv env;
    env.write(".m2/repository/org/x.jar", "m");
    // Maven keeps only a storage folder here, so there is no uninstall for its "store:repository"
    // entry. The request fails as ToolMissing even though the repository exists.
    const auto result =
        uninstall_package({ManagerId::Maven, "store:repository"}, ProgressHandle::silent());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (CommandError{CommandErrorKind::ToolMissing,
                                            "That package manager is no longer installed"}));
}

// Cancelling stops the uninstall only before its command starts; then one "uninstalling"
// update names the command.
TEST(UninstallPackage, CancelledBeforeTheCommandRunsNothing) {
    PackagesEnv env;
    env.link_host_tool("cat");
    const std::string log = env.dir().str() + "/calls.log";
    // Every call's arguments are appended to calls.log, so the test can show that "uninstall"
    // never ran. The script answers --version, lists hello for "install --list", and prints a line
    // for "uninstall hello".
    env.write_tool("cargo", "#!/bin/sh\necho \"$*\" >> '" + log +
                                "'\ncase \"$*\" in\n"
                                "  --version) echo 'cargo 1.75.0' ;;\n"
                                "  'install --list') printf 'hello v0.1.0:\\n    hello\\n' ;;\n"
                                "  'uninstall hello') echo '    Removing hello' ;;\n"
                                "esac\n");
    const CancelFlag flag = new_cancel_flag();
    // The flag is raised before the call, so cancellation is seen before the uninstall command
    // starts.
    flag->store(true);
    auto sink = std::make_shared<RecordingSink>();
    const auto cancelled =
        uninstall_package({ManagerId::Cargo, "hello"}, ProgressHandle(flag, sink));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), CommandError::cancelled());
    EXPECT_EQ(testing::read_file(log).find("uninstall"), std::string::npos);
    // A cancelled uninstall sends no progress update at all.
    EXPECT_TRUE(sink->updates.empty());

    flag->store(false);
    const auto result = uninstall_package({ManagerId::Cargo, "hello"}, ProgressHandle(flag, sink));
    ASSERT_TRUE(result) << result.error().message;
    // The command is reported with the full path of the cargo that was found, not the bare name.
    const std::string command = env.bin() + "/cargo uninstall hello";
    EXPECT_EQ(result->command, command);
    EXPECT_EQ(result->output, "    Removing hello");
    EXPECT_TRUE(result->success);
    // The uninstall succeeds, but "install --list" still prints hello afterwards, so the package
    // does not count as removed.
    EXPECT_FALSE(result->removed);  // the stand-in still lists it
    // A single update, sent as the command starts: one step in total, naming the command.
    ASSERT_EQ(sink->updates.size(), 1u);
    EXPECT_EQ(sink->updates[0].phase, "uninstalling");
    EXPECT_EQ(sink->updates[0].total, 1u);
    EXPECT_EQ(sink->updates[0].current, command);
}

// ---------------------------------------------------------------------------------------
// The whole-manager plan

struct PlanHome : PackagesEnv {
    // nvm's own folder with its marker and one version inside.
    std::string nvm() const {
        // The nvm.sh marker is what marks the folder as nvm's own. Calling this again rewrites
        // both files, as the tests below do after moving or removing the folder.
        write(".nvm/nvm.sh", "# nvm\n");
        write(".nvm/versions/node/v20.1.0/bin/node", std::string(6000, 'n'));
        return home() + "/.nvm";
    }
    Result<ManagerRemovalPlan> plan(const ManagerEntry& m,
                                    const std::vector<ManagerEntry>& managers) const {
        // Plans against this fixture's home with silent progress.
        return build_manager_plan(m, managers, home(), ProgressHandle::silent());
    }
};

TEST(BuildManagerPlan, HomebrewNeverRemoved) {
    PlanHome env;
    ManagerEntry brew = manager(ManagerId::Homebrew);
    brew.executable = env.write_tool("brew", "#!/bin/sh\n");
    // The only manager given is Homebrew itself.
    const auto plan = env.plan(brew, {brew});
    ASSERT_TRUE(plan);
    // No method, no paths and an empty fingerprint: nothing here can be confirmed later.
    EXPECT_EQ(plan->method, PlanMethod::Unavailable);
    EXPECT_EQ(plan->note, kHomebrewNote);
    EXPECT_EQ(plan->guidance_url, "https://docs.brew.sh/FAQ#how-do-i-uninstall-homebrew");
    EXPECT_TRUE(plan->paths.empty());
    EXPECT_EQ(plan->fingerprint, "");
}

TEST(BuildManagerPlan, OwnedByAPackageOfAnotherManager) {
    PlanHome env;
    const std::string cellar = env.dir().str() + "/brew/Cellar/node/22.1.0";
    const std::string npm_path = env.dir().write("brew/Cellar/node/22.1.0/bin/npm", "#!/bin/sh\n");
    // Made executable so the link into the Cellar works as npm's executable.
    fs::permissions(npm_path, fs::perms(0755));
    fs::create_symlink(npm_path, env.bin() + "/npm");
    ManagerEntry npm = manager(ManagerId::Npm);
    // The link target lies inside the node formula's folder, so that formula owns npm.
    npm.executable = env.bin() + "/npm";  // a link into the formula's folder
    PackageEntry node = entry("formula:node", cellar);
    node.name = "node";
    node.bytes = 4096;
    node.version = "22.1.0";
    node.command = "/brew/bin/brew uninstall --formula node";
    // The whole brew prefix also contains the link target and is listed before node. The plan must
    // still name node as the owner.
    PackageEntry prefix = entry("formula:prefix", env.dir().str() + "/brew");
    ManagerEntry brew = manager(ManagerId::Homebrew, {prefix, node});
    PackageEntry global = entry("left-pad", cellar + "/lib/node_modules/left-pad");
    global.version = "1.3.0";
    npm.packages = {global};

    const auto plan = env.plan(npm, {brew, npm});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->method, PlanMethod::Package);
    // Only the owner's folder is a plan path, with the owner's listed size and command.
    EXPECT_EQ(plan->paths, std::vector{cellar});
    EXPECT_EQ(plan->bytes, 4096u);
    EXPECT_EQ(plan->command, node.command);
    EXPECT_EQ(plan->owner, (PackageOwner{ManagerId::Homebrew, "formula:node"}));
    EXPECT_TRUE(plan->note.starts_with("Homebrew will uninstall node. Other tools"));
    EXPECT_EQ(plan->guidance_url, std::nullopt);
    // The formula and the global package inside it, sorted by "{variant}:{id}".
    EXPECT_EQ(plan->affected_count, 2u);
    // The fingerprint records the device and inode of each plan path, read with lstat.
    struct stat info {};
    ASSERT_EQ(::lstat(cellar.c_str(), &info), 0);
    // The fingerprint is a JSON array: manager, method, [[path, device, inode]], owner, command,
    // the executable's resolved target (npm_path, not the link in bin), and [manager, id, version]
    // for every affected entry.
    EXPECT_EQ(plan->fingerprint,
              "[\"npm\",\"package\",[[\"" + cellar + "\"," + std::to_string(info.st_dev) + "," +
                  std::to_string(info.st_ino) +
                  "]],{\"managerId\":\"homebrew\",\"packageId\":\"formula:node\"},\"/brew/bin/"
                  "brew uninstall --formula node\",\"" +
                  npm_path +
                  "\",[[\"homebrew\",\"formula:node\",\"22.1.0\"],[\"npm\",\"left-pad\","
                  "\"1.3.0\"]]]");

    // An owner that cannot be removed, or has no command, leaves the manager unavailable.
    for (int variant = 0; variant < 3; ++variant) {
        // Each variant works on a copy, so brew itself stays removable for later steps.
        // packages[1] is the node formula.
        ManagerEntry kept_brew = brew;
        PackageEntry& owner = kept_brew.packages[1];
        if (variant == 0) owner.removable = false;
        if (variant == 1) owner.active = true;
        if (variant == 2) owner.command.reset();
        // Only the non-removable variant carries a note. The refusal message appends it in place
        // of the generic sentence.
        owner.note = variant == 0 ? std::optional<std::string>("Needed by yarn.") : std::nullopt;
        const auto refused = env.plan(npm, {kept_brew, npm});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->method, PlanMethod::Unavailable);
        EXPECT_EQ(refused->note,
                  variant == 0 ? "npm is part of node in Homebrew. Needed by yarn."
                               : "npm is part of node in Homebrew. This installation cannot be "
                                 "removed safely here.");
        // A refused plan has no fingerprint, like every Unavailable plan here.
        EXPECT_EQ(refused->fingerprint, "");
    }
}

TEST(BuildManagerPlan, DedicatedFolders) {
    PlanHome env;
    const std::string nvm_folder = env.nvm();
    ManagerEntry nvm =
        manager(ManagerId::Nvm, {toolchain("20.1.0", nvm_folder + "/versions/node/v20.1.0")});
    // nvm's executable is unset, and its folder has the marker, so the folder counts as dedicated.
    const auto plan = env.plan(nvm, {nvm});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->method, PlanMethod::Trash);
    EXPECT_EQ(plan->paths, std::vector{nvm_folder});
    EXPECT_EQ(plan->note, kTrashNote);
    EXPECT_EQ(plan->guidance_url, std::nullopt);
    EXPECT_EQ(plan->affected_count, 1u);
    // At least the 6000-byte node binary inside the folder.
    EXPECT_GE(plan->bytes, 6000u);
    EXPECT_EQ(plan->owner, std::nullopt);
    EXPECT_TRUE(plan->fingerprint.starts_with("[\"nvm\",\"trash\",[[\"" + nvm_folder + "\","));
    // The owner, command and executable are null, and the toolchain entry has no version.
    EXPECT_TRUE(plan->fingerprint.ends_with("null,null,null,[[\"nvm\",\"20.1.0\",null]]]"));

    // Nothing changed: the same text. A package installed inside, or the folder replaced by
    // another of the same name, changes it.
    EXPECT_EQ(env.plan(nvm, {nvm})->fingerprint, plan->fingerprint);
    ManagerEntry more = nvm;
    more.packages.push_back(entry("left-pad", nvm_folder + "/versions/node/v20.1.0/lib/x"));
    // The extra entry adds a row to the affected list, so the fingerprint changes.
    EXPECT_NE(env.plan(more, {more})->fingerprint, plan->fingerprint);
    fs::rename(nvm_folder, env.home() + "/.nvm-old");
    // A new folder at the same path has a new inode, so the fingerprint changes even though the
    // path text is the same.
    env.nvm();
    EXPECT_NE(env.plan(nvm, {nvm})->fingerprint, plan->fingerprint);

    // An executable outside the folder, a missing marker, a link on the way: not dedicated.
    ManagerEntry outside = nvm;
    // The executable lies in the tools folder, outside ~/.nvm.
    outside.executable = env.write_tool("nvm-tool", "#!/bin/sh\n");
    EXPECT_EQ(env.plan(outside, {outside})->method, PlanMethod::Unavailable);
    // Without nvm.sh the folder is no longer recognised as nvm's own.
    fs::remove(nvm_folder + "/nvm.sh");
    EXPECT_EQ(env.plan(nvm, {nvm})->method, PlanMethod::Unavailable);
    fs::remove_all(nvm_folder);
    // ~/.nvm is now a link to the renamed folder. A link on the path makes the folder unverified.
    fs::create_directory_symlink(env.home() + "/.nvm-old", nvm_folder);
    const auto linked = env.plan(nvm, {nvm});
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->method, PlanMethod::Unavailable);
    EXPECT_EQ(linked->note, kUnverifiedNote);
    EXPECT_EQ(linked->guidance_url, std::nullopt);

    // nvm's two folders, each with its marker, in table order.
    fs::remove(nvm_folder);
    env.nvm();
    // The second nvm location counts only with its own marker, here an empty nvm.sh.
    env.write(".config/nvm/nvm.sh", "");
    const auto both = env.plan(nvm, {nvm});
    ASSERT_TRUE(both);
    // Both folders appear, in the order of the dedicated-folder table.
    EXPECT_EQ(both->paths, (std::vector{nvm_folder, env.home() + "/.config/nvm"}));

    // A direct child of ~/Library is a container the guard keeps: pnpm's folder there alone
    // leaves the plan unavailable with the container's note; its other folder still goes.
    env.write("Library/pnpm/pnpm", "");
    ManagerEntry pnpm = manager(ManagerId::Pnpm);
    const auto kept = env.plan(pnpm, {pnpm});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->method, PlanMethod::Unavailable);
    EXPECT_EQ(kept->note, kProtectedContainerNote);
    // An unavailable plan carries pnpm's guidance link. The Trash plan below carries none.
    EXPECT_EQ(kept->guidance_url, "https://pnpm.io/uninstall");
    env.write(".local/share/pnpm/pnpm", "");
    const auto one = env.plan(pnpm, {pnpm});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->method, PlanMethod::Trash);
    // The Library folder is still left out; only the folder outside it is a plan path.
    EXPECT_EQ(one->paths, std::vector{env.home() + "/.local/share/pnpm"});
    EXPECT_EQ(one->guidance_url, std::nullopt);
}

TEST(BuildManagerPlan, NeitherOwnedNorDedicated) {
    PlanHome env;
    struct Case {
        ManagerId id;
        std::optional<std::string> guidance;
    };
    // rustup and cargo share this page. pip has no guidance link.
    const std::string rustup_page = "https://rust-lang.github.io/rustup/installation/index.html";
    for (const Case& c : std::vector<Case>{{ManagerId::Pip, std::nullopt},
                                           {ManagerId::Rustup, rustup_page},
                                           {ManagerId::Cargo, rustup_page}}) {
        ManagerEntry m = manager(c.id);
        // rustup's own installer puts its link in .cargo/bin; no other manager lists it.
        m.executable = env.write_tool(std::string(wire_name(c.id)), "#!/bin/sh\n");
        // Each manager's executable sits in the shared tools folder. It is not inside a dedicated
        // folder, and no package of another manager owns it.
        const auto plan = env.plan(m, {m});
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->method, PlanMethod::Unavailable);
        EXPECT_EQ(plan->note, kUnverifiedNote);
        EXPECT_EQ(plan->guidance_url, c.guidance);
        EXPECT_EQ(plan->fingerprint, "");
        // Unverified plans cover no entries.
        EXPECT_EQ(plan->affected_count, 0u);
    }
}

// A dedicated folder that is the root of another volume is never a plan path.
TEST(BuildManagerPlanInMountNamespace, MountPointIsAProtectedContainer) {
    // Runs only as the child started by MountPointInPrivateNamespace, where a mount stays private
    // to that process.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in a private mount namespace";
    PlanHome env;
    const std::string folder = env.mkdir(".nvm");
    // Needs the right to mount. Where the mount is refused, the test is skipped rather than
    // failed.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // The marker is written after the mount, so it lands on the mounted volume. Written before, it
    // would be hidden under the mount.
    env.write(".nvm/nvm.sh", "");
    // No entries and no other managers: the folder alone decides the plan.
    const auto plan = env.plan(manager(ManagerId::Nvm), {});
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(plan->method, PlanMethod::Unavailable);
    EXPECT_EQ(plan->note, kProtectedContainerNote);
    EXPECT_TRUE(plan->paths.empty());
}

TEST(BuildManagerPlan, MountPointInPrivateNamespace) {
    // An empty prefix means no way to start a private mount namespace on this machine.
    const auto prefix = testing::in_private_mounts();
    if (prefix.empty()) GTEST_SKIP() << "no private mount namespace here";
    // Reruns this test binary under the prefix, filtered to the namespace test. A skip in the
    // child is passed back as a skip here.
    const auto run = testing::rerun_self(prefix, "BuildManagerPlanInMountNamespace.*", {});
    if (run.skipped()) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(BuildManagerPlanAsUser, UnreadablePart) {
    // Runs only as the child started by UnreadablePartAsUnprivilegedUser.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    // The child reads its home from HOME rather than from a fixture object.
    const std::string home = std::getenv("HOME");
    const auto plan =
        build_manager_plan(manager(ManagerId::Nvm), {}, home, ProgressHandle::silent());
    ASSERT_FALSE(plan);
    // The plan fails instead of going ahead with sizes or contents it could only partly read.
    EXPECT_EQ(plan.error(), CommandError::invalid("Could not fully read " + home +
                                                  "/.nvm. Check permissions and review again."));
}

TEST(BuildManagerPlan, UnreadablePartAsUnprivilegedUser) {
    PlanHome env;
    env.nvm();
    // An empty folder inside the nvm version that the child will not be able to read.
    env.mkdir(".nvm/versions/node/v20.1.0/secret");
    // These folders must be traversable by another user, so a child running as nobody can reach
    // ~/.nvm.
    for (const std::string& path : {env.dir().str(), env.home(), env.dir().str() + "/tmp"})
        fs::permissions(path, fs::perms(0755));
    fs::permissions(env.home() + "/.nvm/versions/node/v20.1.0/secret", fs::perms(0700));
    // As root, the child runs as nobody, who cannot read a root-owned 0700 folder. Otherwise the
    // child runs as the same user, so the folder's permissions are cleared to 0 instead.
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    if (::geteuid() != 0)
        fs::permissions(env.home() + "/.nvm/versions/node/v20.1.0/secret", fs::perms(0));
    const auto run = testing::rerun_self(prefix, "BuildManagerPlanAsUser.*", {});
    EXPECT_EQ(run.status, 0) << run.output;
    // The child must actually run, since a skip would hide a missing failure.
    EXPECT_FALSE(run.skipped()) << run.output;
}

TEST(BuildManagerPlan, TablesAsListed) {
    std::size_t nvm_rows = 0;
    for (const DedicatedFolderRow& row : kDedicatedFolders) {
        // Dedicated folders are listed relative to the home folder.
        EXPECT_FALSE(row.folder.starts_with('/'));
        // Adds one for each nvm row; the bool converts to 0 or 1.
        nvm_rows += row.manager == ManagerId::Nvm;
    }
    EXPECT_EQ(nvm_rows, 2u);
    for (const GuidanceRow& row : kGuidanceLinks) EXPECT_TRUE(row.url.starts_with("https://"));
    // kVariantNames is indexed by index_of, so these rows show its order follows the manager ids.
    EXPECT_EQ(kVariantNames[index_of(ManagerId::VitePlus)], "VitePlus");
    EXPECT_EQ(kVariantNames[index_of(ManagerId::Dotnet)], "Dotnet");
    EXPECT_EQ(kVariantNames[index_of(ManagerId::Simulators)], "Simulators");
}

}  // namespace
}  // namespace vantorel::packages
