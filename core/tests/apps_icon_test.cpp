// Application icons: the request's path rules, the cache's key, place and writing, the data
// URL, and the drawing from the bundle's own ICNS file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/bundle.h"
#include "apps/icon.h"
#include "support/files.h"
#include "support/icns.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::TempDir;

constexpr std::uint32_t kRed = 0xff0000ff;
constexpr std::uint32_t kGreen = 0x00ff00ff;
constexpr std::uint32_t kBlue = 0x0000ffff;

// ASSERT_EQ inside a void helper returns only from the helper, so a failed utime is reported but
// the calling test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const struct utimbuf times { static_cast<time_t>(seconds), static_cast<time_t>(seconds) };
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// Invalid covers empty, relative, root, "..", a bare ".app" and names not ending in .app; the
// match is case-insensitive, as Foo.APP passes. NotFound covers a missing bundle and a plain file;
// a link to a folder is accepted.
TEST(CheckIconPath, KindsAndMessages) {
    TempDir dir;
    dir.mkdir("Foo.APP");
    dir.mkdir("Tool.app");
    dir.write("File.app", "not a folder");
    fs::create_directory_symlink(dir / "Tool.app", dir / "Link.app");
    struct Case {
        std::string path;
        std::optional<CommandErrorKind> kind;
    };
    const std::vector<Case> cases{
        {"", CommandErrorKind::Invalid},
        {"relative/Foo.app", CommandErrorKind::Invalid},
        {"/Applications/Foo.txt", CommandErrorKind::Invalid},
        {"/Applications/..", CommandErrorKind::Invalid},
        {"/Applications/.app", CommandErrorKind::Invalid},
        {"/", CommandErrorKind::Invalid},
        {dir.str() + "/Foo.APP", std::nullopt},
        {dir.str() + "/Link.app", std::nullopt},
        {dir.str() + "/Gone.app", CommandErrorKind::NotFound},
        {dir.str() + "/File.app", CommandErrorKind::NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto checked = apps::check_icon_path(c.path);
        if (!c.kind) {
            EXPECT_TRUE(checked.has_value()) << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind, *c.kind);
        // Each error message is the requested path followed by a fixed phrase chosen by the kind.
        EXPECT_EQ(checked.error().message,
                  c.path + (*c.kind == CommandErrorKind::Invalid ? " is not an app"
                                                                 : " no longer exists"));
    }
}

// The cache key is the bundle path and a time joined by a colon. The file name is the key's FNV-1a
// 64 hash as 16 hex digits plus ".png", 20 characters, e.g. "a" gives af63dc4c8601ec8c.png.
TEST(IconCache, KeyHashAndFileName) {
    // Published FNV-1a 64 test vectors.
    EXPECT_EQ(apps::fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(apps::fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(apps::fnv1a_64("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(apps::icon_cache_key("/Applications/Tool.app", -5), "/Applications/Tool.app:-5");
    EXPECT_EQ(apps::icon_cache_file_name("a"), "af63dc4c8601ec8c.png");
    // Zero-padded to 16 digits whatever the hash.
    for (const std::string key : {"", "x", "/A.app:0", "/B.app:1700000000"})
        EXPECT_EQ(apps::icon_cache_file_name(key).size(), 20U) << key;
}

// The icon folder lies under XDG_CACHE_HOME. The key time is Info.plist's modification time when
// that file exists and the bundle folder's otherwise, so editing the property list yields a new
// cache file.
TEST(IconCache, PathFollowsInfoPlistThenFolder) {
    IsolatedEnv env;
    const std::string folder = env.dir().str() + "/xdg/cache/com.vantorel.mac/icons";
    env.set("XDG_CACHE_HOME", env.dir().str() + "/xdg/cache");
    EXPECT_EQ(apps::icon_cache_folder(env.home()), folder);

    TempDir dir;
    const std::string tool = dir.str() + "/Tool.app";
    dir.write("Tool.app/Contents/Info.plist", "<plist/>");
    set_mtime(tool + "/Contents/Info.plist", 1'700'000'000);
    const auto first = apps::icon_cache_path(env.home(), tool);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first,
              folder + "/" + apps::icon_cache_file_name(apps::icon_cache_key(tool, 1'700'000'000)));
    // Touching the property list gives another file; the bundle folder's time does not count.
    set_mtime(tool, 5);
    EXPECT_EQ(apps::icon_cache_path(env.home(), tool), first);
    set_mtime(tool + "/Contents/Info.plist", 1'700'000'100);
    const auto touched = apps::icon_cache_path(env.home(), tool);
    ASSERT_TRUE(touched);
    EXPECT_NE(*touched, *first);

    // Without a property list the folder's own time is the key.
    const std::string bare = dir.str() + "/Bare.app";
    dir.mkdir("Bare.app");
    set_mtime(bare, 1'234);
    EXPECT_EQ(apps::icon_cache_path(env.home(), bare),
              folder + "/" + apps::icon_cache_file_name(apps::icon_cache_key(bare, 1'234)));
    // A bundle that is gone has no time to key on, so no path is given.
    EXPECT_EQ(apps::icon_cache_path(env.home(), dir.str() + "/Gone.app"), std::nullopt);
}

// A second store replaces the first content, and only the final file name remains afterwards. When
// the folder cannot be made, because a plain file stands in its path, the store gives up quietly.
TEST(IconCache, StoreRenamesACompleteFileIntoPlace) {
    TempDir dir;
    const std::string file = dir.str() + "/a/b/icons/0123456789abcdef.png";
    apps::store_cached_icon(file, "first");
    EXPECT_EQ(apps::read_cached_icon(file), "first");
    apps::store_cached_icon(file, "second");
    EXPECT_EQ(apps::read_cached_icon(file), "second");
    // Nothing but the file itself is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "a/b/icons"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"0123456789abcdef.png"});
    EXPECT_EQ(apps::read_cached_icon(dir.str() + "/missing.png"), std::nullopt);
    // A folder that cannot be made costs only the caching.
    dir.write("plain", "x");
    apps::store_cached_icon(dir.str() + "/plain/icons/x.png", "bytes");
    EXPECT_FALSE(fs::exists(dir / "plain/icons"));
}

// Output carries the PNG data-URL prefix. Padding follows input length mod 3, e.g. "f" (one byte)
// gives Zg== and "foo" gives Zm9v with none; the three-byte case is built with an explicit length
// so its zero byte is kept.
TEST(Base64Encode, StandardAlphabetAndPadding) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, encoded] : cases)
        EXPECT_EQ(apps::base64_encode(bytes), "data:image/png;base64," + encoded);
}

// icns_members splits the file into typed chunks in order. A last member that runs past the end is
// dropped while earlier ones are kept; input too short for the header, or not an ICNS file, gives
// none. png_width reads the width from a PNG header and gives nothing for other bytes.
TEST(IcnsMembers, ChunkTableAndItsEnds) {
    const std::string png = testing::solid_png(64, kRed);
    const std::string file = testing::icns_file({{"ic12", png}, {"ic10", "junk"}});
    const auto members = apps::icns_members(file);
    ASSERT_EQ(members.size(), 2U);
    EXPECT_EQ(members[0].type, "ic12");
    EXPECT_EQ(members[0].data, png);
    EXPECT_EQ(members[1].type, "ic10");
    EXPECT_EQ(members[1].data, "junk");
    // A member running past the end, a short header, another format.
    EXPECT_EQ(apps::icns_members(file.substr(0, file.size() - 1)).size(), 1U);
    EXPECT_TRUE(apps::icns_members("icns").empty());
    EXPECT_TRUE(apps::icns_members(png).empty());
    EXPECT_EQ(apps::png_width(png), 64U);
    EXPECT_EQ(apps::png_width("junk"), std::nullopt);
}

// Among PNG members, the narrowest at least 64 wide is chosen: 64 from {1024, 128, 64}, and 128
// from {1024, 128}. When all are narrower, the widest wins: 32 over 16. Without any PNG member,
// nothing is chosen.
TEST(ChooseIconMember, NarrowestAtLeastIconSizeElseWidest) {
    const std::string w32 = testing::solid_png(32, kRed);
    const std::string w64 = testing::solid_png(64, kRed);
    const std::string w128 = testing::solid_png(128, kRed);
    const std::string w1024 = testing::solid_png(1024, kRed);
    struct Case {
        std::vector<std::pair<std::string, std::string>> members;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases{
        {{{"ic10", w1024}, {"ic07", w128}, {"ic12", w64}}, "ic12"},
        {{{"ic10", w1024}, {"ic07", w128}}, "ic07"},
        {{{"ic11", w32}, {"icp4", testing::solid_png(16, kRed)}}, "ic11"},
        {{{"ic10", "not a png"}, {"is32", "run-length"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string file = testing::icns_file(c.members);
        const auto chosen = apps::choose_icon_member(apps::icns_members(file));
        // Only the chosen member's type is compared, which identifies the member without comparing
        // image bytes.
        EXPECT_EQ(chosen ? std::optional(chosen->type) : std::nullopt, c.chosen);
    }
}

// The icon file name is preferred over the icon name, ".icns" is added when no extension is given,
// and the result lies in Contents/Resources. A name with path parts or ".." gives nothing and does
// not fall back to the other name.
TEST(BundleIconFile, PlainNamesOnly) {
    apps::AppBundle bundle;
    bundle.path = "/Applications/Tool.app";
    struct Case {
        std::optional<std::string> file;
        std::optional<std::string> name;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"Tool", std::nullopt, "/Applications/Tool.app/Contents/Resources/Tool.icns"},
        {"Tool.icns", "AppIcon", "/Applications/Tool.app/Contents/Resources/Tool.icns"},
        {"tool.png", std::nullopt, "/Applications/Tool.app/Contents/Resources/tool.png"},
        {std::nullopt, "AppIcon", "/Applications/Tool.app/Contents/Resources/AppIcon.icns"},
        {"../../../etc/passwd", std::nullopt, std::nullopt},
        {"..", "AppIcon", std::nullopt},
        {std::nullopt, "../x", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        bundle.icon_file = c.file;
        bundle.icon_name = c.name;
        EXPECT_EQ(apps::bundle_icon_file(bundle), c.expected) << c.file.value_or("-");
    }
}

/// The old 128-pixel members: "it32" (a run-length channel each of red, green and blue after
/// four zero bytes) and its 8-bit mask "t8mk".
std::vector<std::pair<std::string, std::string>> run_length_members(std::uint32_t rgb) {
    // The member starts with four zero bytes, then the red, green and blue channels in turn, taken
    // by shifts of 16, 8 and 0.
    std::string it32(4, '\0');
    for (int shift = 16; shift >= 0; shift -= 8) {
        const char value = static_cast<char>((rgb >> shift) & 0xff);
        // 128 x 128 = 126 runs of 130 and one of 4.
        for (int run = 0; run < 126; ++run) it32 += std::string{'\xff', value};
        it32 += std::string{'\x81', value};
    }
    // The mask has one 0xff byte per pixel, 16384 in all.
    return {{"it32", it32}, {"t8mk", std::string(128 * 128, '\xff')}};
}

// The centre colour shows which member was drawn: red for the 64 member, green for 128 when there
// is no 64, blue for a lone 1024. A broken chosen PNG, a missing file or no icon key give nothing.
// A plain PNG and the run-length it32 member also draw, both green.
TEST(DrawAppIcon, DrawsTheChosenMemberAt64Pixels) {
    TempDir dir;
    const std::string p64 = testing::solid_png(64, kRed);
    const std::string p128 = testing::solid_png(128, kGreen);
    const std::string p1024 = testing::solid_png(1024, kBlue);
    struct Case {
        std::string bundle;
        std::optional<std::string> icon_file;
        std::optional<std::string> icon;
        std::optional<std::uint32_t> colour;  // nothing: no image
    };
    const std::vector<Case> cases{
        {"All.app", "All.icns",
         testing::icns_file({{"ic10", p1024}, {"ic07", p128}, {"ic12", p64}}), kRed},
        {"NoSmall.app", "NoSmall", testing::icns_file({{"ic10", p1024}, {"ic07", p128}}), kGreen},
        {"Large.app", "Large", testing::icns_file({{"ic10", p1024}}), kBlue},
        {"Broken.app", "Broken", testing::icns_file({{"ic10", p64.substr(0, 40) + "garbage"}}),
         std::nullopt},
        {"NoFile.app", "Missing", std::nullopt, std::nullopt},
        {"NoKey.app", std::nullopt, testing::icns_file({{"ic12", p64}}), std::nullopt},
        {"Plain.app", "plain.png", testing::solid_png(200, kGreen), kGreen},
        {"RunLength.app", "RunLength", testing::icns_file(run_length_members(0x00ff00)), kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        testing::write_icon_bundle(dir / c.bundle, c.icon_file, c.icon);
        const auto png = apps::draw_app_icon((dir / c.bundle).string());
        if (!c.colour) {
            EXPECT_EQ(png, std::nullopt);
            continue;
        }
        ASSERT_TRUE(png);
        const auto image = testing::decode_png(*png);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->height, 64);
        EXPECT_EQ(image->centre, *c.colour);
    }
    EXPECT_EQ(apps::draw_app_icon((dir / "Gone.app").string()), std::nullopt);
}

// An icon file past the size bound is not read at all, even with a good member at its start;
// one at the bound still draws. The rest of each file is a hole, so nothing large is written.
TEST(DrawAppIcon, IconFileSizeIsBounded) {
    TempDir dir;
    // Both sizes are tried, so the bound is checked as inclusive: exactly kIconFileMaxBytes draws,
    // one byte more does not.
    for (const std::size_t size : {apps::kIconFileMaxBytes, apps::kIconFileMaxBytes + 1}) {
        const std::string name = "Sized" + std::to_string(size) + ".app";
        SCOPED_TRACE(name);
        testing::write_icon_bundle(dir / name, "Icon",
                                   testing::icns_file({{"ic07", testing::solid_png(128, kRed)}}));
        // resize_file extends the file after its valid member; the added length reads as zeros.
        fs::resize_file(dir / name / "Contents/Resources/Icon.icns", size);
        EXPECT_EQ(apps::draw_app_icon((dir / name).string()).has_value(),
                  size <= apps::kIconFileMaxBytes);
    }
}

}  // namespace
}  // namespace vantorel
