// The glob matcher: names matched within one folder level, leading dots left to literal dots,
// roots taken literally whatever they hold, malformed patterns refused with their position.

#include "fsutil/glob.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/temp_dir.h"

namespace vantorel::fsutil {
namespace {

using testing::TempDir;

// Flattens a glob_expand result into one list of strings so that a single expected vector can
// describe every outcome. A refused pattern becomes the lone entry "<syntax error>". Found paths
// are kept in the order returned. Each GlobReadError becomes "<unreadable PATH>", so a read
// failure would show up as a visible entry rather than as a missing match.
std::vector<std::string> matches(const std::string& root, std::string_view pattern) {
    auto result = glob_expand(root, pattern, UnreadableFolders::Report);
    if (!result) return {"<syntax error>"};
    std::vector<std::string> out;
    // Each item holds either a matched path or a GlobReadError, so the get_if test picks the
    // branch.
    for (const GlobItem& item : *result) {
        if (const auto* path = std::get_if<std::string>(&item))
            out.push_back(*path);
        else
            out.push_back("<unreadable " + std::get<GlobReadError>(item).path + ">");
    }
    return out;
}

TEST(GlobNameMatches, WildcardsClassesEscapesAndLeadingDots) {
    // matches is std::nullopt when glob_name_matches refuses the pattern as malformed, and true or
    // false for a verdict on the name.
    struct Case {
        std::string_view pattern, name;
        std::optional<bool> matches;
    };
    // A leading dot is matched only by a literal dot, and an escaped one counts as literal: "?bc"
    // and "[.]bc" miss ".bc" while "\\.bc" hits it. A "]" right after "[" is a member of the
    // class. Both "!" and "^" negate a class. Matching is case-sensitive ("A*" misses "abc"). An
    // unclosed class or a trailing backslash makes the pattern malformed.
    const Case cases[] = {
        {"*", "abc", true},
        {"*", ".hidden", false},
        {".*", ".hidden", true},
        {"?bc", ".bc", false},
        {"[.]bc", ".bc", false},
        {"\\.bc", ".bc", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"python*", "python3.11", true},
        {"python*", "pypy", false},
        {"*DeviceSupport", "iOS DeviceSupport", true},
        {"*DeviceSupport", "iOS DeviceSupportX", false},
        {"*.xcarchive", "App 5-1-24.xcarchive", true},
        {"[a-c]x", "bx", true},
        {"[!a-c]x", "bx", false},
        {"[^a-c]x", "dx", true},
        {"[]]x", "]x", true},
        {"A*", "abc", false},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"[ab", "a", std::nullopt},
        {"x[", "x[", std::nullopt},
        {"x\\", "x\\", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_name_matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// The root holds "*", "?" and "[" in its own name, and the test expects results that lie only
// under that literal folder.
TEST(GlobPaths, ComponentsInByteOrderBelowALiteralRoot) {
    TempDir dir;
    // A root whose own name holds every glob character: it is joined, never matched.
    const std::string root = dir.str() + "/h*o?m[e";
    // "B" sorts before "a" and "b" because results come in byte order, where uppercase letters
    // precede lowercase.
    for (std::string_view f : {"b/x/keep", "a/x/keep", "B/x/keep", ".dot/x/keep", "a/y/skip"})
        dir.write("h*o?m[e/" + std::string(f), "1");
    // Decoy folder: it would appear in results only if the root's name were expanded as a pattern.
    dir.write("hXoYmZe/a/x/keep", "1");  // what the root would match were it a pattern

    // ".dot" is skipped by "*" and "a/y" lacks x, leaving B, a, b in byte order.
    EXPECT_EQ(glob_paths(root, "*/x"),
              (std::vector<std::string>{root + "/B/x", root + "/a/x", root + "/b/x"}))
        << "leading-dot names are never matched";
    EXPECT_EQ(glob_paths(root, "a/*"), (std::vector<std::string>{root + "/a/x", root + "/a/y"}));
    EXPECT_EQ(glob_paths(root, ".dot/x"), (std::vector<std::string>{root + "/.dot/x"}));
    EXPECT_EQ(glob_paths(root, "a/missing"), std::vector<std::string>{});
    // Through glob_paths a malformed pattern yields an empty list, whereas glob_expand reports it
    // as an error.
    EXPECT_EQ(glob_paths(root, "[a/x"), std::vector<std::string>{});
    EXPECT_EQ(glob_paths(root, "a*x"), std::vector<std::string>{}) << "never crosses /";
    // The prefix is the run of leading components free of glob characters, without a trailing
    // slash; it is empty when the first component already has one.
    EXPECT_EQ(glob_literal_prefix("Library/iTunes/*Software Updates/*.ipsw"), "Library/iTunes");
    EXPECT_EQ(glob_literal_prefix("*/x"), "");
}

TEST(GlobExpand, FoldersInByteOrderAndRefusedPatterns) {
    TempDir dir;
    for (const char* path :
         {"v/b/lib/python3.11/site-packages", "v/a/lib/python3.9/site-packages",
          "v/a/lib/pypy/site-packages", "v/c/lib", "v/.d/lib/python3/site-packages"})
        dir.mkdir(path);
    const std::string root = dir.str();
    // Only a and b qualify: ".d" is hidden from "*", pypy fails "python*", and c has no python
    // folder. The order follows the parent folder a before b, not 3.9 against 3.11.
    EXPECT_EQ(matches(root, "v/*/lib/python*/site-packages"),
              (std::vector<std::string>{root + "/v/a/lib/python3.9/site-packages",
                                        root + "/v/b/lib/python3.11/site-packages"}));
    EXPECT_TRUE(matches(root, "missing/*").empty());
    EXPECT_TRUE(matches(root, "v/c/lib/x/*").empty()) << "a missing folder is no read error";
    EXPECT_EQ(matches(root, "v"), std::vector<std::string>{root + "/v"});
    // The empty pattern yields the root itself, but only while the root exists, as the next line
    // shows.
    EXPECT_EQ(matches(root, ""), std::vector<std::string>{root}) << "an empty pattern is the root";
    EXPECT_TRUE(matches(root + "/none", "").empty());
    struct Refused {
        std::string_view pattern;
        std::size_t position;
        std::string_view reason;
    };
    for (const Refused& r : {Refused{"x/[a", 2, "invalid range pattern"},
                             Refused{"v/*/b\\", 5, "a trailing escape"}}) {
        const auto result = glob_expand(root, r.pattern, UnreadableFolders::Report);
        // ASSERT stops this iteration so that error() is never read from a successful result.
        ASSERT_FALSE(result) << r.pattern;
        EXPECT_EQ(result.error().position, r.position) << r.pattern;
        EXPECT_EQ(result.error().reason, r.reason) << r.pattern;
    }
}

}  // namespace
}  // namespace vantorel::fsutil
