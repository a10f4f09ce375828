// What the listers of Cargo, RubyGems, Go and Deno read from real installs in a temporary
// home, offline, and the uninstall commands they offer run for real.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "packages/scan.h"
#include "packages/uninstall.h"
#include "support/files.h"
#include "support/package_home.h"

namespace vantorel::packages {
namespace {

namespace fs = std::filesystem;
using testing::HomeRun;
using testing::PackageHome;

using testing::du_bytes;

// Collects a pointer to every entry of `manager.packages` whose name equals `name`, in list order,
// so a test can check that a name appears exactly once. The pointers point into `manager`, so they
// are only usable while that entry lives and its package list is not changed. An empty result
// means no row has that name.
std::vector<const PackageEntry*> named(const ManagerEntry& manager, std::string_view name) {
    std::vector<const PackageEntry*> out;
    for (const PackageEntry& entry : manager.packages)
        if (entry.name == name) out.push_back(&entry);
    return out;
}

// A home in which the variables that move these tools' folders are unset as well.
struct ListsHome : PackageHome {
    // These are cleared on top of whatever PackageHome already does. The goal is that each real
    // tool installs into, and the scan then reads, its default folder below the temporary home
    // rather than a folder the machine's own settings name.
    ListsHome() {
        for (const char* name : {"GEM_HOME", "GEM_PATH", "CARGO_INSTALL_ROOT", "RUSTUP_TOOLCHAIN",
                                 "DENO_INSTALL_ROOT", "GOROOT"})
            set(name, std::nullopt);
    }
};

// Runs the uninstall command the scan offers for `entry`, as the package commands would.
HomeRun run_uninstall(const PackageHome& home, const ManagerEntry& manager,
                      const PackageEntry& entry) {
    // When the scan offers no command for this entry, status -1 with the text "no command" is
    // returned. EXPECT_RUN_OK then fails and prints that text instead of running anything.
    const auto command = uninstall_command(manager, entry);
    if (!command) return {-1, "no command"};
    // The program comes first and its arguments follow in their given order. For example, a
    // program of `<bin>/cargo` with the arguments {"uninstall", "twotools"} becomes
    // {`<bin>/cargo`, "uninstall", "twotools"}.
    std::vector<std::string> args = {command->program};
    args.insert(args.end(), command->arguments.begin(), command->arguments.end());
    return home.run(args);
}

// Evaluates `run` exactly once into a local value, then asserts a zero status and prints the
// captured output if it is not zero. Because the check is an ASSERT, a failure ends the test at
// once. The do/while(0) wrapper lets the macro stand as one statement, for example after an `if`.
#define EXPECT_RUN_OK(run)                        \
    do {                                          \
        const HomeRun run_ = (run);               \
        ASSERT_EQ(run_.status, 0) << run_.output; \
    } while (0)

TEST(RealToolchainLists, CargoCrateWithTwoCommands) {
    ListsHome home;
    // A missing tool fails the test rather than skipping it, and the message names the script that
    // installs it.
    ASSERT_TRUE(home.link_tool("cargo")) << "cargo is not installed (scripts/install-deps.sh)";
    // Builds a local crate named twotools that provides two commands, alpha and beta. Together
    // they make up a single Cargo package.
    const std::string crate = home.cargo_crate("twotools", {"alpha", "beta"});
    // With `--offline` and a local `--path`, cargo needs no registry, so the install works without
    // a network.
    EXPECT_RUN_OK(home.run({"cargo", "install", "--offline", "--path", crate}));
    const std::string bin = home.home() + "/.cargo/bin";

    const auto cargo =
        scan_manager(ManagerId::Cargo, resolve_active_interpreters(), ProgressHandle::silent());
    ASSERT_TRUE(cargo);
    EXPECT_EQ(cargo->error, std::nullopt);
    const auto found = named(*cargo, "twotools");
    ASSERT_EQ(found.size(), 1u);
    const PackageEntry& tools = *found[0];
    EXPECT_EQ(tools.id, "twotools");
    EXPECT_EQ(tools.version, "0.1.0");
    // The row's path is the first command's file, but the size below adds the sizes of both
    // binaries, so one row stands for the whole crate.
    EXPECT_EQ(tools.path, bin + "/alpha");
    EXPECT_EQ(tools.description, "Provides alpha and beta");
    EXPECT_EQ(tools.bytes, du_bytes(bin + "/alpha") + du_bytes(bin + "/beta"));
    // The offered command names cargo by its full path in the home's tool folder rather than by
    // the bare word `cargo`.
    EXPECT_EQ(tools.command, home.bin() + "/cargo uninstall twotools");

    // Uninstalling the single row has to remove both commands, which is why both files are checked
    // afterwards.
    EXPECT_RUN_OK(run_uninstall(home, *cargo, tools));
    EXPECT_FALSE(fs::exists(bin + "/alpha"));
    EXPECT_FALSE(fs::exists(bin + "/beta"));
}

TEST(RealToolchainLists, UserInstalledGem) {
    ListsHome home;
    ASSERT_TRUE(home.link_tool("gem")) << "gem is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(home.link_tool("ruby"));
    // An empty result means the fixture gem could not be built, so nothing is installed.
    const auto gem_file = home.gem_file("hellofixture");
    ASSERT_TRUE(gem_file);
    // `--user-install` keeps the gem below the home, and `--local` stops gem from using any remote
    // source.
    EXPECT_RUN_OK(
        home.run({"gem", "install", "--user-install", "--local", "--no-document", *gem_file}));

    const auto gem =
        scan_manager(ManagerId::Gem, resolve_active_interpreters(), ProgressHandle::silent());
    ASSERT_TRUE(gem);
    EXPECT_EQ(gem->error, std::nullopt);
    // Debian's own installation folder lies outside the home folder and adds nothing.
    for (const PackageEntry& entry : gem->packages) {
        ASSERT_TRUE(entry.path);
        EXPECT_TRUE(entry.path->starts_with(home.home() + "/")) << *entry.path;
    }
    // The listed gem covers the folder its storage row finds.
    const auto found = named(*gem, "hellofixture");
    ASSERT_EQ(found.size(), 1u);
    const PackageEntry& hello = *found[0];
    // Debian keeps a user's gems below ~/.local/share/gem/ruby/<its Ruby's version>.
    std::string user_dir;
    // The loop keeps the last item it sees. A fresh home holds just the one Ruby-version folder
    // that gem created, so that last item is the folder.
    for (const auto& item : fs::directory_iterator(home.home() + "/.local/share/gem/ruby"))
        user_dir = item.path().string();
    // Each gem's folder is named `<name>-<version>`, which gives hellofixture-1.0.0 here.
    const std::string folder = user_dir + "/gems/hellofixture-1.0.0";
    // Unlike the Cargo row, a gem's id joins its name and version with "@".
    EXPECT_EQ(hello.id, "hellofixture@1.0.0");
    EXPECT_EQ(hello.version, "1.0.0");
    EXPECT_EQ(hello.path, folder);
    EXPECT_EQ(hello.bytes, du_bytes(folder));
    // The command pins the version and passes `--user-install`, so only this user copy is removed,
    // along with its executables.
    EXPECT_EQ(hello.command, home.bin() +
                                 "/gem uninstall hellofixture --version 1.0.0 --executables "
                                 "--user-install");

    EXPECT_RUN_OK(run_uninstall(home, *gem, hello));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(RealToolchainLists, GoCommandBesideAScriptInASharedBin) {
    ListsHome home;
    ASSERT_TRUE(home.link_tool("go")) << "go is not installed (scripts/install-deps.sh)";
    // Both the shell script and the Go binary are placed in this folder, so the scan has to tell
    // them apart.
    const std::string bin = home.home() + "/.local/bin";
    home.dir().write("home/.local/bin/helper", "#!/bin/sh\necho helper\n");
    const std::string module = home.go_module("gohello");
    // These variables keep the build offline and static, use only the local toolchain, drop build
    // paths from the binary, and put the binary in the shared folder through GOBIN.
    EXPECT_RUN_OK(
        home.run({"sh", "-c", "cd '" + module + "' && go install ."}, {{"GOBIN", bin},
                                                                       {"CGO_ENABLED", "0"},
                                                                       {"GOPROXY", "off"},
                                                                       {"GOTOOLCHAIN", "local"},
                                                                       {"GOFLAGS", "-trimpath"}}));
    // GOBIN is also set for the scan that follows, so the scan sees the same folder as its root.
    home.set("GOBIN", bin);

    const auto go =
        scan_manager(ManagerId::Go, resolve_active_interpreters(), ProgressHandle::silent());
    ASSERT_TRUE(go);
    EXPECT_EQ(go->root, bin);
    std::vector<std::string> listed;
    // Only rows that are removed by moving them to the trash are collected. The script `helper` in
    // the same folder must not be one of them.
    for (const PackageEntry& entry : go->packages)
        if (entry.removal == PackageRemoval::Trash) listed.push_back(entry.name);
    EXPECT_EQ(listed, std::vector<std::string>{"gohello"});
    const auto found = named(*go, "gohello");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->path, bin + "/gohello");
    EXPECT_EQ(found[0]->bytes, du_bytes(bin + "/gohello"));
    // A Go command gets no uninstall command, because its row is removed by trashing the file.
    EXPECT_EQ(found[0]->command, std::nullopt);
}

TEST(RealToolchainLists, DenoInstalledScript) {
    ListsHome home;
    ASSERT_TRUE(home.link_tool("deno")) << "deno is not installed (scripts/install-deps.sh)";
    // `deno install -g -n hi` puts a launcher named hi into the home's .deno/bin folder.
    const std::string script = home.deno_script("hi");
    EXPECT_RUN_OK(
        home.run({"deno", "install", "-g", "-n", "hi", script}, {{"DENO_NO_UPDATE_CHECK", "1"}}));
    const std::string bin = home.home() + "/.deno/bin";

    const auto deno =
        scan_manager(ManagerId::Deno, resolve_active_interpreters(), ProgressHandle::silent());
    ASSERT_TRUE(deno);
    const auto found = named(*deno, "hi");
    ASSERT_EQ(found.size(), 1u);
    // Unlike the Cargo and Gem rows, a Deno row's id is the launcher's full path.
    EXPECT_EQ(found[0]->id, bin + "/hi");
    EXPECT_EQ(found[0]->bytes, du_bytes(bin + "/hi"));
    EXPECT_EQ(found[0]->removal, PackageRemoval::Trash);
    // Deno itself is linked on the tool path, not in its bin folder, and is never listed.
    EXPECT_TRUE(named(*deno, "deno").empty());
}

}  // namespace
}  // namespace vantorel::packages
