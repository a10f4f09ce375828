// Real package managers in temporary homes, offline: what each one installed from packages the
// test makes is listed with its name, version, path, command and size, and its own uninstall
// command removes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/paths.h"
#include "packages/list_node.h"
#include "packages/list_python.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "packages/scan.h"
#include "packages/uninstall.h"
#include "process/runner.h"
#include "support/files.h"
#include "support/package_home.h"

namespace vantorel::packages {
namespace {

namespace fs = std::filesystem;
using testing::PackageHome;

using testing::du_bytes;

// Returns the first entry whose display name matches, or nullptr. The pointer points into
// `entries` and is valid only while that vector lives unchanged.
const PackageEntry* find_named(const std::vector<PackageEntry>& entries, std::string_view name) {
    for (const PackageEntry& entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Matches on id rather than name. This lets a lookup for "hello-tool" miss a pnpm store copy,
// whose id starts with "store:", even when the names are the same.
const PackageEntry* find_id(const std::vector<PackageEntry>& entries, std::string_view id) {
    for (const PackageEntry& entry : entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Joins every id with a trailing space, for failure messages that show what was listed. An empty
// list gives an empty string.
std::string listed_names(const std::vector<PackageEntry>& entries) {
    std::string out;
    for (const PackageEntry& entry : entries) out += entry.id + " ";
    return out;
}

// A fatal ASSERT here returns only from this helper, not from the test, so each caller checks
// HasFatalFailure() right after installing and stops there.
void expect_ok(const testing::HomeRun& run) {
    ASSERT_EQ(run.status, 0) << run.output;
}

// Lists the manager, removes the package `id` with the entry's own command through the tool
// runner and lists again (pnpm may keep a copy in its store, listed apart).
void remove_and_relist(const ManagerEntry& manager, const ScanContext& context,
                       std::string_view id) {
    // Lists fresh so the uninstall command comes from the entry as the engine builds it now, not
    // from an earlier scan.
    const auto listed = list_packages(manager, context);
    ASSERT_TRUE(listed) << listed.error().message;
    const PackageEntry* entry = find_id(*listed, id);
    ASSERT_NE(entry, nullptr) << listed_names(*listed);
    const auto command = uninstall_command(manager, *entry);
    ASSERT_TRUE(command);
    const auto removed = process::run_tool_checked(command->program, command->arguments, 300);
    ASSERT_TRUE(removed) << removed.error().message;
    // Relists with the same context. The entry pointer from the first listing is not used again
    // after this point.
    const auto after = list_packages(manager, context);
    ASSERT_TRUE(after) << after.error().message;
    // Only the entry with this exact id must be gone. Entries with other ids, such as pnpm's store
    // copy, may still be listed.
    EXPECT_EQ(find_id(*after, id), nullptr) << listed_names(*after);
}

TEST(RealNodeLists, GlobalPackagesListedMeasuredAndRemoved) {
    struct Case {
        ManagerId id;
        std::string tool;
        // Installs the tarball and sets what the engine needs to find it; the package folder.
        std::function<std::string(PackageHome&, const std::string& tarball)> install;
    };
    // Each lambda installs the same hello-tool tarball offline under the temporary home. It then
    // calls home.set so the later scan sees the same settings the install used, and returns the
    // expected package folder.
    const std::vector<Case> cases = {
        {ManagerId::Npm, "npm",
         [](PackageHome& home, const std::string& tarball) {
             const std::string prefix = home.home() + "/.npm-global";
             expect_ok(home.run({"npm", "install", "-g", "--offline", tarball},
                                {{"npm_config_prefix", prefix}}));
             home.set("npm_config_prefix", prefix);
             return prefix + "/lib/node_modules/hello-tool";
         }},
        {ManagerId::Pnpm, "pnpm",
         [](PackageHome& home, const std::string& tarball) {
             const std::string pnpm_home = home.home() + "/.local/share/pnpm";
             // This tool path puts PNPM_HOME first. The install run also gets /usr/bin:/bin
             // appended, while VANTOREL_TOOL_PATH below keeps only the home's own folders.
             const std::string path = pnpm_home + ":" + home.bin();
             expect_ok(home.run({"pnpm", "add", "-g", "--offline", tarball},
                                {{"PNPM_HOME", pnpm_home}, {"PATH", path + ":/usr/bin:/bin"}}));
             home.set("PNPM_HOME", pnpm_home);
             home.set("VANTOREL_TOOL_PATH", path);
             // pnpm lists the package where its store keeps it.
             return std::string();
         }},
        {ManagerId::Yarn, "yarn",
         [](PackageHome& home, const std::string& tarball) {
             const std::string global = home.home() + "/.config/yarn/global";
             // Run as root, Yarn would use folders under /usr/local: the home's own settings
             // keep it inside the home.
             home.dir().write("home/.yarnrc", "global-folder \"" + global + "\"\nprefix \"" +
                                                  home.home() + "/.yarn\"\n");
             const std::string cache = home.home() + "/.cache/yarn";
             expect_ok(home.run({"yarn", "global", "add", "--offline", tarball},
                                {{"YARN_CACHE_FOLDER", cache}}));
             // Without this setting the scan would not look in the cache folder the install
             // filled.
             home.set("YARN_CACHE_FOLDER", cache);
             return global + "/node_modules/hello-tool";
         }},
        {ManagerId::Bun, "bun",
         [](PackageHome& home, const std::string& tarball) {
             // Bun follows XDG_CACHE_HOME for its folders unless BUN_INSTALL names them.
             const std::map<std::string, std::string> env = {
                 {"BUN_INSTALL", home.home() + "/.bun"},
                 {"XDG_CACHE_HOME", home.home() + "/.cache"}};
             expect_ok(home.run({"bun", "add", "-g", tarball}, env));
             // The same two variables the install ran with are stored for the scan, so Bun's
             // folders resolve identically.
             for (const auto& [name, value] : env) home.set(name, value);
             return home.home() + "/.bun/install/global/node_modules/hello-tool";
         }},
    };
    // A fresh PackageHome per case keeps one manager's installs from appearing in another's scan.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        PackageHome home;
        ASSERT_TRUE(home.link_tool(c.tool))
            << c.tool << " is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(home.link_tool("npm"));
        const auto tarballs = home.node_tarballs();
        ASSERT_FALSE(tarballs.tool.empty());
        // A failed install records a fatal failure inside the lambda. The return below then ends
        // the whole test, so the remaining managers are not tried.
        std::string folder = c.install(home, tarballs.tool);
        if (HasFatalFailure()) return;

        // Resolved only after install, because the home.set calls in the install step must already
        // be in place.
        const auto context = resolve_active_interpreters();
        const auto detected = detect(c.id, context);
        ASSERT_TRUE(detected);
        const auto scanned = scan_manager(c.id, context, ProgressHandle::silent());
        ASSERT_TRUE(scanned);
        EXPECT_EQ(scanned->error, std::nullopt);
        const PackageEntry* tool = find_named(scanned->packages, "hello-tool");
        ASSERT_NE(tool, nullptr) << listed_names(scanned->packages);
        if (folder.empty()) {
            ASSERT_TRUE(tool->path);
            folder = *tool->path;
            EXPECT_TRUE(folder.starts_with(home.home() + "/.local/share/pnpm/global/")) << folder;
        }
        EXPECT_EQ(tool->id, "hello-tool");
        EXPECT_EQ(tool->version, "2.0.0");
        EXPECT_EQ(tool->path, folder);
        EXPECT_TRUE(tool->removable);
        // The reported size must equal a du measurement of the same folder, and it must not be
        // zero.
        EXPECT_EQ(tool->bytes, du_bytes(folder));
        EXPECT_GT(tool->bytes, 0u);
        const std::map<ManagerId, std::string> removal = {{ManagerId::Npm, "uninstall -g"},
                                                          {ManagerId::Pnpm, "remove -g"},
                                                          {ManagerId::Yarn, "global remove"},
                                                          {ManagerId::Bun, "remove -g"}};
        // Built from the linked binary, the manager's subcommand and the package name. For
        // example, for npm this is "<bin>/npm uninstall -g hello-tool".
        EXPECT_EQ(tool->command,
                  home.bin() + "/" + c.tool + " " + removal.at(c.id) + " hello-tool");

        if (c.id == ManagerId::Pnpm) {
            // The dependency has only its copy in pnpm's store: listed, measured, never removed
            // by command.
            const PackageEntry* dependency = find_named(scanned->packages, "hello-dep");
            ASSERT_NE(dependency, nullptr) << listed_names(scanned->packages);
            // The store copy's id carries the "store:" prefix followed by a path in the home,
            // which keeps it apart from the global entry's id.
            EXPECT_TRUE(dependency->id.starts_with("store:" + home.home())) << dependency->id;
            EXPECT_EQ(dependency->command, std::nullopt);
            EXPECT_FALSE(dependency->removable);
            EXPECT_EQ(dependency->note, std::string(kPnpmStoreNote));
            ASSERT_TRUE(dependency->path);
            EXPECT_EQ(dependency->bytes, du_bytes(*dependency->path));
        }
        // Uses the manager as detect returned it, with the same context the scan used.
        remove_and_relist(*detected, context, "hello-tool");
    }
}

TEST(RealPythonLists, PipxEnvironmentListedAndRemoved) {
    PackageHome home;
    ASSERT_TRUE(home.link_tool("pipx")) << "pipx is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(home.link_tool("python3"));
    const auto wheel = home.python_wheel();
    ASSERT_TRUE(wheel);
    // PIP_NO_INDEX keeps pip from reaching a package index, so the wheel installs offline.
    expect_ok(home.run({"pipx", "install", *wheel}, {{"PIP_NO_INDEX", "1"}}));
    if (HasFatalFailure()) return;

    const auto context = resolve_active_interpreters();
    const auto scanned = scan_manager(ManagerId::Pipx, context, ProgressHandle::silent());
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->error, std::nullopt);
    const PackageEntry* entry = find_named(scanned->packages, "pyhello");
    ASSERT_NE(entry, nullptr) << listed_names(scanned->packages);
    EXPECT_EQ(entry->id, "pyhello");
    EXPECT_EQ(entry->version, "1.0.0");
    // Expected to be pipx's own virtual environment folder for the package, inside the home.
    const std::string folder = home.home() + "/.local/pipx/venvs/pyhello";
    EXPECT_EQ(entry->path, folder);
    ASSERT_TRUE(entry->description);
    // Only the prefix is fixed, because the Python minor version depends on the interpreter
    // installed.
    EXPECT_TRUE(entry->description->starts_with("Provides pyhello · Python 3."))
        << *entry->description;
    // The size is that of the whole venv folder, as du measures it.
    EXPECT_EQ(entry->bytes, du_bytes(folder));
    EXPECT_EQ(entry->command, home.bin() + "/pipx uninstall pyhello");

    const auto detected = detect(ManagerId::Pipx, context);
    ASSERT_TRUE(detected);
    remove_and_relist(*detected, context, "pyhello");
    // Besides dropping out of the listing, the venv folder itself must be deleted from disk.
    EXPECT_FALSE(fs::exists(folder));
}

// Debian's python3 is externally managed: the user's packages are listed and measured, and
// left to pip's refusal.
TEST(RealPythonLists, PipUserPackagesOfAnExternallyManagedPython) {
    PackageHome home;
    ASSERT_TRUE(home.link_tool("python3"));
    const auto wheel = home.python_wheel();
    ASSERT_TRUE(wheel);
    // Because this python3 is externally managed, pip refuses a user install without
    // --break-system-packages. --no-index keeps the install offline.
    expect_ok(home.run({"python3", "-m", "pip", "install", "--user", "--break-system-packages",
                        "--no-index", "--disable-pip-version-check", *wheel}));
    if (HasFatalFailure()) return;

    const auto context = resolve_active_interpreters();
    // Probes the interpreter linked into the home, the one the install above used, to learn its
    // user site and whether it is externally managed.
    const auto probe = probe_python(home.bin() + "/python3");
    ASSERT_TRUE(probe) << probe.error().message;
    ASSERT_TRUE(probe->externally_managed) << "Debian's python3 carries EXTERNALLY-MANAGED";
    // A reference into the probe result, so it stays valid only while `probe` lives.
    const std::string& site = probe->user_site;

    const auto scanned = scan_manager(ManagerId::Pip, context, ProgressHandle::silent());
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->error, std::nullopt);
    EXPECT_EQ(scanned->note, std::string(kExternallyManagedNote));
    const PackageEntry* entry = find_named(scanned->packages, "pyhello");
    ASSERT_NE(entry, nullptr) << listed_names(scanned->packages);
    EXPECT_EQ(entry->version, "1.0.0");
    EXPECT_EQ(entry->path, site + "/pyhello");
    // An externally managed Python gives no removable entry. The reason is carried in the entry's
    // note instead.
    EXPECT_FALSE(entry->removable);
    EXPECT_EQ(entry->note, std::string(kPep668Note));

    // Its size is that of the files its RECORD names, the command beside the site included.
    const auto record = testing::read_file(site + "/pyhello-1.0.0.dist-info/RECORD");
    // RECORD paths are resolved against the site folder. The launcher script in ~/.local/bin lies
    // outside it, and it must still be among the files.
    const auto files = record_file_paths(site, record);
    ASSERT_NE(std::ranges::find(files, home.home() + "/.local/bin/pyhello"), files.end());
    // The expected size is a sum over the listed files. For example, three files of 4096 bytes
    // each give 12288.
    std::uint64_t expected = 0;
    for (const std::string& file : files) expected += du_bytes(file);
    EXPECT_EQ(entry->bytes, expected);
}

}  // namespace
}  // namespace vantorel::packages
