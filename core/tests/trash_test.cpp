#include "platform/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using vantorel::testing::read_file;
using vantorel::testing::ScopedEnv;
using vantorel::testing::TempDir;

// Names at the length limit, in characters of two, three and four bytes: the Trash keeps
// whole characters and leaves room for ".trashinfo" and a running number.
TEST(MoveToTrash, LongNamesAreCutOnACharacterBoundary) {
    TempDir dir;
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    dir.mkdir("home");
    constexpr std::string_view kInfo = ".trashinfo";
    for (const std::string_view character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        std::string name;
        while (name.size() + character.size() <= NAME_MAX) name += character;
        std::vector<std::string> entries;
        for (const char* folder : {"one", "two"}) {
            const auto item = dir.write(std::string(folder) + "/" + name, folder);
            auto moved = move_to_trash(item.string());
            ASSERT_TRUE(moved) << moved.error();
            entries.push_back(fs::path(*moved).filename().string());
        }
        ASSERT_NE(entries[0], entries[1]);
        for (const auto& entry : entries) {
            EXPECT_TRUE(is_valid_utf8(entry)) << lossy_utf8(entry);
            EXPECT_LE(entry.size() + kInfo.size(), std::size_t{NAME_MAX});
            const auto cut = entry.substr(0, entry.find_last_not_of(".0123456789") + 1);
            EXPECT_TRUE(name.starts_with(cut)) << lossy_utf8(entry);
            EXPECT_TRUE(read_file(dir / "data/Trash/info" / (entry + std::string(kInfo)))
                            .starts_with("[Trash Info]\nPath="));
        }
        EXPECT_EQ(read_file(dir / "data/Trash/files" / entries[1]), "two");
    }
}

// Tidying after the Trash was emptied: the size cache loses the lines of entries that are gone,
// and a pipe where the cache or its temporary copy stands never holds the tidying.
TEST(TidyTrash, SizeCacheLinesOfGoneEntriesWithoutWaitingOnPipes) {
    TempDir dir;
    const fs::path trash = dir.mkdir("Trash");
    dir.write("Trash/files/kept.txt", "x");
    dir.write("Trash/info/kept.txt.trashinfo", "[Trash Info]\n");
    dir.write("Trash/info/gone.txt.trashinfo", "[Trash Info]\n");
    const fs::path cache = trash / "directorysizes";
    const fs::path temp = trash / "directorysizes.tmp";

    // The cache itself a pipe: left as it is.
    ASSERT_EQ(::mkfifo(cache.c_str(), 0644), 0);
    EXPECT_FALSE(testing::stuck_on_pipes({cache}, [&] { tidy_trash(trash.string()); }));
    EXPECT_TRUE(fs::is_fifo(cache));
    EXPECT_FALSE(fs::exists(trash / "info/gone.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(trash / "info/kept.txt.trashinfo"));

    // A real cache, with a pipe at its temporary name.
    fs::remove(cache);
    dir.write("Trash/directorysizes", "4096 1700000000 kept%20dir\n8192 1700000001 gone\n");
    dir.mkdir("Trash/files/kept dir");
    ASSERT_EQ(::mkfifo(temp.c_str(), 0644), 0);
    EXPECT_FALSE(testing::stuck_on_pipes({temp}, [&] { tidy_trash(trash.string()); }));
    EXPECT_EQ(read_file(cache), "4096 1700000000 kept%20dir\n");
    EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
}  // namespace vantorel::platform

namespace vantorel::platform {
namespace {

TEST(TrashedItem, WhereAPathLiesInATrash) {
    const std::optional<std::string> home_trash = "/data/xdg/Trash";
    struct Case {
        const char* path;
        std::optional<TrashedItem> expected;
    };
    const std::vector<Case> cases{
        {"/data/xdg/Trash/files/a", TrashedItem{"/data/xdg/Trash", "a", true}},
        {"/data/xdg/Trash/files/a/b/c", TrashedItem{"/data/xdg/Trash", "a", false}},
        {"/mnt/usb/.Trash-1000/files/x", TrashedItem{"/mnt/usb/.Trash-1000", "x", true}},
        {"/mnt/usb/.Trash/0/files/x/y", TrashedItem{"/mnt/usb/.Trash/0", "x", false}},
        // A Trash kept inside a trashed folder is part of that entry.
        {"/data/xdg/Trash/files/usb/.Trash-1000/files/x",
         TrashedItem{"/data/xdg/Trash", "usb", false}},
        // The Trash's own folders, and places that only look like one.
        {"/data/xdg/Trash/files", std::nullopt},
        {"/data/xdg/Trash/info/a.trashinfo", std::nullopt},
        {"/data/xdg/Trash", std::nullopt},
        {"/home/me/.local/share/Trash/files/a", std::nullopt},
        {"/mnt/usb/.Trash/files/x", std::nullopt},
        {"/mnt/usb/.Trash-x/files/x", std::nullopt},
        {"/mnt/usb/files/x", std::nullopt},
        {"relative/.Trash-1000/files/x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = trashed_item(c.path, home_trash);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.path;
        if (!found) continue;
        EXPECT_EQ(found->trash, c.expected->trash) << c.path;
        EXPECT_EQ(found->entry_name, c.expected->entry_name) << c.path;
        EXPECT_EQ(found->is_entry, c.expected->is_entry) << c.path;
    }
    EXPECT_FALSE(trashed_item("/data/xdg/Trash/files/a", std::nullopt));
}

}  // namespace
}  // namespace vantorel::platform
