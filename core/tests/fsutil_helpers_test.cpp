/*
 * Tests the file-system helpers: listing a folder, writing Unix seconds as RFC 3339 UTC text, and
 * reading dates as the metadata tool prints them. It also tests reading property lists in XML,
 * binary and text form. expect_sample checks one sample dictionary in each form, so every reader
 * must build the same tree from it. Refused access is tested by rerunning this binary as an
 * unprivileged child, with the fixture's path in FIXTURE, because root is not refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fsutil/dates.h"
#include "fsutil/folders.h"
#include "fsutil/plist.h"
#include "support/files.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::fsutil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// list_dir gives full paths, hidden entries included, in no set order, hence the sort. An empty
// folder, a missing path or a file give an empty list rather than an error.
TEST(ListDir, FullPathsOfEntriesOrNothing) {
    TempDir dir;
    dir.write("folder/a.txt", "a");
    dir.mkdir("folder/sub");
    dir.write("folder/.hidden", "h");
    dir.mkdir("empty");
    auto entries = list_dir((dir / "folder").string());
    std::sort(entries.begin(), entries.end());
    const std::string base = (dir / "folder").string();
    EXPECT_EQ(entries,
              (std::vector<std::string>{base + "/.hidden", base + "/a.txt", base + "/sub"}));
    // A trailing slash on the folder still lists the same three entries.
    EXPECT_EQ(list_dir(base + "/").size(), 3u);
    EXPECT_TRUE(list_dir((dir / "empty").string()).empty());
    EXPECT_TRUE(list_dir((dir / "missing").string()).empty());
    EXPECT_TRUE(list_dir((dir / "folder/a.txt").string()).empty());
}

TEST(UnixToRfc3339, UtcWholeSecondsOrNothing) {
    // Zero and negative seconds give nothing. So does any instant after 253402300799, which is
    // 9999-12-31T23:59:59, the last second a four-digit year can show. For example, 1714555800 is
    // 2024-05-01 09:30 UTC.
    const std::pair<std::int64_t, std::optional<std::string>> rows[] = {
        {0, std::nullopt},
        {-1, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
        {1, "1970-01-01T00:00:01+00:00"},
        {1714555800, "2024-05-01T09:30:00+00:00"},
        {951782400, "2000-02-29T00:00:00+00:00"},
        {4107542399, "2100-02-28T23:59:59+00:00"},
        {253402300799, "9999-12-31T23:59:59+00:00"},
        {253402300800, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
    };
    for (const auto& [seconds, text] : rows) EXPECT_EQ(unix_to_rfc3339(seconds), text) << seconds;
}

TEST(ParseMdlsDate, ValuesAsTheToolPrintsThem) {
    // Offsets are removed to reach UTC: 09:30 at +0200 is 07:30, 01:30 at +0200 falls back to
    // 23:30 the day before, and 09:30 at -01:30 is 11:00. A missing offset means UTC, and
    // surrounding spaces and multi-byte characters are trimmed. Trailing words, a Z, a T
    // separator, an impossible day or hour, and a date alone all give nothing. A 1969 date is
    // accepted here, though unix_to_rfc3339 refuses negative seconds.
    const std::pair<std::string_view, std::optional<std::string>> rows[] = {
        {"(null)", std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"2024-05-01 09:30:00 +0200", "2024-05-01T07:30:00+00:00"},
        {"2024-05-01 09:30:00 +0000", "2024-05-01T09:30:00+00:00"},
        {"2024-05-01 01:30:00 +0200", "2024-04-30T23:30:00+00:00"},
        {"2024-05-01 09:30:00 -01:30", "2024-05-01T11:00:00+00:00"},
        {"2024-05-01 09:30:00", "2024-05-01T09:30:00+00:00"},
        {"  2024-05-01 09:30:00 +0000\n", "2024-05-01T09:30:00+00:00"},
        {"\xC2\xA0"
         "2024-05-01 09:30:00\xE3\x80\x80",
         "2024-05-01T09:30:00+00:00"},
        {"1969-12-31 23:59:59 +0000", "1969-12-31T23:59:59+00:00"},
        {"2024-05-01 09:30:00 +0000 trailing", std::nullopt},
        {"2024-05-01 09:30:00Z", std::nullopt},
        {"2024-05-01T09:30:00", std::nullopt},
        {"2024-02-30 00:00:00", std::nullopt},
        {"2023-02-29 00:00:00", std::nullopt},
        {"2024-02-29 00:00:00", "2024-02-29T00:00:00+00:00"},
        {"2024-05-01 24:00:00", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"(null) ", std::nullopt},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(parse_mdls_date(value), text) << value;
}

TEST(ParseMdlsDate, RoundTripsWithTheSystemCalendar) {
    // t runs 1, 12352, 98809 and so on, growing about sevenfold up to four billion, which samples
    // the range widely. Each instant is printed by gmtime_r and strftime in the tool's form and in
    // RFC 3339 form, and both prints must agree with the library's conversion.
    for (std::int64_t t = 1; t < 4'000'000'000LL; t = t * 7 + 12345) {
        const time_t seconds = static_cast<time_t>(t);
        tm parts{};
        ASSERT_NE(::gmtime_r(&seconds, &parts), nullptr);
        char printed[64];
        ::strftime(printed, sizeof printed, "%Y-%m-%d %H:%M:%S +0000", &parts);
        EXPECT_EQ(parse_mdls_date(printed), unix_to_rfc3339(t)) << printed;
        ::strftime(printed, sizeof printed, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
        EXPECT_EQ(unix_to_rfc3339(t), std::string(printed));
    }
}

constexpr std::string_view kXmlPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Blob</key><data>AAE=</data>
  <key>CFBundleIdentifier</key><string>com.example.foo</string>
  <key>CFBundleName</key><string>Foo</string>
  <key>Count</key><integer>42</integer>
  <key>Flag</key><true/>
  <key>LSItems</key><array><string>a</string><integer>2</integer></array>
  <key>Neg</key><integer>-5</integer>
  <key>Ratio</key><real>1.5</real>
  <key>When</key><date>2024-05-01T09:30:00Z</date>
</dict>
</plist>
)";

// The same dictionary in the binary encoding.
std::string binary_plist() {
    // Each pair of hex digits is one byte of the file; expect_sample checks what the reader builds
    // from it.
    constexpr std::string_view kHex =
        "62706c6973743030d90102030405060708090a0b0c0d0e0f12131454426c6f625f1012434642756e646c65"
        "4964656e7469666965725c434642756e646c654e616d6555436f756e7454466c6167574c534974656d7353"
        "4e656755526174696f545768656e4200015f100f636f6d2e6578616d706c652e666f6f53466f6f102a09a2"
        "10115161100213fffffffffffffffb233ff80000000000003341c5f1218c000000081b203542484d55595f"
        "6467797d7f80838587909900000000000001010000000000000015000000000000000000000000000000a2";
    std::string bytes;
    // std::stoi with base 16 turns each two-character slice into one byte value.
    for (std::size_t i = 0; i < kHex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(kHex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Checks the nine-entry sample. Each typed accessor answers only for its own type, so string_at
// gives nullptr for the integer Count. find gives nullptr for a missing key, and When must come
// out as 1714555800 Unix seconds.
void expect_sample(const PlistValue& root) {
    ASSERT_NE(root.as_dict(), nullptr);
    EXPECT_EQ(root.as_dict()->size(), 9u);
    ASSERT_NE(root.string_at("CFBundleName"), nullptr);
    EXPECT_EQ(*root.string_at("CFBundleName"), "Foo");
    EXPECT_EQ(*root.string_at("CFBundleIdentifier"), "com.example.foo");
    EXPECT_EQ(root.find("Count")->as_integer(), 42);
    EXPECT_EQ(root.find("Neg")->as_integer(), -5);
    EXPECT_EQ(root.find("Flag")->as_bool(), true);
    EXPECT_EQ(std::get<double>(root.find("Ratio")->value), 1.5);
    EXPECT_EQ(std::get<PlistDate>(root.find("When")->value).unix_seconds, 1714555800);
    EXPECT_EQ(std::get<PlistData>(root.find("Blob")->value).bytes, std::string("\0\1", 2));
    const PlistArray* items = root.find("LSItems")->as_array();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ(*(*items)[0].as_string(), "a");
    EXPECT_EQ((*items)[1].as_integer(), 2);
    EXPECT_EQ(root.find("Missing"), nullptr);
    EXPECT_EQ(root.string_at("Count"), nullptr);
}

TEST(PlistString, BothEncodingsGiveTheSameTree) {
    TempDir dir;
    // plist_string reads the XML file and read_plist_file the binary one; both must give the same
    // sample.
    const auto xml = plist_string(dir.write("Info.plist", kXmlPlist).string());
    ASSERT_TRUE(xml) << xml.error().message;
    expect_sample(*xml);
    const auto binary = read_plist_file(dir.write("Info.bin.plist", binary_plist()).string());
    ASSERT_TRUE(binary) << binary.error().message;
    expect_sample(*binary);
}

TEST(PlistString, MissingOrMalformedFilesAreErrors) {
    TempDir dir;
    const std::string missing = (dir / "none.plist").string();
    const auto gone = plist_string(missing);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, CommandErrorKind::NotFound);
    EXPECT_EQ(gone.error().message, missing + ": No such file or directory (os error 2)");

    // Each of these contents, including the binary file cut to 40 bytes, must give Io with the
    // same "not a property list" message.
    std::string truncated = binary_plist();
    truncated.resize(40);
    for (const std::string& bytes :
         {std::string("just text"), std::string(""), std::string("<plist><dict><key>a</key>"),
          truncated, std::string("bplist00garbage")}) {
        const auto path = dir.write("bad.plist", bytes).string();
        const auto result = plist_string(path);
        ASSERT_FALSE(result) << bytes;
        EXPECT_EQ(result.error().kind, CommandErrorKind::Io);
        EXPECT_EQ(result.error().message, path + ": not a property list");
    }
    EXPECT_FALSE(plist_string(dir.str()));  // a folder

    // A pipe in the place of an application's Info.plist is refused, never waited on.
    const fs::path pipe = dir / "Info.plist";
    // The FIFO has no writer, so an ordinary open for reading would block. The call must instead
    // return at once, failing with EINVAL (os error 22).
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // Starts as an error of another kind, so the assertions below can only pass on the call's own
    // result.
    Result<PlistValue> piped = std::unexpected(CommandError::cancelled());
    EXPECT_FALSE(testing::stuck_on_pipes({pipe}, [&] { piped = plist_string(pipe.string()); }));
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.error().message, pipe.string() + ": Invalid argument (os error 22)");
}

// Refused access: an unreadable folder lists as empty, an unreadable property list is refused.
TEST(FsHelpersAsUser, RefusedFolderAndFile) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string root = std::getenv("FIXTURE");
    // Run as the child, the folder with no permissions lists as empty, and the unreadable file
    // gives PermissionDenied with the system text for EACCES.
    EXPECT_TRUE(list_dir(root + "/locked").empty());
    const auto plist = plist_string(root + "/secret.plist");
    ASSERT_FALSE(plist);
    EXPECT_EQ(plist.error().kind, CommandErrorKind::PermissionDenied);
    EXPECT_EQ(plist.error().message, root + "/secret.plist: Permission denied (os error 13)");
}

TEST(FsHelpers, RefusedAccessAsUnprivilegedUser) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    dir.write("locked/inside.txt", "x");
    // Permissions are removed only after the contents are written, since nothing can be written
    // into a folder that has none.
    fs::permissions(dir / "locked", fs::perms::none);
    dir.write("secret.plist", kXmlPlist);
    fs::permissions(dir / "secret.plist", fs::perms::none);
    // Root ignores permission bits, so as root the child runs through the as_nobody prefix;
    // otherwise it runs as the current user. It must exit 0 without having skipped the child
    // tests.
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    const auto run = testing::rerun_self(prefix, "FsHelpersAsUser.*", {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

TEST(ParseTextPlist, EscapesDataCommentsAndRefusals) {
    // The input holds a comment, a quoted key with a space, an escaped quote and newline, data
    // with a space among its hex digits, and an empty array. The data "<0aff 10>" gives the three
    // bytes 0x0a, 0xff, 0x10.
    const auto value =
        parse_text_plist("/* c */ { \"a b\" = \"x\\\"y\\n\"; d = <0aff 10>; l = ( ); }");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value->string_at("a b"), "x\"y\n");
    EXPECT_EQ(std::get<PlistData>(value->find("d")->value).bytes, std::string("\x0a\xff\x10"));
    EXPECT_TRUE(value->find("l")->as_array()->empty());
    // Each input is refused: an entry without its semicolon, an unclosed string, an array without
    // commas, unclosed data, text after the value, and empty input.
    for (const char* bad : {"{ a = b }", "{ a = \"b; }", "( a b )", "<0a", "{} extra", ""})
        EXPECT_FALSE(parse_text_plist(bad)) << bad;
}

TEST(ReadPlistAnyForm, ReadsTheThreeFormsWherePlistStringReadsTwo) {
    TempDir dir;
    const auto binary = dir.write("binary.plist", binary_plist());
    const auto xml = dir.write("xml.plist", kXmlPlist);
    // In the text form, values come back as strings whether quoted or not, so Count reads as "42"
    // rather than an integer. plist_string refuses this form entirely.
    const auto text = dir.write("text.plist", "{ CFBundleName = Foo; Count = \"42\"; }");
    for (const auto& path : {binary, xml}) {
        const auto value = read_plist_any_form(path.string());
        ASSERT_TRUE(value) << path;
        expect_sample(*value);
    }
    const auto from_text = read_plist_any_form(text.string());
    ASSERT_TRUE(from_text);
    EXPECT_EQ(*from_text->string_at("CFBundleName"), "Foo");
    EXPECT_EQ(*from_text->string_at("Count"), "42");
    EXPECT_FALSE(plist_string(text.string()));
    const auto missing = read_plist_any_form((dir / "missing.plist").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::NotFound);
}

}  // namespace
}  // namespace vantorel::fsutil
