// Real package managers in temporary homes: what detection reads from them, and the folders
// that real installs leave behind found by the storage rows of this system.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/paths.h"
#include "packages/probes.h"
#include "packages/scan.h"
#include "process/runner.h"
#include "support/package_home.h"

namespace vantorel::packages {
namespace {

using testing::PackageHome;

bool has_location(const ManagerEntry& entry, const std::string& display) {
    return std::ranges::find(entry.locations, display) != entry.locations.end();
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// The word of `text`'s first line at `index`, without a leading "go".
std::string printed_word(std::string_view text, std::size_t index) {
    text = text.substr(0, text.find('\n'));
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        if (end != 0) words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (index >= words.size()) return "";
    std::string_view word = words[index];
    if (word.starts_with("go")) word.remove_prefix(2);
    return std::string(word);
}

// Each tool's version as detection reads it is the one the tool prints itself.
TEST(RealTools, VersionsAsTheToolsPrintThem) {
    struct Case {
        ManagerId id;
        std::string tool;
        std::vector<std::string> version_args;
        std::size_t word;  // where the version stands in the tool's first line
        std::vector<std::string> bin_files;
    };
    const std::vector<Case> cases = {
        {ManagerId::Npm, "npm", {"--version"}, 0, {}},
        {ManagerId::Pnpm, "pnpm", {"--version"}, 0, {}},
        {ManagerId::Yarn, "yarn", {"--version"}, 0, {}},
        {ManagerId::Bun, "bun", {"--version"}, 0, {}},
        {ManagerId::Cargo, "cargo", {"--version"}, 1, {}},
        {ManagerId::Gem, "gem", {"--version"}, 0, {}},
        {ManagerId::Pipx, "pipx", {"--version"}, 0, {}},
        {ManagerId::Deno, "deno", {"--version"}, 1, {".deno/bin/fresh"}},
        {ManagerId::Go, "go", {"version"}, 2, {"go/bin/gopls"}},
        {ManagerId::Pip, "python3", {"-m", "pip", "--version"}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        PackageHome home;
        ASSERT_TRUE(home.link_tool(c.tool))
            << c.tool << " is not installed (scripts/install-deps.sh)";
        // RubyGems' script finds its interpreter through the tool path.
        if (c.tool == "gem") {
            ASSERT_TRUE(home.link_tool("ruby"));
        }
        for (const auto& file : c.bin_files)
            home.dir().write("home/" + file, testing::go_built_bytes());
        const auto found = detect(c.id, resolve_active_interpreters());
        ASSERT_TRUE(found);
        std::vector<std::string> args = {c.tool};
        args.insert(args.end(), c.version_args.begin(), c.version_args.end());
        const auto printed = home.run(args);
        ASSERT_EQ(printed.status, 0) << printed.output;
        ASSERT_TRUE(found->version);
        EXPECT_EQ(*found->version, printed_word(printed.output, c.word)) << printed.output;
        EXPECT_EQ(found->executable, home.bin() + "/" + c.tool);
    }
}

// Debian's Python is externally managed and keeps the user's packages in the home folder.
TEST(RealTools, PythonProbe) {
    PackageHome home;
    ASSERT_TRUE(home.link_tool("python3"));
    const auto probe = probe_python(home.bin() + "/python3");
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_TRUE(probe->user_site.starts_with(home.home() + "/.local/lib/python3"))
        << probe->user_site;
    const auto pip = detect(ManagerId::Pip, resolve_active_interpreters());
    ASSERT_TRUE(pip);
    EXPECT_EQ(pip->root, probe->user_site);
    EXPECT_EQ(pip->note.has_value(), probe->externally_managed);
}

// What real installs leave in a home is found by the rows of this system.
TEST(RealTools, InstallsAndCachesFoundByTheirRows) {
    PackageHome home;
    for (const char* tool : {"npm", "pnpm", "yarn", "deno", "go"})
        ASSERT_TRUE(home.link_tool(tool)) << tool << " is not installed (scripts/install-deps.sh)";
    const std::string h = home.home();
    const std::string hello = home.node_package("hello");

    auto ok = [](const testing::HomeRun& run) { EXPECT_EQ(run.status, 0) << run.output; };
    // A folder installed globally is only linked; its packed form is copied in.
    ok(home.run({"npm", "pack", "--pack-destination", home.dir().str() + "/src", hello}));
    ok(home.run({"npm", "install", "--offline", "-g", "--prefix", h + "/.npm-global",
                 home.dir().str() + "/src/hello-1.0.0.tgz"}));
    ok(home.run({"pnpm", "add", "--offline", "-g", "file:" + hello},
                {{"PNPM_HOME", h + "/.local/share/pnpm"},
                 {"PATH", h + "/.local/share/pnpm:" + home.bin() + ":/usr/bin:/bin"}}));
    // Yarn run as root keeps its folders under /usr/local and links its programs into
    // /usr/local/bin; these are the places it uses for any other user, and its programs go
    // into the home too.
    ok(home.run({"yarn", "global", "add", "--offline", "file:" + hello, "--prefix", h + "/.yarn",
                 "--global-folder", h + "/.config/yarn/global"},
                {{"YARN_CACHE_FOLDER", h + "/.cache/yarn"}}));
    home.dir().write("home/main.ts", "console.log(1);\n");
    ok(home.run({"deno", "cache", "main.ts"}));
    home.dir().write("home/gosrc/go.mod", "module example.com/hello\n\ngo 1.19\n");
    home.dir().write("home/gosrc/main.go", "package main\n\nfunc main() {}\n");
    ok(home.run({"sh", "-c", "cd gosrc && go install ."},
                {{"CGO_ENABLED", "0"}, {"GOPROXY", "off"}, {"GOTOOLCHAIN", "local"}}));
    home.set("PNPM_HOME", h + "/.local/share/pnpm");
    home.set("NPM_CONFIG_PREFIX", h + "/.npm-global");
    home.set("YARN_CACHE_FOLDER", h + "/.cache/yarn");

    const auto context = resolve_active_interpreters();
    const auto progress = ProgressHandle::silent();
    struct Expect {
        ManagerId id;
        std::vector<std::string> locations;
        std::string package;  // one entry's name
    };
    const std::vector<Expect> expected = {
        {ManagerId::Npm, {h + "/.npm/_cacache", h + "/.npm-global/lib/node_modules"}, "hello"},
        {ManagerId::Pnpm,
         {h + "/.local/share/pnpm/global/*/node_modules", h + "/.local/share/pnpm/store"},
         "hello"},
        {ManagerId::Yarn, {h + "/.cache/yarn", h + "/.config/yarn/global/node_modules"}, "hello"},
        {ManagerId::Deno, {h + "/.cache/deno"}, "Deno · deno"},
        {ManagerId::Go, {h + "/.cache/go-build", h + "/go/bin"}, "Go · bin"},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(std::string(wire_name(e.id)));
        const auto entry = scan_manager(e.id, context, progress);
        ASSERT_TRUE(entry);
        for (const auto& location : e.locations)
            EXPECT_TRUE(has_location(*entry, location)) << join_lines(entry->locations);
        const bool listed = std::ranges::any_of(
            entry->packages, [&](const PackageEntry& p) { return p.name == e.package; });
        EXPECT_TRUE(listed) << e.package;
        EXPECT_GT(entry->total_bytes, 0u);
    }
    const auto go = scan_manager(ManagerId::Go, context, progress);
    ASSERT_TRUE(go);
    EXPECT_TRUE(go->detected);
    EXPECT_EQ(go->root, h + "/go/bin");
}

}  // namespace
}  // namespace vantorel::packages
