#include "base/error.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"

namespace vantorel {
namespace {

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
    EXPECT_EQ(CommandError::from_io("/missing", ENOENT).message,
              "/missing: No such file or directory (os error 2)");
}

TEST(FromIo, ReplacesInvalidUtf8InTheContext) {
    const auto error = CommandError::from_io(
        "/tmp/bad\xff"
        "name",
        ENOENT);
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
    for (const auto& c : cases) {
        EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(CommandErrorKind, HasTheWireTexts) {
    const char* texts[] = {
        "permission-denied", "not-found", "protected-path", "needs-admin", "cancelled",
        "tool-missing",      "io",        "invalid"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kind_text(static_cast<CommandErrorKind>(i)), texts[i]);
}

}  // namespace
}  // namespace vantorel
