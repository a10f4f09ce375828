#include "lib/wire.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "jobs/jobs.h"

namespace vantorel {
namespace {

using app::Json;

// Strings the page receives: escapes, characters kept as they are, and every kind of bad
// UTF-8, each bad byte as the lone low surrogate that stands for it. The writer and the compact
// text of a JSON document agree byte for byte, since both write replies, and what the page
// sends back reads as the very bytes that were written.
TEST(JsonWriter, WritesStringsSoThatTheyReadBackAsTheSameBytes) {
    // Pairs the raw bytes with the exact quoted JSON text every writer must produce for them.
    struct Case {
        std::string text;
        std::string expected;  // the JSON text, quotes included
    };
    std::string controls;
    for (char c = 0; c < 0x20; ++c) controls.push_back(c);
    const Case cases[] = {
        {"", R"("")"},
        {"plain /a b", R"("plain /a b")"},
        {"\"quote\" back\\slash", R"("\"quote\" back\\slash")"},
        {controls, R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r)"
                   R"(\u000e\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019)"
                   R"(\u001a\u001b\u001c\u001d\u001e\u001f")"},
        {"del\x7f caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF",
         "\"del\x7f caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBF\""},
        // A real U+FFFD is a character like any other.
        {"caf\xEF\xBF\xBD.txt", "\"caf\xEF\xBF\xBD.txt\""},
        // One stand-in per byte that is not part of valid UTF-8: a stray continuation byte,
        // bytes that can never start a character, overlongs, surrogates, beyond U+10FFFF,
        // cut-off characters, Latin-1.
        {"a\x80"
         "b",
         R"("a\udc80b")"},
        {"\xFF\xFE", R"("\udcff\udcfe")"},
        {"\xC0\xAF", R"("\udcc0\udcaf")"},
        {"\xE0\x80\xAF", R"("\udce0\udc80\udcaf")"},
        {"\xED\xA0\x80x", R"("\udced\udca0\udc80x")"},
        {"\xED\xB3\xA9", R"("\udced\udcb3\udca9")"},
        {"\xF4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
        {"\xF0\x9F\x98", R"("\udcf0\udc9f\udc98")"},
        {"\xE2\x82 \xF0\x9F\x98\"", R"("\udce2\udc82 \udcf0\udc9f\udc98\"")"},
        {"\xC3", R"("\udcc3")"},
        {"Fotos \xe9t\xe9/caf\xe9\xEF\xBF\xBD", "\"Fotos \\udce9t\\udce9/caf\\udce9\xEF\xBF\xBD\""},
    };
    // Each case is checked three ways: json_string, compact_json of a Json string, and JsonWriter
    // with the text as both key and value.
    for (const auto& c : cases) {
        EXPECT_EQ(app::json_string(c.text), c.expected) << testing::PrintToString(c.text);
        EXPECT_EQ(app::json_string(c.text), app::compact_json(Json(c.text)))
            << testing::PrintToString(c.text);
        app::JsonWriter w;
        w.begin_object().field(c.text, c.text).end_object();
        const std::string object = w.take();
        EXPECT_EQ(object, "{" + c.expected + ":" + c.expected + "}");
        // Read back, as a member name and as a value, inside and beside other strings.
        const auto read =
            app::parse_checked(R"({"before":"x",)" + object.substr(1, object.size() - 2) +
                               R"(,"list":["y",)" + c.expected + "]}");
        ASSERT_EQ(read.outcome, app::ParsedJson::Outcome::Ok) << testing::PrintToString(c.text);
        EXPECT_EQ(read.value["before"], "x");
        // Looking up by the raw bytes proves the key was decoded back to those bytes, not kept in
        // escaped form.
        EXPECT_EQ(read.value[c.text], c.text) << testing::PrintToString(c.text);
        EXPECT_EQ(read.value["list"], Json::array({"y", c.text})) << testing::PrintToString(c.text);
    }
}

// A lone surrogate stands only for a byte from 0x80 to 0xFF; any other is a malformed message,
// and escapes that are no stand-in read as they always did.
TEST(ParseChecked, ReadsStandInsForBytesAndNothingElse) {
    struct Case {
        std::string text;
        // An empty optional marks input that must be rejected as malformed.
        std::optional<std::string> value;  // none: malformed
    };
    const Case cases[] = {
        {R"(["\udce9"])", "\xe9"},
        {R"(["\uDCE9\uDC80"])", "\xe9\x80"},
        {R"(["\ud83d\ude00\udce9"])", "\xF0\x9F\x98\x80\xe9"},
        {R"(["\u00e9\/\t\udcff\"\\"])", "\xC3\xA9/\t\xff\"\\"},
        {R"(["\ufffd"])", "\xEF\xBF\xBD"},
        {R"(["\udc41"])", std::nullopt},
        {R"(["\udc7f"])", std::nullopt},
        {R"(["\ud800\udce9"])", "\xF0\x90\x83\xA9"},
        {R"(["\ud800x\udce9"])", std::nullopt},
        {R"(["\udce9)", std::nullopt},
        {R"(["\udce9", )", std::nullopt},
        {"[\"\xe9\\udce9\"]", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = app::parse_checked(c.text);
        // For malformed input only the outcome is compared; the value is not inspected.
        if (!c.value) {
            EXPECT_EQ(read.outcome, app::ParsedJson::Outcome::Malformed) << c.text;
            continue;
        }
        ASSERT_EQ(read.outcome, app::ParsedJson::Outcome::Ok) << c.text;
        EXPECT_EQ(read.value, Json::array({*c.value})) << c.text;
    }
    // Repeated member names are still noted when one of them carries a stand-in.
    const auto repeated = app::parse_checked(R"({"caf\udce9":1,"caf\udce9":2})");
    ASSERT_EQ(repeated.outcome, app::ParsedJson::Outcome::Ok);
    EXPECT_EQ(repeated.value["caf\xe9"], 2);
    ASSERT_EQ(repeated.duplicates.size(), 1u);
    EXPECT_EQ(repeated.duplicates.begin()->second, std::vector<std::string>{"caf\xe9"});
}

TEST(JsonWriter, WritesValuesCompactlyWithCommasWhereTheyBelong) {
    app::JsonWriter w;
    w.begin_object()
        .field("text", "trash")  // a literal stays a string, never a boolean
        .field("max", std::numeric_limits<std::uint64_t>::max())
        .field("id", std::uint32_t{7})
        .field("yes", true)
        .field("no", false)
        .field("none", nullptr)
        .field("absent", std::optional<std::uint64_t>{})
        .field("present", std::optional<std::string>{"x"})
        .key("reals")
        .begin_array()
        .value(1.0)
        .value(0.25)
        .value(0.1 + 0.2)
        .value(123456789012.0)
        .value(1e-7)
        .value(0.0)
        .end_array()
        .key("empty")
        .begin_object()
        .end_object()
        .key("rows")
        .begin_array()
        .begin_array()
        .end_array()
        .begin_object()
        .field("a", std::uint64_t{1})
        .end_object()
        .null()
        .end_array()
        .end_object();
    // Doubles always keep a decimal point or exponent: 1.0 stays 1.0, 0.1+0.2 keeps 17 significant
    // digits, and 1e-7 prints as 1e-07. An empty optional writes null, and a string literal stays
    // a string. The writer places commas itself, including after nested empty containers.
    EXPECT_EQ(w.take(),
              R"({"text":"trash","max":18446744073709551615,"id":7,"yes":true,"no":false,)"
              R"("none":null,"absent":null,"present":"x",)"
              R"("reals":[1.0,0.25,0.30000000000000004,123456789012.0,1e-07,0.0],)"
              R"("empty":{},"rows":[[],{"a":1},null]})");
    // The writer starts over after `take`.
    w.value(std::uint64_t{3});
    // take empties the writer, so a single value written afterwards is a whole document, "3".
    EXPECT_EQ(w.take(), "3");
}

TEST(CompactJson, WritesBadUtf8AsStandInsInsteadOfFailing) {
    EXPECT_EQ(app::compact_json(Json{{"b", {1, nullptr}}, {"a", "x\xFF"}}),
              R"({"a":"x\udcff","b":[1,null]})");
    // The empty key sorts first, and an empty object is written as {}.
    EXPECT_EQ(app::compact_json(Json{{"deep", {{{"k", {2.5, true, -3}}}}}, {"", Json::object()}}),
              R"({"":{},"deep":[{"k":[2.5,true,-3]}]})");
    EXPECT_EQ(app::compact_json(Json("/h/Fotos \xe9t\xe9")), R"("/h/Fotos \udce9t\udce9")");
}

TEST(WireWriters, WriteJobProgressWithEveryMemberInOrder) {
    // An unset total or current is written as null rather than left out, so all six members are
    // always present.
    EXPECT_EQ(app::job_progress_json("j", {"scanning", 3, std::nullopt, 5, std::nullopt}),
              R"({"jobId":"j","phase":"scanning","done":3,"total":null,"bytes":5,"current":null})");
    EXPECT_EQ(app::job_progress_json("j\"", {"removing", 1, 2, 0, "/a\xFF"}),
              "{\"jobId\":\"j\\\"\",\"phase\":\"removing\",\"done\":1,\"total\":2,\"bytes\":0,"
              R"("current":"/a\udcff"})");
}

TEST(WireWriters, WriteErrorsAndReportsWithMembersInOrder) {
    EXPECT_EQ(app::command_error_json({CommandErrorKind::NeedsAdmin, "x"}),
              R"({"kind":"needs-admin","message":"x"})");
    EXPECT_EQ(app::command_error_json({CommandErrorKind::Io, " padded \"quote\" "}),
              R"({"kind":"io","message":" padded \"quote\" "})");
    // An empty report still writes both arrays and both totals.
    EXPECT_EQ(app::removal_report_json({}),
              R"({"removed":[],"failed":[],"freedBytes":0,"trashedBytes":0})");

    // Here the Delete removal of 5 bytes shows up as freedBytes and the Trash removal of 10 bytes
    // as trashedBytes.
    RemovalReport report;
    report.add_removed({"/a", 10, RemovalMethod::Trash});
    report.add_removed({"/b", 5, RemovalMethod::Delete});
    report.add_failed({"/c\xff", CommandErrorKind::ProtectedPath, "no"});
    EXPECT_EQ(app::removal_report_json(report),
              R"({"removed":[{"path":"/a","bytes":10,"method":"trash"},)"
              R"({"path":"/b","bytes":5,"method":"delete"}],)"
              R"("failed":[{"path":"/c\udcff","kind":"protected-path","message":"no"}],)"
              R"("freedBytes":5,"trashedBytes":10})");
    // A message is for reading: a byte that is not UTF-8 in it shows as U+FFFD, wherever the
    // message was made.
    EXPECT_EQ(app::command_error_json({CommandErrorKind::NotFound, "/c\xff no longer exists"}),
              "{\"kind\":\"not-found\",\"message\":\"/c\xEF\xBF\xBD no longer exists\"}");
    RemovalReport odd;
    odd.add_failed({"/c\xff", CommandErrorKind::Io, "/c\xff: gone"});
    EXPECT_EQ(app::removal_report_json(odd),
              R"({"removed":[],"failed":[{"path":"/c\udcff","kind":"io","message":"/c)"
              "\xEF\xBF\xBD"
              R"(: gone"}],"freedBytes":0,"trashedBytes":0})");
}

TEST(RemovalItemsReader, AcceptsBothFormsAndWordsEveryFault) {
    // A null error means the input must read as exactly one item, path /a with method Trash.
    struct Case {
        const char* json;
        const char* error;  // null: reads as [{/a, trash}]
    };
    // Items are accepted as objects, where extra members such as bytes are ignored, or as
    // two-element arrays. method may be a string or a map with one key whose value is null. Each
    // rejection reports its first fault in fixed wording.
    const Case cases[] = {
        {R"([{"path":"/a","method":"trash","bytes":5}])", nullptr},
        {R"([["/a","trash"]])", nullptr},
        {R"([{"method":{"trash":null},"path":"/a"}])", nullptr},
        {R"({"path":"/a"})", "invalid type: map, expected a sequence"},
        {R"(["/a"])", "invalid type: string \"/a\", expected struct RemovalItem"},
        {R"([{"path":5,"method":"trash"}])", "invalid type: integer `5`, expected a string"},
        {R"([[]])", "invalid length 0, expected struct RemovalItem with 2 elements"},
        {R"([["/a"]])", "invalid length 1, expected struct RemovalItem with 2 elements"},
        {R"([["/a","delete",true]])", "invalid length 3, expected fewer elements in array"},
        {R"([{}])", "missing field `path`"},
        {R"([{"path":"/a"}])", "missing field `method`"},
        {R"([{"path":"/a","method":"Trash"}])",
         "unknown variant `Trash`, expected `trash` or `delete`"},
        {R"([{"path":"/a","method":{"trash":1}}])", "invalid type: integer `1`, expected unit"},
        {R"([{"path":"/a","method":{"trash":null,"delete":null}}])",
         "invalid value: map, expected map with a single key"},
        {R"([{"path":"/a","method":{"bin":null}}])",
         "unknown variant `bin`, expected `trash` or `delete`"},
        {R"([{"path":"/a","method":true}])",
         "invalid type: boolean `true`, expected string or map"},
    };
    for (const auto& c : cases) {
        // Each input is parsed into a Json value first, so the reader never sees raw text.
        const auto items = app::deserialize_removal_items(Json::parse(c.json));
        if (c.error == nullptr) {
            ASSERT_TRUE(items.has_value()) << c.json << ": " << items.error();
            EXPECT_EQ(*items, (std::vector<RemovalItem>{{"/a", RemovalMethod::Trash}})) << c.json;
        } else {
            ASSERT_FALSE(items.has_value()) << c.json;
            EXPECT_EQ(items.error(), c.error) << c.json;
        }
    }
    // An empty array is accepted and gives no items, and an empty path string is not rejected by
    // the reader.
    EXPECT_TRUE(app::deserialize_removal_items(Json::array())->empty());
    EXPECT_EQ(app::deserialize_removal_items(Json::parse(R"([["","delete"]])"))->front().path, "");
}

TEST(RemovalScopeReader, ReadsTheTwoWireNames) {
    // A plain string and a one-key map with a null value both select a scope variant.
    EXPECT_EQ(*app::read_removal_scope("automated"), RemovalScope::Automated);
    EXPECT_EQ(*app::read_removal_scope(Json::parse(R"({"user-chosen":null})")),
              RemovalScope::UserChosen);
    EXPECT_EQ(app::read_removal_scope("photos").error(),
              "unknown variant `photos`, expected `automated` or `user-chosen`");
    // Input that is neither a string nor a map is rejected with its type and value named.
    EXPECT_EQ(app::read_removal_scope(2).error(),
              "invalid type: integer `2`, expected string or map");
}

}  // namespace
}  // namespace vantorel
