// The applications area's text and file rules: bundles read from Info.plists in both
// encodings, the identity functions, the Library locations and the related files of one
// application.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "apps/bundle.h"
#include "apps/identity.h"
#include "apps/library.h"
#include "apps/related.h"
#include "base/progress.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using apps::AppBundle;
using apps::LeftoverKind;
using apps::LibraryApp;
using apps::MatchStrength;
using apps::NameMatch;
using apps::NameRule;
using testing::IsolatedEnv;
using testing::TempDir;

// Picks libplist's XML or binary writer, so each bundle case runs once per encoding.
enum class Encoding { Xml, Binary };

/// One key of a fixture property list: a string, an integer or an array of strings.
struct PlistKey {
    std::string name;
    // The alternative held decides the node type written: a string node, an integer node, or an
    // array of string nodes.
    std::variant<std::string, std::int64_t, std::vector<std::string>> value;
};

/// A top-level dictionary of `keys` as libplist writes it in `encoding`.
std::string plist_bytes(const std::vector<PlistKey>& keys, Encoding encoding) {
    // Builds a libplist dictionary from the keys in order. A repeated name would replace the
    // earlier item.
    plist_t dict = plist_new_dict();
    for (const PlistKey& key : keys) {
        plist_t node = nullptr;
        if (const auto* text = std::get_if<std::string>(&key.value)) {
            node = plist_new_string(text->c_str());
        } else if (const auto* number = std::get_if<std::int64_t>(&key.value)) {
            // Integers are stored as unsigned nodes. The fixtures only pass small non-negative
            // values such as 3.
            node = plist_new_uint(static_cast<std::uint64_t>(*number));
        } else {
            node = plist_new_array();
            for (const std::string& each : std::get<std::vector<std::string>>(key.value))
                plist_array_append_item(node, plist_new_string(each.c_str()));
        }
        // The dictionary takes over each node, so the single plist_free below releases them all.
        plist_dict_set_item(dict, key.name.c_str(), node);
    }
    char* out = nullptr;
    std::uint32_t length = 0;
    if (encoding == Encoding::Xml) {
        plist_to_xml(dict, &out, &length);
    } else {
        plist_to_bin(dict, &out, &length);
    }
    // The serialized bytes are copied into a string before the libplist buffer is released.
    std::string bytes(out, length);
    std::free(out);
    plist_free(dict);
    return bytes;
}

// Writes the Info.plist under <bundle>/Contents in the chosen encoding.
void write_bundle(const TempDir& dir, const std::string& bundle, const std::vector<PlistKey>& keys,
                  Encoding encoding) {
    dir.write(bundle + "/Contents/Info.plist", plist_bytes(keys, encoding));
}

// ---------------------------------------------------------------------------------------
// Bundles

TEST(ReadAppBundle, BundlesInBothEncodings) {
    for (const Encoding encoding : {Encoding::Xml, Encoding::Binary}) {
        SCOPED_TRACE(encoding == Encoding::Xml ? "xml" : "binary");
        TempDir dir;
        // Uppercase ".APP" is still a bundle with stem "Tool". " 1.2 " is trimmed to "1.2", the
        // category type becomes "Developer Tools", and the unrelated key is ignored.
        write_bundle(dir, "Tool.APP",
                     {{"CFBundleIdentifier", "com.example.tool"},
                      {"CFBundleName", "Tool"},
                      {"CFBundleShortVersionString", " 1.2 "},
                      {"CFBundleVersion", "120"},
                      {"LSApplicationCategoryType", "public.app-category.developer-tools"},
                      {"CFBundleIconFile", "Tool.icns"},
                      {"CFBundleIconName", "AppIcon"},
                      {"CFBundleExecutable", "tool"},
                      {"Unrelated", "x"}},
                     encoding);
        // A blank display name is not used. The name comes out as "Pages", and the bundle name "
        // Pages " is trimmed.
        write_bundle(dir, "Pages.app",
                     {{"CFBundleDisplayName", "   "}, {"CFBundleName", " Pages "}}, encoding);
        // The integer short version and the array identifier have the wrong types and give no
        // value. The display name "Numbers Pro" becomes the name.
        write_bundle(dir, "Numbers.app",
                     {{"CFBundleShortVersionString", std::int64_t{3}},
                      {"CFBundleIdentifier", std::vector<std::string>{"com.example.x"}},
                      {"CFBundleDisplayName", "Numbers Pro"},
                      {"CFBundleName", "Numbers"}},
                     encoding);
        // Only the final ".app" is removed, giving stem "My.App.Beta". An empty Contents folder
        // still yields a plain record.
        dir.mkdir("My.App.Beta.app/Contents");
        // An unparsable Info.plist still yields a plain record, not a failure.
        dir.write("Garbage.app/Contents/Info.plist", "not a property list");
        // A receipt file sets has_store_receipt. In FolderReceipt the receipt is a directory, and
        // the flag stays false.
        dir.write("Receipt.app/Contents/_MASReceipt/receipt", "r");
        dir.mkdir("FolderReceipt.app/Contents/_MASReceipt/receipt");
        {
            // A property list whose top level is an array instead of a dictionary yields only the
            // plain record.
            plist_t array = plist_new_array();
            char* out = nullptr;
            std::uint32_t length = 0;
            plist_to_xml(array, &out, &length);
            dir.write("Array.app/Contents/Info.plist", std::string(out, length));
            std::free(out);
            plist_free(array);
        }

        struct Case {
            std::string bundle;
            AppBundle expected;
        };
        // The record expected when nothing is read: path, stem, and a name equal to the stem.
        auto plain = [&dir](const std::string& name, const std::string& stem) {
            AppBundle b;
            b.path = (dir / name).string();
            b.file_stem = stem;
            b.name = stem;
            return b;
        };
        AppBundle tool = plain("Tool.APP", "Tool");
        tool.bundle_name = "Tool";
        tool.bundle_id = "com.example.tool";
        tool.short_version = "1.2";
        tool.build_version = "120";
        tool.category = "Developer Tools";
        tool.icon_file = "Tool.icns";
        tool.icon_name = "AppIcon";
        tool.executable = "tool";
        AppBundle pages = plain("Pages.app", "Pages");
        pages.bundle_name = "Pages";
        AppBundle numbers = plain("Numbers.app", "Numbers");
        numbers.name = "Numbers Pro";
        numbers.bundle_name = "Numbers";
        AppBundle receipt = plain("Receipt.app", "Receipt");
        receipt.has_store_receipt = true;
        const std::vector<Case> cases{
            {"Tool.APP", tool},
            {"Pages.app", pages},
            {"Numbers.app", numbers},
            {"My.App.Beta.app", plain("My.App.Beta.app", "My.App.Beta")},
            {"Garbage.app", plain("Garbage.app", "Garbage")},
            {"Array.app", plain("Array.app", "Array")},
            {"Receipt.app", receipt},
            {"FolderReceipt.app", plain("FolderReceipt.app", "FolderReceipt")},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bundle);
            // Every case here must yield a record. Full equality also checks that unset fields
            // stay empty.
            const auto read = apps::read_app_bundle((dir / c.bundle).string());
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, c.expected);
        }
    }
}

// Non-.app names, a bare ".app", a regular file named like a bundle, a dangling link and a path
// that does not exist all give no record. A link to a real bundle gives one whose path and stem
// are the link's own.
TEST(ReadAppBundle, NamesAndTypesThatGiveNoRecord) {
    TempDir dir;
    dir.mkdir("Notes.txt");
    dir.write("Notes2.txt", "x");
    dir.mkdir(".app");
    dir.write("Broken.app", "a file");
    dir.mkdir("Real.app/Contents");
    fs::create_directory_symlink(dir / "Real.app", dir / "Link.app");
    fs::create_symlink(dir / "missing", dir / "Dangling.app");
    for (const char* name :
         {"Notes.txt", "Notes2.txt", ".app", "Broken.app", "Dangling.app", "Gone.app"}) {
        EXPECT_FALSE(apps::read_app_bundle((dir / name).string())) << name;
    }
    const auto link = apps::read_app_bundle((dir / "Link.app").string());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, (dir / "Link.app").string());
    EXPECT_EQ(link->file_stem, "Link");
}

// "/System" counts only as a whole path component, either at the top or under the system root, so
// "/SystemX" does not. A link outside the root that resolves into System counts, and
// read_app_bundle sets is_system for it.
TEST(IsSystemApp, UnderSystemByComponentsAndThroughLinks) {
    IsolatedEnv env;
    env.dir().mkdir("system/System/Applications/Safari.app/Contents");
    env.dir().mkdir("system/SystemX/Other.app");
    fs::create_directory_symlink(env.dir() / "system/System/Applications/Safari.app",
                                 env.dir() / "Shortcut.app");
    EXPECT_TRUE(apps::is_system_app("/System/Applications/Safari.app"));
    EXPECT_FALSE(apps::is_system_app("/SystemX/Safari.app"));
    EXPECT_TRUE(apps::is_system_app(env.system_root() + "/System/Applications/Safari.app"));
    EXPECT_FALSE(apps::is_system_app(env.system_root() + "/SystemX/Other.app"));
    EXPECT_TRUE(apps::is_system_app((env.dir() / "Shortcut.app").string()));
    const auto bundle = apps::read_app_bundle((env.dir() / "Shortcut.app").string());
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->is_system);
}

// Only the exact lowercase prefix "public.app-category." is accepted. The rest yields words split
// on hyphens, with empty pieces dropped and each word capitalized. graphics-design comes out as
// "Graphics & Design". "ßtraße" shows the first letter takes its full uppercase "SS". A remainder
// that is empty or only hyphens gives nothing.
TEST(AppCategoryName, TableAndWords) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"public.app-category.graphics-design", "Graphics & Design"},
        {"public.app-category.social-networking", "Social Networking"},
        {"public.app-category.photography", "Photography"},
        {"public.app-category.developer-tools", "Developer Tools"},
        {"public.app-category.action-games", "Action Games"},
        {"public.app-category.games", "Games"},
        {"public.app-category.-music-", "Music"},
        {"public.app-category.ßtraße", "SStraße"},
        {"public.app-category.", std::nullopt},
        {"public.app-category.---", std::nullopt},
        {"Public.app-category.games", std::nullopt},
        {"games", std::nullopt},
    };
    for (const auto& [type, expected] : cases)
        EXPECT_EQ(apps::app_category_name(type), expected) << type;
}

// ---------------------------------------------------------------------------------------
// Identity

LibraryApp app_of(std::string path, std::vector<std::string> names, std::optional<std::string> id) {
    // Fills a LibraryApp in field order: path, names, optional identifier.
    return {std::move(path), std::move(names), std::move(id)};
}

// Names are taken as stem, name, bundle name, with duplicates that differ only in ASCII letter
// case dropped. editor, Editor and EDITOR collapse to the stem "editor". "écrire" and "Écrire"
// both stay, because É is not ASCII.
TEST(LibraryAppEntry, NamesFoldOnlyAsciiLetters) {
    AppBundle editor;
    editor.path = "/Applications/editor.app";
    editor.file_stem = "editor";
    editor.name = "Editor";
    editor.bundle_name = "EDITOR";
    editor.bundle_id = "com.example.editor";
    EXPECT_EQ(apps::library_app_entry(editor),
              app_of("/Applications/editor.app", {"editor"}, "com.example.editor"));
    AppBundle ecrire;
    ecrire.path = "/Applications/écrire.app";
    ecrire.file_stem = "écrire";
    ecrire.name = "Écrire";
    ecrire.bundle_name = "Writer";
    EXPECT_EQ(apps::library_app_entry(ecrire),
              app_of("/Applications/écrire.app", {"écrire", "Écrire", "Writer"}, std::nullopt));
}

// IdOnly accepts the exact id in any case, or a prefix ending at '.', '_' or '-'. IdComponent also
// finds the id after dot-separated pieces, including a later occurrence after a failed one, but
// not glued to other letters. Only IdOrName compares names, ignoring case, spaces, hyphens and
// underscores but not dots. Expected id matches carry 18 and name matches 0. The two-letter name
// "Go" gets no match even when equal.
TEST(AppNameMatches, GradesByRule) {
    const LibraryApp editor =
        app_of("/A/Example Editor.app", {"Example Editor"}, "com.example.editor");
    const LibraryApp no_id = app_of("/A/Example Editor.app", {"Example Editor"}, std::nullopt);
    const LibraryApp go = app_of("/A/Go.app", {"Go"}, std::nullopt);
    const auto exact = NameMatch{MatchStrength::ByExactId, 18};
    const auto prefix = NameMatch{MatchStrength::ByIdPrefix, 18};
    const auto by_name = NameMatch{MatchStrength::ByName, 0};
    struct Case {
        const LibraryApp* app;
        std::string candidate;
        NameRule rule;
        std::optional<NameMatch> expected;
    };
    const std::vector<Case> cases{
        {&editor, "COM.EXAMPLE.EDITOR", NameRule::IdOrName, exact},
        {&editor, "COM.EXAMPLE.EDITOR", NameRule::IdOnly, exact},
        {&editor, "COM.EXAMPLE.EDITOR", NameRule::IdComponent, exact},
        {&editor, "com.example.editor.ShipIt", NameRule::IdOnly, prefix},
        {&editor, "com.example.editor_v2", NameRule::IdOnly, prefix},
        {&editor, "com.example.editor-data", NameRule::IdOnly, prefix},
        {&editor, "com.example.editors", NameRule::IdOnly, std::nullopt},
        {&editor, "widget.com.example.editor.shared", NameRule::IdComponent, prefix},
        {&editor, "widget.com.example.editor", NameRule::IdComponent, prefix},
        {&editor, "xcom.example.editor", NameRule::IdComponent, std::nullopt},
        {&editor, "a.com.example.editorial.com.example.editor", NameRule::IdComponent, prefix},
        {&editor, "widget.com.example.editor.shared", NameRule::IdOnly, std::nullopt},
        {&editor, "widget.com.example.editor.shared", NameRule::IdOrName, std::nullopt},
        {&editor, "Example Editor", NameRule::IdComponent, std::nullopt},
        {&editor, "Example Editor", NameRule::IdOnly, std::nullopt},
        {&editor, "Example Editor", NameRule::IdOrName, by_name},
        {&editor, "example-editor", NameRule::IdOrName, by_name},
        {&editor, "ExampleEditor", NameRule::IdOrName, by_name},
        {&editor, "Example.Editor", NameRule::IdOrName, std::nullopt},
        {&no_id, "Example_Editor", NameRule::IdOrName, by_name},
        {&no_id, "Example Editor", NameRule::IdOnly, std::nullopt},
        {&no_id, "Example Editor", NameRule::IdComponent, std::nullopt},
        {&go, "Go", NameRule::IdOrName, std::nullopt},
        {&go, "G-o", NameRule::IdOrName, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apps::app_name_matches(*c.app, c.candidate, c.rule), c.expected)
            << c.candidate << " rule " << static_cast<int>(c.rule);
    }
}

// A case-insensitive prefix that must end at the text's end or just before '.', '-' or '_'.
// "editorial" fails because a letter follows, and a text shorter than the prefix fails. Two empty
// strings match.
TEST(StartsWithIgnoreCase, WordBoundaries) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"com.example.editor.sync", "com.example.editor", true},
        {"com.example.editor-data", "com.example.editor", true},
        {"COM.Example.Editor_x", "com.example.editor", true},
        {"com.example.EDITOR", "com.example.editor", true},
        {"com.example.editorial", "com.example.editor", false},
        {"com.example", "com.example.editor", false},
        {"", "", true},
    };
    for (const auto& [text, prefix, expected] : cases)
        EXPECT_EQ(apps::starts_with_ignore_case(text, prefix), expected) << text;
}

// Removes white space of any kind (tab, U+3000, U+00A0), hyphens and underscores but keeps dots.
// Each character is lowercased on its own, so "İ" becomes "i" plus U+0307 and a final Σ becomes σ,
// not ς.
TEST(CompactNameKey, DropsSpacingAndLowersEveryCharacter) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Example Editor", "exampleeditor"},
        {"Example_Editor-Beta", "exampleeditorbeta"},
        {"com.Example.Editor", "com.example.editor"},
        {"Tab\tand\u3000ideographic\u00a0space", "tabandideographicspace"},
        {"ÉCRIRE 2", "écrire2"},
        // Each character alone: no final sigma here.
        {"ΟΔΟΣ", "οδοσ"},
        {"İ", "i\u0307"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(apps::compact_name_key(text), expected) << text;
}

// Splits on runs of Unicode white space (U+2003, newline) and drops empty pieces. Each word is
// lowercased as a whole, so a word-final Σ becomes ς ("ΟΔΟΣ" → "οδος"). Blank input gives no
// words.
TEST(LowercaseWords, WhiteSpaceRunsAndFinalSigma) {
    EXPECT_EQ(apps::lowercase_words("Example  Photo Editor"),
              (std::vector<std::string>{"example", "photo", "editor"}));
    EXPECT_EQ(apps::lowercase_words("\u2003ΟΔΟΣ ΣΑΣ\n"), (std::vector<std::string>{"οδος", "σας"}));
    EXPECT_EQ(apps::lowercase_words("  "), std::vector<std::string>{});
}

// Needs at least two non-empty dot pieces and no spaces. Later pieces may hold '-', '_', digits
// and capitals. The accepted first pieces here are com, io and dev, while example, x, Com and
// verylongname are refused.
TEST(LooksLikeBundleId, Shapes) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"com.example.Editor", true},  {"io.example", true},
        {"dev.tool-x.app_2", true},    {"example.Editor", false},
        {"Com.example.editor", false}, {"x.example.editor", false},
        {"com..example", false},       {"verylongname.example.editor", false},
        {"com.example editor", false}, {"com", false},
        {"com.example.", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(apps::looks_like_bundle_id(text), expected) << text;
}

// Splits on every dot, keeping empty pieces including a trailing one. Each piece is turned into a
// compact name key ("Example-Editor" → "exampleeditor").
TEST(DotPartKeys, OneKeyPerPiece) {
    EXPECT_EQ(apps::dot_part_keys("com.Example-Editor.sync"),
              (std::vector<std::string>{"com", "exampleeditor", "sync"}));
    EXPECT_EQ(apps::dot_part_keys("a..b."), (std::vector<std::string>{"a", "", "b", ""}));
}

// ---------------------------------------------------------------------------------------
// Library locations

TEST(LibraryLocations, Tables) {
    // The tables have fixed sizes, and no user folder may appear twice (sorting then
    // adjacent_find). Caches, saved state and logs are deleted outright. Preferences, containers,
    // cookies, helper tools and support files go to Trash.
    EXPECT_EQ(apps::kUserLibraryLocations.size(), 13u);
    EXPECT_EQ(apps::kSystemLibraryLocations.size(), 6u);
    EXPECT_EQ(apps::kAppleFolderNames.size(), 38u);
    std::vector<std::string_view> folders;
    for (const auto& row : apps::kUserLibraryLocations) folders.push_back(row.folder);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(std::adjacent_find(folders.begin(), folders.end()), folders.end());
    const std::vector<std::pair<LeftoverKind, RemovalMethod>> methods{
        {LeftoverKind::Caches, RemovalMethod::Delete},
        {LeftoverKind::SavedState, RemovalMethod::Delete},
        {LeftoverKind::Logs, RemovalMethod::Delete},
        {LeftoverKind::Preferences, RemovalMethod::Trash},
        {LeftoverKind::Container, RemovalMethod::Trash},
        {LeftoverKind::Cookies, RemovalMethod::Trash},
        {LeftoverKind::HelperTool, RemovalMethod::Trash},
        {LeftoverKind::SupportFiles, RemovalMethod::Trash},
    };
    for (const auto& [kind, method] : methods)
        EXPECT_EQ(apps::removal_method_for_kind(kind), method) << apps::leftover_kind_text(kind);
    EXPECT_EQ(apps::leftover_kind_text(LeftoverKind::AppScripts), "app-scripts");
}

// Application Support drops dot-names and the linked folder but keeps plain files. Preferences
// drops the lockfile and a folder named x.plist. ByHost drops a trailing UUID or hex host part but
// keeps ".beta". Containers drops a UUID-named folder. Group Containers strips "A1B2C3D4E5.group."
// or "group." but keeps other shapes. Saved state drops ".savedState" and ".DS_Store".
// ".binarycookies" and ".plist" suffixes are removed. Application Scripts strips the team prefix.
TEST(LibrarySupportEntries, EveryRowsNamingRules) {
    TempDir dir;
    const std::string user = (dir / "home/Library").string();
    const std::string system = (dir / "Library").string();
    // user Library, in table order of rows
    dir.mkdir("home/Library/Application Support/Example Editor");
    dir.write("home/Library/Application Support/notes.txt", "x");
    dir.mkdir("home/Library/Application Support/.hidden");
    fs::create_directory_symlink(dir / "home", dir / "home/Library/Application Support/Linked");
    dir.write("home/Library/Preferences/com.example.Editor.plist", "p");
    dir.write("home/Library/Preferences/com.example.Editor.plist.lockfile", "p");
    dir.mkdir("home/Library/Preferences/x.plist");
    dir.write(
        "home/Library/Preferences/ByHost/"
        "com.example.Editor.6F9619FF-8B86-D011-B42D-00CF4FC964FF.plist",
        "p");
    dir.write("home/Library/Preferences/ByHost/com.example.Other.0A1B2C3D4E5F.plist", "p");
    dir.write("home/Library/Preferences/ByHost/com.example.Editor.beta.plist", "p");
    dir.mkdir("home/Library/Containers/6F9619FF-8B86-D011-B42D-00CF4FC964FF");
    dir.mkdir("home/Library/Containers/com.example.Editor");
    dir.mkdir("home/Library/Group Containers/A1B2C3D4E5.group.com.example.shared");
    dir.mkdir("home/Library/Group Containers/group.com.example");
    dir.mkdir("home/Library/Group Containers/a1b2c3d4e5.com.example");
    dir.mkdir("home/Library/Group Containers/group");
    dir.mkdir("home/Library/Saved Application State/com.example.Editor.savedState");
    dir.mkdir("home/Library/Saved Application State/.DS_Store");
    dir.write("home/Library/HTTPStorages/com.example.Editor.binarycookies", "c");
    dir.mkdir("home/Library/HTTPStorages/com.example.Other");
    dir.write("home/Library/Cookies/com.example.Editor.binarycookies", "c");
    dir.write("home/Library/LaunchAgents/com.example.Editor.agent.plist", "p");
    dir.mkdir("home/Library/Application Scripts/A1B2C3D4E5.com.example.Editor");
    dir.write("Library/LaunchDaemons/com.example.Editor.helper.plist", "p");
    dir.write("Library/PrivilegedHelperTools/com.example.Editor.helper", "h");

    struct Seen {
        std::string relative;
        std::string candidate;
        LeftoverKind kind;
        bool system;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // Each entry's file_name must be the last component of its path.
    for (const apps::LibraryEntry& entry : apps::library_support_entries(user, system)) {
        seen.push_back({fs::relative(entry.path, dir.path()).string(), entry.candidate, entry.kind,
                        entry.in_system_library});
        EXPECT_EQ(entry.file_name, fs::path(entry.path).filename().string());
    }
    // Within one folder the order is the directory's own: compare as sorted sets per row.
    std::sort(seen.begin(), seen.end(),
              [](const Seen& a, const Seen& b) { return a.relative < b.relative; });
    std::vector<Seen> expected{
        {"Library/LaunchDaemons/com.example.Editor.helper.plist", "com.example.Editor.helper",
         LeftoverKind::LaunchDaemon, true},
        {"Library/PrivilegedHelperTools/com.example.Editor.helper", "com.example.Editor.helper",
         LeftoverKind::HelperTool, true},
        {"home/Library/Application Scripts/A1B2C3D4E5.com.example.Editor", "com.example.Editor",
         LeftoverKind::AppScripts, false},
        {"home/Library/Application Support/Example Editor", "Example Editor",
         LeftoverKind::SupportFiles, false},
        {"home/Library/Application Support/notes.txt", "notes.txt", LeftoverKind::SupportFiles,
         false},
        {"home/Library/Containers/com.example.Editor", "com.example.Editor",
         LeftoverKind::Container, false},
        {"home/Library/Cookies/com.example.Editor.binarycookies", "com.example.Editor",
         LeftoverKind::Cookies, false},
        {"home/Library/Group Containers/A1B2C3D4E5.group.com.example.shared", "com.example.shared",
         LeftoverKind::GroupContainer, false},
        {"home/Library/Group Containers/a1b2c3d4e5.com.example", "a1b2c3d4e5.com.example",
         LeftoverKind::GroupContainer, false},
        {"home/Library/Group Containers/group", "group", LeftoverKind::GroupContainer, false},
        {"home/Library/Group Containers/group.com.example", "com.example",
         LeftoverKind::GroupContainer, false},
        {"home/Library/HTTPStorages/com.example.Editor.binarycookies", "com.example.Editor",
         LeftoverKind::WebData, false},
        {"home/Library/HTTPStorages/com.example.Other", "com.example.Other", LeftoverKind::WebData,
         false},
        {"home/Library/LaunchAgents/com.example.Editor.agent.plist", "com.example.Editor.agent",
         LeftoverKind::LaunchAgent, false},
        {"home/Library/Preferences/ByHost/"
         "com.example.Editor.6F9619FF-8B86-D011-B42D-00CF4FC964FF.plist",
         "com.example.Editor", LeftoverKind::Preferences, false},
        {"home/Library/Preferences/ByHost/com.example.Editor.beta.plist", "com.example.Editor.beta",
         LeftoverKind::Preferences, false},
        {"home/Library/Preferences/ByHost/com.example.Other.0A1B2C3D4E5F.plist",
         "com.example.Other", LeftoverKind::Preferences, false},
        {"home/Library/Preferences/com.example.Editor.plist", "com.example.Editor",
         LeftoverKind::Preferences, false},
        {"home/Library/Saved Application State/com.example.Editor.savedState", "com.example.Editor",
         LeftoverKind::SavedState, false},
    };
    EXPECT_EQ(seen, expected);
}

// There are 19 labels: 13 user rows then 6 system rows, so index 12 is the last user one. A
// Library under home is written with "~". "/home/ux" is not inside "/home/u", so the home check
// goes by whole components.
TEST(CheckedFolderLabels, HomeShortenedSystemWhole) {
    const auto labels = apps::checked_folder_labels("/home/u/Library", "/Library", "/home/u");
    ASSERT_EQ(labels.size(), 19u);
    EXPECT_EQ(labels.front(), "~/Library/Application Support");
    EXPECT_EQ(labels[12], "~/Library/Application Scripts");
    EXPECT_EQ(labels[13], "/Library/Application Support");
    EXPECT_EQ(labels.back(), "/Library/PrivilegedHelperTools");
    EXPECT_EQ(apps::checked_folder_labels("/home/ux/Library", "/Library", "/home/u").front(),
              "/home/ux/Library/Application Support");
}

// "com.apple" must end at a dot boundary, in any case, so "com.applesauce" fails. It is also
// accepted after "group." or a team prefix like "A1B2C3D4E5.". "is.workflow" is accepted too. Some
// whole folder names match ignoring case, but not a name that merely contains one ("Music
// Studio").
TEST(IsAppleOwnedName, Table) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"com.apple", true},
        {"COM.APPLE.Safari", true},
        {"com.apple.", true},
        {"com.applesauce", false},
        {"group.com.apple.notes", true},
        {"A1B2C3D4E5.com.apple.notes", true},
        {"is.workflow.my.shortcuts", true},
        {"is.workflow", true},
        {"is.workflo", false},
        {"App Store", true},
        {"music", true},
        {"CRASHREPORTER", true},
        {"Music Studio", false},
        {"com.example.apple", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(apps::is_apple_owned_name(text), expected) << text;
}

// Five hyphen-separated hex groups in either case. No braces, no missing hyphens, no extra group
// and no non-hex digit are accepted.
TEST(IsUuid, Shapes) {
    EXPECT_TRUE(apps::is_uuid("6F9619FF-8B86-D011-B42D-00CF4FC964FF"));
    EXPECT_TRUE(apps::is_uuid("6f9619ff-8b86-d011-b42d-00cf4fc964ff"));
    EXPECT_FALSE(apps::is_uuid("6F9619FF8B86D011B42D00CF4FC964FF"));
    EXPECT_FALSE(apps::is_uuid("{6F9619FF-8B86-D011-B42D-00CF4FC964FF}"));
    EXPECT_FALSE(apps::is_uuid("6F9619FF-8B86-D011-B42D-00CF4FC964FF-0"));
    EXPECT_FALSE(apps::is_uuid("6F9619FG-8B86-D011-B42D-00CF4FC964FF"));
}

// Launch jobs: the program's path is looked for under the system layer.
struct LaunchFixture {
    IsolatedEnv env;
    LaunchFixture() {
        // Opens the temporary directory to other users, so the unprivileged child run can reach
        // the fixture.
        fs::permissions(env.dir().path(), fs::perms(0755));
        env.dir().write("system/opt/tool/present", "#!/bin/sh\n");
        env.dir().write("system/sealed/inside/tool", "#!/bin/sh\n");
        // Mode 0700 keeps any other user from looking inside "sealed".
        fs::permissions(env.dir() / "system/sealed", fs::perms(0700));
        agent("present", {{"Program", "/opt/tool/present"}});
        agent("gone", {{"ProgramArguments", std::vector<std::string>{"/opt/tool/gone", "--run"}}});
        agent("volume", {{"ProgramArguments", std::vector<std::string>{"/Volumes/External/tool"}}});
        agent("sealed", {{"Program", "/sealed/inside/tool"}});
        agent("relative", {{"Program", "tool"}});
        agent("through-file", {{"Program", "/opt/tool/present/inner"}});
    }
    void agent(const std::string& name, const std::vector<PlistKey>& keys) const {
        env.dir().write("launch/" + name + ".plist", plist_bytes(keys, Encoding::Xml));
    }
    // The plist path is launch/<name>.plist, and the name fills both text fields, with IdOnly and
    // the given kind.
    [[nodiscard]] apps::LibraryEntry entry(const std::string& name, LeftoverKind kind) const {
        return {(env.dir() / ("launch/" + name + ".plist")).string(),
                name,
                name,
                false,
                NameRule::IdOnly,
                kind};
    }
};

// Returns the program path only when it is absent under the system layer, for LaunchAgent and
// LaunchDaemon kinds. ProgramArguments is read by its first element. /Volumes and relative paths
// are never reported. A path running through a regular file counts as gone. An unreadable plist
// gives nothing.
TEST(MissingLaunchProgram, OnlyProgramsThatAreGone) {
    LaunchFixture f;
    const std::vector<std::tuple<std::string, LeftoverKind, std::optional<std::string>>> cases{
        {"present", LeftoverKind::LaunchAgent, std::nullopt},
        {"gone", LeftoverKind::LaunchAgent, "/opt/tool/gone"},
        {"gone", LeftoverKind::LaunchDaemon, "/opt/tool/gone"},
        {"gone", LeftoverKind::Preferences, std::nullopt},
        {"volume", LeftoverKind::LaunchAgent, std::nullopt},
        {"relative", LeftoverKind::LaunchAgent, std::nullopt},
        {"through-file", LeftoverKind::LaunchAgent, "/opt/tool/present/inner"},
        {"unreadable", LeftoverKind::LaunchAgent, std::nullopt},
    };
    for (const auto& [name, kind, expected] : cases)
        EXPECT_EQ(apps::missing_launch_program(f.entry(name, kind)), expected) << name;
}

// Run as nobody, the sealed program cannot be looked up because its folder cannot be entered, so
// it is not reported. The "gone" program is still reported.
TEST(MissingLaunchProgramAsUser, FolderItCannotEnterIsNoProof) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    // FIXTURE is set by the root-run test below and points at its fixture directory.
    const std::string root = std::getenv("FIXTURE");
    const apps::LibraryEntry sealed{
        root + "/launch/sealed.plist", "sealed", "sealed", false, NameRule::IdOnly,
        LeftoverKind::LaunchAgent};
    const apps::LibraryEntry gone{
        root + "/launch/gone.plist", "gone", "gone", false, NameRule::IdOnly,
        LeftoverKind::LaunchAgent};
    EXPECT_EQ(apps::missing_launch_program(sealed), std::nullopt);
    EXPECT_EQ(apps::missing_launch_program(gone), "/opt/tool/gone");
}

// Runs the binary again as nobody, limited to the AsUser test, with FIXTURE and the system root
// pointing at this fixture. A skip in the child is passed on, and the test passes when the child
// exits 0.
TEST(MissingLaunchProgram, UnprivilegedUserAndASealedFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    LaunchFixture f;
    const auto run = testing::rerun_self(
        testing::as_nobody(), "MissingLaunchProgramAsUser.*",
        {{"FIXTURE", f.env.dir().str()}, {"VANTOREL_SYSTEM_ROOT", f.env.system_root()}});
    if (run.skipped()) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

// ---------------------------------------------------------------------------------------
// Related files

using testing::du_bytes;

LibraryApp installed(const std::string& path, const std::string& id,
                     std::vector<std::string> names = {}) {
    // With no names given, the bundle's stem (file name without ".app") becomes its one name.
    if (names.empty()) names.push_back(fs::path(path).stem().string());
    return app_of(path, std::move(names), id);
}

apps::LibraryEntry entry_of(const std::string& candidate, NameRule rule) {
    // A Caches entry at /x/<candidate>, with the candidate filling both text fields.
    return {"/x/" + candidate, candidate, candidate, false, rule, LeftoverKind::Caches};
}

// Editor loses "com.example.Editor.Agent" to the agent's exact id but keeps the other prefix, its
// exact IdOnly id and its name. Two copies at different paths leave either one nothing.
// "CrashReporter" and "com.apple.Example" are never matched by name.
TEST(EntriesOwnedByApp, StrongerClaimsOfOtherApps) {
    const LibraryApp editor = installed("/Applications/Example Editor.app", "com.example.Editor");
    const LibraryApp agent = installed("/Applications/Agent.app", "com.example.Editor.Agent");
    const LibraryApp copy =
        installed("/Users/u/Applications/Example Editor.app", "com.example.Editor");
    const LibraryApp other = installed("/Applications/Other.app", "org.other", {"Other"});
    const LibraryApp crash = installed("/Applications/CrashReporter.app", "com.example.crash");
    const std::vector<apps::LibraryEntry> entries{
        entry_of("com.example.Editor.Agent", NameRule::IdOrName),
        entry_of("com.example.Editor.Other", NameRule::IdOrName),
        entry_of("com.example.editor", NameRule::IdOnly),
        entry_of("Example Editor", NameRule::IdOrName),
        entry_of("CrashReporter", NameRule::IdOrName),
        entry_of("com.apple.Example", NameRule::IdOrName),
        entry_of("Other", NameRule::IdOrName),
    };
    auto owned = [&](const LibraryApp& app, const std::vector<LibraryApp>& all) {
        std::vector<std::string> names;
        for (const auto& e : apps::entries_owned_by_app(entries, app, all))
            names.push_back(e.candidate);
        return names;
    };
    // The folder's trailing slash makes the application itself no "other" one.
    LibraryApp self_with_slash = editor;
    self_with_slash.path += "/";
    // Owned entries come back in the order of `entries`.
    EXPECT_EQ(owned(editor, {self_with_slash, agent, other}),
              (std::vector<std::string>{"com.example.Editor.Other", "com.example.editor",
                                        "Example Editor"}));
    EXPECT_EQ(owned(agent, {editor, agent, other}),
              (std::vector<std::string>{"com.example.Editor.Agent"}));
    // Two copies of one application claim everything equally.
    EXPECT_TRUE(owned(editor, {editor, copy}).empty());
    // A name match loses to any match of another application.
    const LibraryApp named =
        installed("/Applications/Example Editor.app", "com.named", {"Example Editor"});
    // Its name "example_editor" matches "Example Editor" by name, so the entry is claimed by two
    // apps.
    const LibraryApp prefixed = installed("/Applications/example_editor.app", "org.other.editor");
    EXPECT_EQ(owned(named, {named}), (std::vector<std::string>{"Example Editor"}));
    EXPECT_EQ(owned(named, {named, prefixed}), std::vector<std::string>{});
    // System-owned names never match by name.
    const LibraryApp apple_named =
        installed("/Applications/Example.app", "com.x", {"com.apple.Example"});
    EXPECT_TRUE(owned(crash, {crash}).empty());
    EXPECT_TRUE(owned(apple_named, {apple_named}).empty());
}

TEST(RelatedFilesJob, OwnFilesMeasuredAndSorted) {
    IsolatedEnv env;
    const TempDir& d = env.dir();
    write_bundle(d, "system/Applications/Example Editor.app",
                 {{"CFBundleIdentifier", "com.example.Editor"}}, Encoding::Binary);
    write_bundle(d, "home/Applications/Agent.app",
                 {{"CFBundleIdentifier", "com.example.Editor.Agent"}}, Encoding::Xml);
    // 64 KiB makes this cache clearly the largest, so it must come first. The other items' order
    // is checked only by the sort rule below.
    d.write("home/Library/Caches/com.example.Editor/big", std::string(64 * 1024, 'x'));
    d.write("home/Library/Caches/com.example.Editor.Agent/a", "a");
    // An unrelated name that none of the installed apps may claim.
    d.write("home/Library/Caches/x", "same");
    d.mkdir("home/Library/Application Support/Example Editor");
    d.write("home/Library/Preferences/com.example.Editor.plist", "p");
    d.write("home/Library/Cookies/com.example.Editor.binarycookies", "c");
    d.write("system/Library/LaunchDaemons/com.example.Editor.plist", "p");
    d.write("system/Library/Caches/com.example.Editor", "same");

    const std::string app = env.system_root() + "/Applications/Example Editor.app";
    const auto result = apps::related_files_job(app, ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->app_path, app);
    std::vector<std::string> paths;
    std::uint64_t total = 0;
    for (const apps::RelatedFile& item : result->items) {
        paths.push_back(item.path);
        total += item.bytes;
        EXPECT_EQ(item.bytes, du_bytes(item.path)) << item.path;
        // Admin rights are needed exactly for items in the system layer's Library.
        EXPECT_EQ(item.needs_admin, item.path.starts_with(env.system_root() + "/Library/"));
        EXPECT_TRUE(item.modified_at.has_value());
    }
    EXPECT_EQ(result->total_bytes, total);
    // Largest first; the cookies file is refused by the guard and left out; the agent's cache
    // belongs to the agent.
    ASSERT_EQ(paths.size(), 5u);
    EXPECT_EQ(paths[0], env.home() + "/Library/Caches/com.example.Editor");
    const std::vector<std::string> rest(paths.begin() + 1, paths.end());
    for (const std::string& expected :
         {env.home() + "/Library/Application Support/Example Editor",
          env.home() + "/Library/Preferences/com.example.Editor.plist",
          env.system_root() + "/Library/LaunchDaemons/com.example.Editor.plist",
          env.system_root() + "/Library/Caches/com.example.Editor"}) {
        EXPECT_NE(std::find(rest.begin(), rest.end(), expected), rest.end()) << expected;
    }
    // Sizes run largest first, and equal sizes are ordered by ascending path.
    for (std::size_t i = 1; i < result->items.size(); ++i) {
        const auto& a = result->items[i - 1];
        const auto& b = result->items[i];
        EXPECT_TRUE(a.bytes > b.bytes || (a.bytes == b.bytes && a.path < b.path))
            << a.path << " " << b.path;
    }
    // The system cache is a single file. It must be deleted, not trashed, need admin, keep kind
    // Caches and take its file name as name.
    const auto cache =
        std::find_if(result->items.begin(), result->items.end(), [&](const auto& item) {
            return item.path == env.system_root() + "/Library/Caches/com.example.Editor";
        });
    ASSERT_NE(cache, result->items.end());
    EXPECT_EQ(cache->removal, RemovalMethod::Delete);
    EXPECT_TRUE(cache->needs_admin);
    EXPECT_EQ(cache->kind, LeftoverKind::Caches);
    EXPECT_EQ(cache->name, "com.example.Editor");

    // A bundle that does not exist and the home folder, which is not a bundle, are both refused as
    // NotFound with this exact message.
    for (const std::string& bad : {env.system_root() + "/Applications/Missing.app", env.home()}) {
        const auto refused = apps::related_files_job(bad, ProgressHandle::silent());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, CommandErrorKind::NotFound);
        EXPECT_EQ(refused.error().message, bad + " is not an app Vantorel can read");
    }
    // An app with no Library files gives an empty result and zero bytes, not an error.
    write_bundle(d, "home/Applications/Lonely.app", {{"CFBundleIdentifier", "org.lonely"}},
                 Encoding::Xml);
    const auto lonely =
        apps::related_files_job(env.home() + "/Applications/Lonely.app", ProgressHandle::silent());
    ASSERT_TRUE(lonely);
    EXPECT_TRUE(lonely->items.empty());
    EXPECT_EQ(lonely->total_bytes, 0u);

    // A flag set before the call makes the job return the cancelled error instead of a result.
    const auto flag = new_cancel_flag();
    flag->store(true);
    const auto cancelled = apps::related_files_job(
        app, ProgressHandle(flag, std::make_shared<testing::RecordingSink>()));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), CommandError::cancelled());
}

}  // namespace
}  // namespace vantorel
