// The glob matcher: names matched within one folder level, roots taken literally once
// escaped, refused patterns and unreadable folders reported.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "fsutil/glob_expand.h"
#include "support/temp_dir.h"

namespace vantorel::fsutil {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::string> matches(const std::string& pattern) {
    auto result = glob_expand(pattern);
    std::vector<std::string> out;
    if (!std::holds_alternative<std::vector<GlobItem>>(result)) return {"<syntax error>"};
    for (const GlobItem& item : std::get<std::vector<GlobItem>>(result)) {
        if (const auto* path = std::get_if<std::string>(&item))
            out.push_back(*path);
        else
            out.push_back("<unreadable " + std::get<GlobReadError>(item).path + ">");
    }
    return out;
}

TEST(GlobSegment, Matches) {
    const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
        {"*", "anything", true},    {"*", ".hidden", true},  {"python*", "python3.11", true},
        {"python*", "pypy", false}, {"a?c", "abc", true},    {"a?c", "ac", false},
        {"[ab]x", "bx", true},      {"[!ab]x", "bx", false}, {"[a-c]", "b", true},
        {"\\*", "*", true},         {"\\*", "x", false},     {"*.jdk", "a.jdk", true},
    };
    for (const auto& [segment, name, expected] : cases)
        EXPECT_EQ(glob_match_segment(segment, name), expected) << segment << " " << name;
}

TEST(GlobExpand, FoldersInByteOrder) {
    TempDir dir;
    for (const char* path : {"v/b/lib/python3.11/site-packages", "v/a/lib/python3.9/site-packages",
                             "v/a/lib/pypy/site-packages", "v/c/lib"})
        dir.mkdir(path);
    const std::string root = glob_escape(dir.str());
    EXPECT_EQ(matches(root + "/v/*/lib/python*/site-packages"),
              (std::vector<std::string>{dir.str() + "/v/a/lib/python3.9/site-packages",
                                        dir.str() + "/v/b/lib/python3.11/site-packages"}));
    EXPECT_TRUE(matches(root + "/missing/*").empty());
    EXPECT_EQ(matches(root + "/v"), std::vector<std::string>{dir.str() + "/v"});
    EXPECT_EQ(matches(root + "/v/[a"), std::vector<std::string>{"<syntax error>"});
    const auto fault = std::get<GlobSyntaxError>(glob_expand("/x/[a"));
    EXPECT_EQ(fault.position, 3u);
    EXPECT_EQ(fault.reason, "invalid range pattern");
}

TEST(GlobExpand, EscapedRootMatchesOnlyItself) {
    TempDir dir;
    dir.mkdir("h*[?]/x");
    dir.mkdir("hz[a]/x");
    dir.mkdir("h[?]/x");
    EXPECT_EQ(glob_escape("a*b[c]?\\"), "a\\*b\\[c\\]\\?\\\\");
    EXPECT_EQ(matches(glob_escape(dir.str() + "/h*[?]") + "/*"),
              std::vector<std::string>{dir.str() + "/h*[?]/x"});
}

}  // namespace
}  // namespace vantorel::fsutil
