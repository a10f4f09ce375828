// The package-manager area's pure pieces: tables, quoting and uninstall commands, version
// requests, gem names, joined names, the cleanup estimate and the unique total.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "packages/listing.h"
#include "packages/locations.h"
#include "packages/records.h"
#include "packages/scan.h"
#include "packages/uninstall.h"

namespace vantorel::packages {
namespace {

// index_of must map each manager's id back to its own row, so kManagerNames is in id order, and
// every wire name differs, one per manager.
TEST(PackageTables, RowsAsListed) {
    std::set<std::string_view> wires;
    for (std::size_t i = 0; i < kManagerNames.size(); ++i) {
        EXPECT_EQ(index_of(kManagerNames[i].id), i);
        wires.insert(kManagerNames[i].wire);
    }
    EXPECT_EQ(wires.size(), kManagerCount);
    // Row counts are pinned: a row added to or taken from any of the four tables changes these
    // figures.
    EXPECT_EQ(kLocationTable.size(), 118u);
    EXPECT_EQ(kSystemLocationTable.size(), 17u);
    EXPECT_EQ(kEnvLocationTable.size(), 17u);
    EXPECT_EQ(kToolLocationTable.size(), 13u);
    // n only under its system root; the simulators have no storage rows at all.
    for (const auto& row : kLocationTable) {
        EXPECT_NE(row.manager, ManagerId::N) << row.pattern;
        EXPECT_NE(row.manager, ManagerId::Simulators) << row.pattern;
        // Patterns are relative, none starting with '/', and a Gems row always lists packages.
        EXPECT_FALSE(row.pattern.starts_with('/')) << row.pattern;
        if (row.location == LocationKind::Gems) {
            EXPECT_EQ(row.item, ItemKind::Package);
        }
    }
    // Rows of one manager sit together, in id order.
    for (std::size_t i = 1; i < kLocationTable.size(); ++i)
        EXPECT_LE(index_of(kLocationTable[i - 1].manager), index_of(kLocationTable[i].manager))
            << kLocationTable[i].pattern;
}

TEST(ManagerIdWire, ExactNamesOnly) {
    const std::vector<std::pair<std::string_view, std::optional<ManagerId>>> cases = {
        {"homebrew", ManagerId::Homebrew},
        {"vite-plus", ManagerId::VitePlus},
        {"dotnet", ManagerId::Dotnet},
        {"gem", ManagerId::Gem},
        {"Homebrew", std::nullopt},
        {"nodejs", std::nullopt},
        {"", std::nullopt},
        {"dotnet ", std::nullopt},
    };
    // Wire names must match exactly: no change of case, no alias such as nodejs, no trailing
    // space; the empty string gives nullopt.
    for (const auto& [text, expected] : cases) EXPECT_EQ(manager_from_wire(text), expected) << text;
    EXPECT_EQ(display_name(ManagerId::Dotnet), ".NET / NuGet");
    EXPECT_EQ(display_name(ManagerId::Gem), "RubyGems");
}

TEST(ShellQuote, WordsAShellReadsBackUnchanged) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"wget", "wget"},
        {"@scope/name", "@scope/name"},
        {"a=b:c,d.e_f-g+h%i~j", "a=b:c,d.e_f-g+h%i~j"},
        {"", "''"},
        {"it's", "'it'\\''s'"},
        {"two words", "'two words'"},
        {"/Library/Application Support/x", "'/Library/Application Support/x'"},
        {"$HOME", "'$HOME'"},
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        // A leading "~" expands to a home folder, a leading "=" to a command's path (zsh).
        {"~", "'~'"},
        {"~root", "'~root'"},
        {"=ls", "'=ls'"},
        {"a~", "a~"},
    };
    // Words made only of letters, digits and the marks in the third case stay bare; anything else
    // is put in single quotes, an inner quote written as '\''. Empty becomes ''. A leading ~ or =
    // is quoted, a later ~ is not.
    for (const auto& [word, shown] : cases) EXPECT_EQ(shell_quote(word), shown) << word;
    // removal_command_text quotes the program and each argument, so an empty argument still shows
    // as ''.
    EXPECT_EQ(removal_command_text({"/opt/my tools/npm", {"uninstall", "-g", ""}}),
              "'/opt/my tools/npm' uninstall -g ''");
}

// A detected manager with its display name and /bin/tool as executable, unless a case passes
// another path or none.
ManagerEntry manager(ManagerId id, std::optional<std::string> executable = "/bin/tool") {
    ManagerEntry entry;
    entry.id = id;
    entry.name = std::string(display_name(id));
    entry.detected = true;
    entry.executable = std::move(executable);
    return entry;
}

// A package whose id and name are both id; removable and removal can be set per case.
PackageEntry package(std::string id, bool removable = true,
                     PackageRemoval removal = PackageRemoval::Command) {
    PackageEntry entry = new_package_entry(id, id);
    entry.removable = removable;
    entry.removal = removal;
    return entry;
}

TEST(UninstallCommand, BuildersByManager) {
    using enum ManagerId;
    using Args = std::vector<std::string>;
    struct Case {
        ManagerEntry manager;
        PackageEntry package;
        std::optional<Args> arguments;
    };
    const std::vector<Case> cases = {
        {manager(Homebrew), package("formula:wget"), Args{"uninstall", "--formula", "wget"}},
        {manager(Homebrew), package("cask:firefox"), Args{"uninstall", "--cask", "firefox"}},
        {manager(Homebrew), package("observed:/opt/homebrew/Cellar"), std::nullopt},
        {manager(Npm), package("@scope/tool"), Args{"uninstall", "-g", "@scope/tool"}},
        {manager(Pnpm), package("left-pad"), Args{"remove", "-g", "left-pad"}},
        {manager(Pnpm), package("store:left-pad@1"), std::nullopt},
        {manager(Pnpm), package("left-pad", false), std::nullopt},
        {manager(Yarn), package("serve"), Args{"global", "remove", "serve"}},
        {manager(Bun), package("serve"), Args{"remove", "-g", "serve"}},
        {manager(Uv), package("tool:ruff"), Args{"tool", "uninstall", "ruff"}},
        {manager(Uv), package("ruff"), std::nullopt},
        {manager(Pip), package("requests"), Args{"-m", "pip", "uninstall", "-y", "requests"}},
        {manager(Pip), package("requests", true, PackageRemoval::Trash), std::nullopt},
        {manager(Rustup), package("stable"), Args{"toolchain", "uninstall", "stable"}},
        {manager(Pipx), package("black"), Args{"uninstall", "black"}},
        {manager(Cargo), package("ripgrep"), Args{"uninstall", "ripgrep"}},
        {manager(Gem), package("rake@13.0.6"),
         Args{"uninstall", "rake", "--version", "13.0.6", "--executables", "--user-install"}},
        {manager(Gem), package("odd@name@1.0"),
         Args{"uninstall", "odd@name", "--version", "1.0", "--executables", "--user-install"}},
        {manager(Gem), package("rake"), std::nullopt},
        {manager(Simulators), package("com.apple.iOS-17"),
         Args{"simctl", "runtime", "delete", "com.apple.iOS-17"}},
        {manager(Nvm), package("v20"), std::nullopt},
        {manager(Dotnet), package("x"), std::nullopt},
        {manager(Npm, std::nullopt), package("serve"), std::nullopt},
        {manager(Homebrew, std::nullopt), package("formula:wget"), std::nullopt},
        // A name the tool would read as an option, or one holding a control character, gets
        // no command at all.
        {manager(Npm), package("--global-style"), std::nullopt},
        {manager(Homebrew), package("formula:-v"), std::nullopt},
        {manager(Uv), package("tool:-x"), std::nullopt},
        {manager(Gem), package("-rake@1.0"), std::nullopt},
        {manager(Gem), package("rake@-1"), std::nullopt},
        {manager(Pipx), package("bad\nname"), std::nullopt},
        {manager(Cargo), package("tab\tname"), std::nullopt},
        {manager(Npm), package("a-b"), Args{"uninstall", "-g", "a-b"}},
    };
    // The command exists exactly when a case expects arguments, its program is always the
    // manager's executable and the arguments must match in full. Homebrew's formula: and cask:
    // prefixes become --formula and --cask, and a gem id splits at its last '@' into name and
    // --version. A gem id without '@', a Pnpm store: id, a uv id without tool:, a Pip package
    // removed to Trash or a manager with no executable gets none.
    for (const Case& c : cases) {
        const auto command = uninstall_command(c.manager, c.package);
        SCOPED_TRACE(c.manager.name + " " + c.package.id);
        ASSERT_EQ(command.has_value(), c.arguments.has_value());
        if (!command) continue;
        EXPECT_EQ(command->program, "/bin/tool");
        EXPECT_EQ(command->arguments, *c.arguments);
    }
    // With a real path and plain words the shown text needs no quotes.
    const auto wget =
        uninstall_command(manager(Homebrew, "/opt/homebrew/bin/brew"), package("formula:wget"));
    ASSERT_TRUE(wget);
    EXPECT_EQ(removal_command_text(*wget), "/opt/homebrew/bin/brew uninstall --formula wget");
}

TEST(JoinNames, ByCount) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"a"}, "a"},
        {{"a", "b"}, "a and b"},
        {{"a", "b", "c"}, "a, b and c"},
        {{"a", "b", "c", "d"}, "a, b and 2 more"},
        {{"a", "b", "c", "d", "e"}, "a, b and 3 more"},
    };
    // Up to three names are all written, the last joined with "and"; from four on the first two
    // are kept and the rest counted, so five names end in "and 3 more".
    for (const auto& [names, text] : cases) EXPECT_EQ(join_names(names), text);
}

TEST(VersionRequests, ToolVersionsAndVersionFiles) {
    // Text after # is dropped, a name with no versions maps to an empty list, a repeated name
    // keeps its later line (ruby 3.3.0), and a CRLF ending and blank lines are ignored.
    const auto map = read_tool_versions(
        "nodejs 20.11.1 18.19.0 # pinned\npython\n# ruby 1\nruby 3.2.0\r\nruby 3.3.0\n\n");
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(map.at("nodejs"), (std::vector<std::string>{"20.11.1", "18.19.0"}));
    EXPECT_TRUE(map.at("python").empty());
    EXPECT_EQ(map.at("ruby"), (std::vector<std::string>{"3.3.0"}));
    // version_file_words drops the word system and the comment, keeping the version words in
    // order.
    EXPECT_EQ(version_file_words("system\n3.11.7 3.12.1 # two\n"),
              (std::vector<std::string>{"3.11.7", "3.12.1"}));
    // quote_piece splits at each quote mark, ' or ", and returns piece n: here [ is 0, 20 is 1,
    // the comma and space is 2, 18 is 3 and ] is 4, with nothing at 5. Unquoted text is one piece.
    EXPECT_EQ(quote_piece("[\"20\", '18']", 1), "20");
    EXPECT_EQ(quote_piece("[\"20\", '18']", 3), "18");
    EXPECT_EQ(quote_piece("[\"20\", '18']", 4), "]");
    EXPECT_EQ(quote_piece("[\"20\", '18']", 5), std::nullopt);
    EXPECT_EQ(quote_piece("20", 0), "20");
    EXPECT_EQ(quote_piece("20", 1), std::nullopt);
    // Quotes around the value go, even a doubled one at the start.
    EXPECT_EQ(strip_double_quotes("\"\"3.12\""), "3.12");
}

TEST(VersionRequests, PartsAndMatching) {
    using Parts = std::vector<std::uint64_t>;
    const std::vector<std::pair<std::string_view, Parts>> parts = {
        {"v1.2.3-rc.1", {1, 2, 3, 0, 1}},
        {"3.12.0a1", {3, 12, 0}},
        {"", {0}},
        {"vv2+build.7", {2, 0, 7}},
        {"1.99999999999999999999999", {1, 0}},
    };
    // Leading v's are dropped and the text splits at ., - and +; each piece gives its leading
    // digits, or 0 with none or on overflow, so rc, build and the 23-digit piece each give 0, and
    // 0a1 gives 0. Empty text is {0}.
    for (const auto& [text, expected] : parts)
        EXPECT_EQ(parse_version_parts(text), expected) << text;

    struct Resolve {
        std::vector<std::string> installed;
        std::string_view requested;
        std::optional<std::string> expected;
    };
    const std::vector<Resolve> cases = {
        {{"20.11.1", "20.9.0", "200.1.0"}, "20", "20.11.1"},
        {{"18.19.0", "20.1.0"}, "v18.19.0", "18.19.0"},
        {{"1.0.0", "v1.0.0"}, "1.0.0", "1.0.0"},
        {{"3.12.1", "3.12.1t"}, "3.12", "3.12.1"},
        {{"3.1.4", "3.12.0"}, "3.1", "3.1.4"},
        {{"3.1.4"}, "", std::nullopt},
        {{"3.1.4"}, "vv", std::nullopt},
        {{"3.1.4"}, "4", std::nullopt},
    };
    // Requests compare by parts: 20 matches 20.11.1 and 20.9.0 but not 200.1.0, the higher match
    // winning, and 3.1 does not match 3.12.0. A v on the request is ignored; of names equal by
    // parts 1.0.0 is taken over v1.0.0 and 3.12.1 over 3.12.1t. An empty or all-v request, or one
    // nothing matches, gives nullopt.
    for (const Resolve& c : cases)
        EXPECT_EQ(resolve_requested_version(c.installed, c.requested), c.expected) << c.requested;
    EXPECT_EQ(latest_version({}), std::nullopt);
    // Parts compare as numbers, so 1.10 beats 1.2, while 1.2 and v1.2 tie.
    EXPECT_EQ(latest_version({"1.2", "v1.2", "1.10"}), "1.10");
    EXPECT_EQ(latest_version({"1.2", "v1.2"}), "v1.2");  // a tie goes to the later name
    // A prefix must end at a part boundary: 20 is not a prefix of 200.1.0.
    EXPECT_FALSE(version_matches_prefix("20", "200.1.0"));
}

TEST(GemNames, EnvValuesAndFullNames) {
    const std::string_view env =
        "RubyGems Environment:\n"
        "  - USER INSTALLATION DIRECTORY: /home/u/.local/share/gem/ruby/3.1.0\n"
        "  - INSTALLATION DIRECTORY: /var/lib/gems/3.1.0\n";
    // The value follows the whole label, so INSTALLATION DIRECTORY: is not matched inside USER
    // INSTALLATION DIRECTORY:, and a label that is absent gives nullopt.
    EXPECT_EQ(gem_env_value(env, "INSTALLATION DIRECTORY:"), "/var/lib/gems/3.1.0");
    EXPECT_EQ(gem_env_value(env, "USER INSTALLATION DIRECTORY:"),
              "/home/u/.local/share/gem/ruby/3.1.0");
    EXPECT_EQ(gem_env_value(env, "RUBY VERSION:"), std::nullopt);

    using Split = std::optional<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string_view, Split>> cases = {
        {"nokogiri-1.16.0-arm64-darwin", std::pair{"nokogiri", "1.16.0"}},
        {"ruby-lsp-0.17.2", std::pair{"ruby-lsp", "0.17.2"}},
        {"2fa-1.0", std::pair{"2fa", "1.0"}},
        {"rake", std::nullopt},
        {"foo-bar", std::nullopt},
        {"trailing-", std::nullopt},
    };
    // The version is the first dash piece after the name's first piece that begins with a digit,
    // and the platform after it is dropped; the name itself may begin with a digit, as in 2fa.
    // With no such piece, or only an empty one after a trailing dash, there is no split.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(split_gem_full_name(text), expected) << text;

    const auto entry =
        gem_spec_entry("/g/specifications/nokogiri-1.16.0-arm64-darwin.gemspec", "/g");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, "nokogiri@1.16.0");
    EXPECT_EQ(entry->name, "nokogiri");
    EXPECT_EQ(entry->version, "1.16.0");
    EXPECT_EQ(entry->path, "/g/gems/nokogiri-1.16.0-arm64-darwin");
    EXPECT_EQ(entry->size_paths, std::vector<std::string>{"/g/gems/nokogiri-1.16.0-arm64-darwin"});
    EXPECT_EQ(entry->removal, PackageRemoval::Command);
    // A spec file needs a versioned name and the exact .gemspec ending.
    EXPECT_FALSE(gem_spec_entry("/g/specifications/rake.gemspec", "/g"));
    EXPECT_FALSE(gem_spec_entry("/g/specifications/rake-1.0.gemspec.bak", "/g"));
}

TEST(EntryBuilders, DefaultsAndNotes) {
    // The Node package named npm cannot be removed and carries the Node.js note; any other is
    // removable, has no note and is measured at its own folder.
    const auto npm = node_package_entry("npm", "10.2.0", "/n/lib/node_modules/npm");
    EXPECT_FALSE(npm.removable);
    EXPECT_EQ(npm.note, "Comes with Node.js");
    const auto npx = node_package_entry("npm-check", std::nullopt, "/n/lib/node_modules/npm-check");
    EXPECT_TRUE(npx.removable);
    EXPECT_EQ(npx.note, std::nullopt);
    EXPECT_EQ(npx.size_paths, std::vector<std::string>{"/n/lib/node_modules/npm-check"});

    const std::vector<std::pair<ItemKind, std::string_view>> notes = {
        {ItemKind::Storage, kStorageNote},
        {ItemKind::Toolchain, kFoundOnDiskNote},
        {ItemKind::Runtime, kFoundOnDiskNote},
        {ItemKind::Package, kFoundOnDiskNote},
    };
    // Observed entries get id "observed:" plus their path, cannot be removed, have an unknown
    // install reason, and take the storage note for Storage and the found-on-disk note otherwise.
    for (const auto& [kind, note] : notes) {
        const auto entry = observed_entry("/x/y", "y", std::nullopt, kind);
        EXPECT_EQ(entry.note, note);
        EXPECT_EQ(entry.id, "observed:/x/y");
        EXPECT_FALSE(entry.removable);
        EXPECT_EQ(entry.requested_by, InstallReason::Unknown);
        EXPECT_EQ(entry.removal, PackageRemoval::Command);
    }
    // Names are lowercased and each . or _ becomes -, one for one, so a double underscore gives a
    // double dash.
    EXPECT_EQ(normalize_package_name("Zope.Interface"), "zope-interface");
    EXPECT_EQ(normalize_package_name("typing__extensions"), "typing--extensions");
}

TEST(ObservedChildEntries, GemNamesAndCancellation) {
    auto progress = ProgressHandle::silent();
    // Under a Gems location folder names split like gem full names and the entries become packages
    // whatever kind was passed; bundler, having no version, keeps none.
    const auto gems = observed_child_entries({"/g/nokogiri-1.16.0-arm64-darwin", "/g/bundler"},
                                             progress, LocationKind::Gems, ItemKind::Storage);
    ASSERT_TRUE(gems);
    ASSERT_EQ(gems->size(), 2u);
    EXPECT_EQ((*gems)[0].name, "nokogiri");
    EXPECT_EQ((*gems)[0].version, "1.16.0");
    EXPECT_EQ((*gems)[0].kind, ItemKind::Package);
    EXPECT_EQ((*gems)[1].name, "bundler");
    EXPECT_EQ((*gems)[1].version, std::nullopt);
    // Under other locations the kind passed is kept.
    const auto children = observed_child_entries({"/v/18.0.0"}, progress, LocationKind::Children,
                                                 ItemKind::Toolchain);
    ASSERT_TRUE(children);
    EXPECT_EQ((*children)[0].kind, ItemKind::Toolchain);

    // With the cancel flag already set, the call returns a Cancelled error instead of entries.
    progress.cancel_flag()->store(true);
    const auto cancelled =
        observed_child_entries({"/a", "/b"}, progress, LocationKind::Children, ItemKind::Package);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, CommandErrorKind::Cancelled);
    EXPECT_EQ(cancelled.error().message, "Cancelled");
}

TEST(CleanupEstimate, FromBrewOutput) {
    const std::vector<std::pair<std::string_view, std::optional<CleanupEstimate>>> cases = {
        {"Would remove: a\nWould remove: b\nWould remove: c\n", CleanupEstimate{0, 3}},
        {"nothing to do\n", std::nullopt},
        {"Would remove: a\n==> This operation would free approximately 1,234.5MB of disk space.\n",
         CleanupEstimate{1294467072, 1}},
        {"==> This operation would free approximately 12 GiB of disk space.\n", std::nullopt},
        {"==> This operation would free approximately 12 GiB of disk space.\n"
         "  ==> This operation would free approximately 2KB of disk space.\n",
         CleanupEstimate{2048, 0}},
        {" Would remove: indented\n", std::nullopt},
        {"==> This operation would free approximately 0.5B of disk space.", CleanupEstimate{1, 0}},
    };
    // Lines starting with "Would remove:" are counted, an indented one not; the size comes from an
    // approximately line it can read, in 1024-based units: 1,234.5MB is 1,234.5 × 1,048,576 =
    // 1,294,467,072 bytes, 2KB is 2,048 and 0.5B gives 1. A size in GiB or with a space before the
    // unit is not read, and text with neither kind of line gives nullopt.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_cleanup_estimate(text), expected) << text;
}

TEST(TotalUniqueBytes, PathsCountedOnce) {
    auto entry = [](std::optional<std::string> path, std::uint64_t bytes) {
        PackageEntry e;
        e.path = std::move(path);
        e.bytes = bytes;
        return e;
    };
    EXPECT_EQ(total_unique_bytes({}), 0u);
    // Entries with no path are all added: 5 + 7 = 12. Paths compare by whole components after a
    // trailing slash is trimmed, so /a/b/ is /a/b and /a/b/c lies inside it, but /a/bc does not:
    // the next case totals 10 + 3 = 13.
    EXPECT_EQ(total_unique_bytes({entry(std::nullopt, 5), entry(std::nullopt, 7)}), 12u);
    // The same folder twice (written differently) counts once; one inside another not at all.
    EXPECT_EQ(total_unique_bytes(
                  {entry("/a/b", 10), entry("/a/b/", 10), entry("/a/b/c", 4), entry("/a/bc", 3)}),
              13u);
    // Order does not matter for what lies inside.
    EXPECT_EQ(total_unique_bytes({entry("/a/b/c", 4), entry("/a/b", 10)}), 10u);
}

}  // namespace
}  // namespace vantorel::packages
