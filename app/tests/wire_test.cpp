#include "lib/wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantorel {
namespace {

using app::Json;

TEST(WireWriters, WriteErrorsAndReportsWithMembersInOrder) {
    EXPECT_EQ(app::command_error_json({CommandErrorKind::NeedsAdmin, "x"}),
              R"({"kind":"needs-admin","message":"x"})");
    EXPECT_EQ(app::command_error_json({CommandErrorKind::Io, " padded \"quote\" "}),
              R"({"kind":"io","message":" padded \"quote\" "})");
    EXPECT_EQ(app::removal_report_json({}),
              R"({"removed":[],"failed":[],"freedBytes":0,"trashedBytes":0})");

    RemovalReport report;
    report.add_removed({"/a", 10, RemovalMethod::Trash});
    report.add_removed({"/b", 5, RemovalMethod::Delete});
    report.add_failed({"/c\xff", CommandErrorKind::ProtectedPath, "no"});
    EXPECT_EQ(app::removal_report_json(report),
              R"({"removed":[{"path":"/a","bytes":10,"method":"trash"},)"
              R"({"path":"/b","bytes":5,"method":"delete"}],)"
              R"("failed":[{"path":"/c)"
              "\xEF\xBF\xBD"
              R"(","kind":"protected-path","message":"no"}],)"
              R"("freedBytes":5,"trashedBytes":10})");
}

TEST(RemovalItemsReader, AcceptsBothFormsAndWordsEveryFault) {
    struct Case {
        const char* json;
        const char* error;  // null: reads as [{/a, trash}]
    };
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
        const auto items = app::deserialize_removal_items(Json::parse(c.json));
        if (c.error == nullptr) {
            ASSERT_TRUE(items.has_value()) << c.json << ": " << items.error();
            EXPECT_EQ(*items, (std::vector<RemovalItem>{{"/a", RemovalMethod::Trash}})) << c.json;
        } else {
            ASSERT_FALSE(items.has_value()) << c.json;
            EXPECT_EQ(items.error(), c.error) << c.json;
        }
    }
    EXPECT_TRUE(app::deserialize_removal_items(Json::array())->empty());
    EXPECT_EQ(app::deserialize_removal_items(Json::parse(R"([["","delete"]])"))->front().path, "");
}

TEST(RemovalScopeReader, ReadsTheTwoWireNames) {
    EXPECT_EQ(*app::read_removal_scope("automated"), RemovalScope::Automated);
    EXPECT_EQ(*app::read_removal_scope(Json::parse(R"({"user-chosen":null})")),
              RemovalScope::UserChosen);
    EXPECT_EQ(app::read_removal_scope("photos").error(),
              "unknown variant `photos`, expected `automated` or `user-chosen`");
    EXPECT_EQ(app::read_removal_scope(2).error(),
              "invalid type: integer `2`, expected string or map");
}

}  // namespace
}  // namespace vantorel
