/*
 * Tests the JSON reader from text to record. read_sample lists the three fields of Sample, each
 * with a presence and a reader, and hands them to read_object. read_text parses the text and then
 * runs that record reader on the parsed value. The cases check read values, repeated and unknown
 * keys, the exact error text with its line and column, lone surrogate escapes, and the bound on
 * nesting.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/read.h"

namespace vantorel::json {
namespace {

// A small record: a required integer, an optional text and an optional list.
struct Sample {
    std::int64_t size = 0;
    std::optional<std::string> label;
    std::vector<std::string> tags;
};

// Each lambda captures sample by reference and writes to it only after its own reader succeeds.
// The first error is returned as it came, so messages keep the line and column the lower reader
// gave.
Read<Sample> read_sample(const Value& value) {
    Sample sample;
    const std::array<Field, 3> fields{{
        {"Size", Field::Presence::Required,
         [&](const Value& v) -> Read<void> {
             auto n = read_i64(v);
             if (!n) return std::unexpected(n.error());
             sample.size = *n;
             return {};
         }},
        {"Label", Field::Presence::Optional,
         [&](const Value& v) -> Read<void> {
             auto text = read_string(v);
             if (!text) return std::unexpected(text.error());
             sample.label = *text;
             return {};
         }},
        {"Tags", Field::Presence::Optional,
         [&](const Value& v) -> Read<void> {
             auto list = read_list<std::string>(v, read_string);
             if (!list) return std::unexpected(list.error());
             sample.tags = *list;
             return {};
         }},
    }};
    // The missing-field and duplicate-field errors expected in the second test come from this
    // call, since no lambda produces them.
    auto read = read_object(value, "Sample", fields);
    if (!read) return std::unexpected(read.error());
    return sample;
}

TEST(JsonRead, ReadsRecordsAndSkipsWhatTheyDoNotName) {
    // The unknown key Other is skipped even though it appears twice, and a null Label leaves label
    // empty instead of failing.
    const auto sample = read_text<Sample>(
        R"( {"Other": [1.5, {"x": 1e9}], "Size": -1, "Label": null, "Other": 2,
             "Tags": ["a", "\u00e9\ud83d\ude00"]} )",
        read_sample);
    ASSERT_TRUE(sample.has_value()) << sample.error();
    EXPECT_EQ(sample->size, -1);
    EXPECT_FALSE(sample->label);
    // The escaped é becomes two UTF-8 bytes, and the surrogate pair joins into one four-byte
    // sequence.
    EXPECT_EQ(sample->tags, (std::vector<std::string>{"a", "\xC3\xA9\xF0\x9F\x98\x80"}));
}

TEST(JsonRead, NamesTheFaultWithLineAndColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Columns point at the character where reading stopped. For the missing field, that is the
    // closing brace, which is character 14 of a 14-character text. For 9223372036854775808, one
    // past the largest i64, the 19 digits end at column 28. An empty text reports column 0.
    const Case cases[] = {
        {R"({"Label": "x"})", "missing field `Size` at line 1 column 14"},
        {"{\"Size\": 1,\n \"Size\": 2}", "duplicate field `Size` at line 2 column 10"},
        {R"({"Size": "7"})", "invalid type: string \"7\", expected i64 at line 1 column 12"},
        {R"({"Size": 1.5})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
        {R"({"Size": 1e3})",
         "invalid type: floating point `1e3`, expected i64 at line 1 column 12"},
        {R"({"Size": 9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 28"},
        {R"({"Size": 1, "Tags": "a"})",
         "invalid type: string \"a\", expected a sequence at line 1 column 23"},
        {"[1]", "invalid type: sequence, expected struct Sample at line 1 column 3"},
        {R"({"Size": 1} x)", "trailing characters at line 1 column 13"},
        {R"({"Size": 1)", "EOF while parsing an object at line 1 column 10"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"Size": 01})", "invalid number at line 1 column 10"},
        {R"({"Size" 1})", "expected `:` at line 1 column 9"},
    };
    for (const Case& c : cases) {
        const auto sample = read_text<Sample>(c.text, read_sample);
        ASSERT_FALSE(sample.has_value()) << c.text;
        EXPECT_EQ(sample.error(), c.error) << c.text;
    }
}

// Python's writer carries each byte of a name that is not UTF-8 as a lone \udc80 to \udcff:
// read back, it is that byte. Other lone surrogates are no text at all.
TEST(JsonRead, EscapedBytesOfNamesThatAreNotUtf8) {
    struct Case {
        const char* text;
        std::optional<std::string> read;
        const char* error;
    };
    const Case cases[] = {
        {R"("/home/caf\udce9/x")", "/home/caf\xe9/x", ""},
        {R"("\udc80\udcFF")", "\x80\xff", ""},
        {R"("caf\ufffd")", "caf\xef\xbf\xbd", ""},
        {R"("\ud83d\udce9")", "\xf0\x9f\x93\xa9", ""},
        {R"("\udc7f")", std::nullopt, "lone trailing surrogate in hex escape at line 1 column 7"},
        {R"("\udd00")", std::nullopt, "lone trailing surrogate in hex escape at line 1 column 7"},
        {R"("\ud800")", std::nullopt, "lone leading surrogate in hex escape at line 1 column 7"},
    };
    for (const Case& c : cases) {
        // parse alone is enough here, because each text is a bare string value.
        const auto value = parse(c.text);
        if (!c.read) {
            ASSERT_FALSE(value.has_value()) << c.text;
            EXPECT_EQ(value.error(), c.error) << c.text;
            continue;
        }
        ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error();
        EXPECT_EQ(read_string(*value), *c.read) << c.text;
    }
}

TEST(JsonRead, RefusesNestingDeeperThanTheBoundWithoutWalkingIt) {
    // The error names column 129, far short of the 100000 brackets, so reading stops at the bound
    // instead of walking the whole text. Nesting of exactly kMaxDepth is still accepted.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto value = parse(deep);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(parse(std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']')).has_value());
}

}  // namespace
}  // namespace vantorel::json
