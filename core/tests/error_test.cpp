/*
 * Tests how CommandError is built from error numbers, how invalid UTF-8 is replaced and
 * recognised, the wire text of each error kind, and the TRY macro. The TRY tests use small helpers
 * that halve or check numbers and count the steps they reach. That lets one assertion check the
 * value or error that came back and how far the function got before TRY returned. A last pair of
 * helpers uses TRY with a std::expected whose error is a plain string.
 */
#include "base/error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vantorel {
namespace {

// The message is the context, the system's text for the number and the number itself. Among these
// numbers only ENOENT, EACCES and EPERM get their own kinds; ENOTDIR, EIO and EBUSY all fall to
// Io.
TEST(FromIo, MapsErrorNumbersToKindsAndWordsTheSystemText) {
    struct Case {
        int error_number;
        CommandErrorKind kind;
    };
    const Case cases[] = {
        {ENOENT, CommandErrorKind::NotFound},
        {EACCES, CommandErrorKind::PermissionDenied},
        {EPERM, CommandErrorKind::PermissionDenied},
        {ENOTDIR, CommandErrorKind::Io},
        {EIO, CommandErrorKind::Io},
        {EBUSY, CommandErrorKind::Io},
    };
    for (const auto& c : cases) {
        const auto error = CommandError::from_io("/a/b", c.error_number);
        EXPECT_EQ(error.kind, c.kind) << c.error_number;
        EXPECT_EQ(error.message, fmt::format("/a/b: {} (os error {})",
                                             std::strerror(c.error_number), c.error_number));
    }
    // Pins the exact text for the common missing-file case as well as the formatted form above.
    EXPECT_EQ(CommandError::from_io("/missing", ENOENT).message,
              "/missing: No such file or directory (os error 2)");
}

TEST(FromIo, ReplacesInvalidUtf8InTheContext) {
    const auto error = CommandError::from_io(
        "/tmp/bad\xff"
        "name",
        ENOENT);
    // The first 16 bytes are "/tmp/bad" (8), the three-byte replacement (3), "name" (4) and the
    // colon (1). So the one bad byte became one replacement and the text on both sides was kept.
    EXPECT_EQ(error.message.substr(0, 16), "/tmp/bad\xEF\xBF\xBDname:");
}

TEST(LossyUtf8, ReplacesEachBadSequenceOnce) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated three-byte sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two bad bytes
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    // A string counts as valid exactly when lossy_utf8 leaves it unchanged, which ties the two
    // functions to the same rules.
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(CommandErrorKind, HasTheWireTexts) {
    const char* texts[] = {
        "permission-denied", "not-found", "protected-path", "needs-admin", "cancelled",
        "tool-missing",      "io",        "invalid"};
    // Kinds are cast from the integers 0 to 7, so the list must follow the enum's declaration
    // order and grow with it.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kind_text(static_cast<CommandErrorKind>(i)), texts[i]);
}

Result<int> half(int n) {
    if (n % 2 != 0) return std::unexpected(CommandError::invalid(fmt::format("{} is odd", n)));
    return n / 2;
}

Result<void> even(int n) {
    if (n % 2 != 0) return std::unexpected(CommandError::invalid(fmt::format("{} is odd", n)));
    return ok();
}

// Halves twice; `steps` counts how far it got.
Result<int> quarter(int n, int& steps) {
    // TRY yields the value or returns the error from quarter at once, so steps counts only the
    // halvings that succeeded.
    const int once = TRY(half(n));
    ++steps;
    return TRY(half(once));
}

// Checks both numbers; `steps` counts the checks passed.
Result<void> both_even(int a, int b, int& steps) {
    TRY(even(a));
    ++steps;
    TRY(even(b));
    ++steps;
    return ok();
}

// The same with an error type of another layer.
std::expected<void, std::string> even_length(std::string_view text) {
    if (text.size() % 2 != 0) return std::unexpected(std::string("odd length"));
    return {};
}

std::expected<std::size_t, std::string> length_of_even(std::string_view text) {
    // TRY passes the std::string error through unchanged, so it is not tied to CommandError.
    TRY(even_length(text));
    return text.size();
}

TEST(Try, YieldsTheValueOrReturnsTheErrorAtOnce) {
    // quarter(12) halves to 6, counts one step, then halves to 3. quarter(7) fails at the first
    // halving with no step counted. quarter(6) reaches 3, counts one step, then fails with "3 is
    // odd".
    int steps = 0;
    EXPECT_EQ(quarter(12, steps), 3);
    EXPECT_EQ(steps, 1);
    steps = 0;
    EXPECT_EQ(quarter(7, steps), std::unexpected(CommandError::invalid("7 is odd")));
    EXPECT_EQ(steps, 0);
    steps = 0;
    EXPECT_EQ(quarter(6, steps), std::unexpected(CommandError::invalid("3 is odd")));
    EXPECT_EQ(steps, 1);

    steps = 0;
    EXPECT_TRUE(both_even(2, 4, steps));
    EXPECT_EQ(steps, 2);
    steps = 0;
    // both_even stops at the first odd number, so the error names that number and steps counts
    // only the checks before it.
    EXPECT_EQ(both_even(2, 5, steps), std::unexpected(CommandError::invalid("5 is odd")));
    EXPECT_EQ(steps, 1);
    steps = 0;
    EXPECT_EQ(both_even(1, 5, steps), std::unexpected(CommandError::invalid("1 is odd")));
    EXPECT_EQ(steps, 0);

    EXPECT_EQ(length_of_even("ab"), 2u);
    EXPECT_EQ(length_of_even("abc"), std::unexpected(std::string("odd length")));
}

}  // namespace
}  // namespace vantorel
