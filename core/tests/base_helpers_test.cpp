/*
 * Table-driven checks of the path, text and file-descriptor helpers: each test runs rows of input
 * and expected output through one helper and prints the input beside any mismatch. The path
 * helpers are checked by their text alone, with no file ever created. The UniqueFd test uses a
 * real pipe and asks fcntl(F_GETFD) whether a descriptor is still open: it returns the flags, 0
 * here, while the descriptor is open and -1 once it has been closed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"

namespace vantorel {
namespace {

TEST(PathDisplayName, LastNormalNameElseTheWholePath) {
    // A trailing slash or "." is passed over to reach the last real name, but a path ending in
    // "..", the root and the empty path come back whole, and a byte that is not valid UTF-8 comes
    // back as the replacement character.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"/a/b.txt", "b.txt"},
        {"/a/b/", "b"},
        {"/", "/"},
        {"", ""},
        {"/a/..", "/a/.."},
        {"/Users/me/Projects/", "Projects"},
        {"/a/b/.", "b"},
        {"name", "name"},
        {"/a/\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& [path, name] : rows) EXPECT_EQ(path_display_name(path), name) << path;
}

TEST(NormalizePath, ComponentByComponent) {
    // Empty and "." components and a trailing slash are dropped, but ".." is kept as text, so
    // "/a/../b" is unchanged; "//" becomes the root and an empty path becomes ".".
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"/usr//bin/", "/usr/bin"}, {"/usr/./bin", "/usr/bin"}, {"/", "/"},   {"//", "/"},
        {"/a/../b", "/a/../b"},     {"rel/./x/", "rel/x"},      {"./x", "x"}, {"", "."},
    };
    for (const auto& [path, normal] : rows) EXPECT_EQ(normalize_path(path), normal) << path;
    // The check goes by whole components: "/usrx" begins with the text "/usr" yet is not under it,
    // a path counts as under itself, and every absolute path is under "/".
    EXPECT_TRUE(is_under_normalized("/usr/bin", "/usr"));
    EXPECT_TRUE(is_under_normalized("/usr", "/usr"));
    EXPECT_FALSE(is_under_normalized("/usrx", "/usr"));
    EXPECT_TRUE(is_under_normalized("/anything", "/"));
}

// A path from a setting: ".." takes the component before it away, by the text alone.
TEST(LexicallyNormalPath, DotsTakenAwayByTheText) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"/home/me/x/../Downloads", "/home/me/Downloads"},
        {"/home/me/./x/../../me//In/", "/home/me/In"},
        {"/a/b/..", "/a"},
        {"/..", "/"},
        {"/../../a", "/a"},
        {"a/../..", "."},
        {"rel/x/../y", "rel/y"},
        {"", "."},
    };
    for (const auto& [path, normal] : rows) EXPECT_EQ(lexically_normal_path(path), normal) << path;
}

TEST(ParentOf, EverythingBeforeTheLastSlash) {
    // The parent is the text before the last slash. A path with no slash, or an empty one, has "."
    // as its parent, and the root is its own parent, as is "/a"'s.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"/a/b/c", "/a/b"}, {"/a", "/"}, {"/", "/"}, {"a/b", "a"}, {"name", "."}, {"", "."},
    };
    for (const auto& [path, parent] : rows) EXPECT_EQ(parent_of(path), parent) << path;
}

TEST(SamePath, ComponentsDecide) {
    EXPECT_TRUE(same_path("/usr/bin", "/usr/bin/"));
    EXPECT_TRUE(same_path("/usr/bin", "/usr//bin"));
    EXPECT_TRUE(same_path("/usr/bin", "/usr/./bin"));
    EXPECT_FALSE(same_path("/usr/bin", "usr/bin"));
    // ".." is not resolved and letter case counts, so both of these name paths that differ from
    // "/usr/bin".
    EXPECT_FALSE(same_path("/usr/bin", "/usr/../usr/bin"));
    EXPECT_FALSE(same_path("/usr/bin", "/usr/Bin"));
}

// Empty pieces count: callers tell a three-part identifier or a final line by the number.
TEST(SplitOn, EveryPieceBetweenSeparatorsEmptyOnesIncluded) {
    using Pieces = std::vector<std::string_view>;
    const std::pair<std::string_view, Pieces> rows[] = {
        {"", {""}},
        {"com", {"com"}},
        {"com.example.app", {"com", "example", "app"}},
        {"a..b.", {"a", "", "b", ""}},
        {".", {"", ""}},
    };
    for (const auto& [text, pieces] : rows) EXPECT_EQ(split_on(text, '.'), pieces) << text;
    // Two lines that each end in a newline split into three pieces, the last one empty.
    EXPECT_EQ(split_on("one\ntwo\n", '\n'), (Pieces{"one", "two", ""}));
}

TEST(Trim, AsciiWhiteSpaceAtBothEnds) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"  a b \t\r\n", "a b"},
        {"\v\fx", "x"},
        {"", ""},
        {" \t ", ""},
        // A no-break space is not ASCII white space.
        {"\xC2\xA0"
         "a",
         "\xC2\xA0"
         "a"},
    };
    for (const auto& [text, trimmed] : rows) EXPECT_EQ(trim_ascii(text), trimmed) << text;
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
    const std::pair<std::string_view, std::string_view> rows[] = {
        {" \t/Users/me\n", "/Users/me"},
        // U+00A0, U+3000, U+2003 and U+205F around a name, U+2009 inside it.
        {"\xC2\xA0\xE3\x80\x80"
         "a\xE2\x80\x89"
         "b\xE2\x80\x83\xE2\x81\x9F",
         "a\xE2\x80\x89"
         "b"},
        {"\xE1\x9A\x80x\xC2\x85", "x"},
        // U+200B (zero width space) is not white space; a name ending in "é" keeps its bytes.
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"caf\xC3\xA9 ", "caf\xC3\xA9"},
        // Bytes that only look like the start of a space are never trimmed.
        {"\xE2\x80"
         "A",
         "\xE2\x80"
         "A"},
        {"x\xE2\x80", "x\xE2\x80"},
        {"\xE3\x80\x80", ""},
    };
    for (const auto& [text, trimmed] : rows)
        EXPECT_EQ(trim_unicode(text), trimmed) << lossy_utf8(text);
}

TEST(UniqueFd, ClosesWhatItOwnsOnce) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int read_end = pipe_fds[0];
    {
        UniqueFd owner(read_end);
        // Moving leaves the source invalid, so at any time only one object owns the descriptor
        // that is to be closed.
        UniqueFd moved(std::move(owner));
        EXPECT_FALSE(owner.valid());
        EXPECT_EQ(moved.get(), read_end);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.get(), read_end);
        // The pipe's read end is still open after two moves: neither a move nor a move-assignment
        // into an empty object closed it.
        EXPECT_EQ(::fcntl(read_end, F_GETFD), 0);
    }
    // All three objects are gone and only the last of them still owned the descriptor, so it is
    // closed now.
    EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);

    UniqueFd writer(pipe_fds[1]);
    const int released = writer.release();
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(::fcntl(released, F_GETFD), 0);  // given up, not closed
    // reset with a descriptor takes ownership back; reset with none closes it, which the failing
    // fcntl below shows.
    writer.reset(released);
    writer.reset();
    EXPECT_EQ(::fcntl(released, F_GETFD), -1);
}

}  // namespace
}  // namespace vantorel
