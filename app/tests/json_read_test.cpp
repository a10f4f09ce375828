/*
 * Tests the checked JSON parser and the call-message and argument decoding built on it.
 * parse_checked returns an outcome and the parsed value. It also returns a path to where nesting
 * passed kMaxNesting and a map from each object to the member names it repeated.
 * parse_call_message keeps a message whose args are too deep answerable by carrying the depth
 * failure into Args, whose errors take the form "invalid args `name` for command `cmd`: ...".
 * Record arguments decode into request structs from either the object or the array form, and
 * choices decode into enums.
 */
#include "lib/json_read.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/args.h"

namespace vantorel {
namespace {

using app::Json;
using app::ParsedJson;
using Outcome = ParsedJson::Outcome;

// For example, levels 3 gives "[[[]]]", an array nested three levels deep.
std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(ParseChecked, StopsAtTheNestingBoundWithThePathToTheDeepLevel) {
    // Exactly kMaxNesting levels is accepted; one level more is TooDeep, and the path then holds
    // kMaxNesting entries.
    EXPECT_EQ(app::parse_checked(nested_arrays(app::kMaxNesting)).outcome, Outcome::Ok);
    const auto deep = app::parse_checked(nested_arrays(app::kMaxNesting + 1));
    EXPECT_EQ(deep.outcome, Outcome::TooDeep);
    EXPECT_EQ(deep.deep_path.size(), app::kMaxNesting);

    // A message far past the bound stops at once; what came before the deep member is kept.
    const auto message = app::parse_checked(R"({"cmd":"x","args":{"a":1,"request":{"r":)" +
                                            nested_arrays(100'000) + "}}}");
    ASSERT_EQ(message.outcome, Outcome::TooDeep);
    EXPECT_EQ(message.value["cmd"], "x");
    EXPECT_EQ(message.value["args"]["a"], 1);
    // Each object level adds its member's name to the path, and each array level adds an empty
    // string.
    ASSERT_GE(message.deep_path.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(message.deep_path.begin(), message.deep_path.begin() + 4),
              (std::vector<std::string>{"args", "request", "r", ""}));

    // A truncated value and trailing text after a complete one are both Malformed, not TooDeep.
    EXPECT_EQ(app::parse_checked(R"({"a":)").outcome, Outcome::Malformed);
    EXPECT_EQ(app::parse_checked(R"({"a":1} x)").outcome, Outcome::Malformed);
}

TEST(ParseChecked, NotesRepeatedNamesPerObjectAndKeepsTheLastValue) {
    auto parsed =
        app::parse_checked(R"({"a":1,"r":{"m":1,"x":0,"m":2,"x":1},"list":[{"p":1,"p":2}],"a":2})");
    ASSERT_EQ(parsed.outcome, Outcome::Ok);
    EXPECT_EQ(parsed.value["a"], 2);
    EXPECT_EQ(parsed.value["r"]["m"], 2);
    // Duplicates are keyed by the address of each object inside parsed.value, so the lookups take
    // references to those very objects; a copy of the value would not match.
    const auto& root = parsed.value.get_ref<const Json::object_t&>();
    const auto& record = parsed.value["r"].get_ref<const Json::object_t&>();
    const auto& element = parsed.value["list"][0].get_ref<const Json::object_t&>();
    // Three objects repeated names: the root "a", the record "m" and "x" in the order of their
    // first repeat, and the list element "p".
    EXPECT_EQ(parsed.duplicates.size(), 3u);
    EXPECT_EQ(parsed.duplicates[&root], std::vector<std::string>{"a"});
    EXPECT_EQ(parsed.duplicates[&record], (std::vector<std::string>{"m", "x"}));
    EXPECT_EQ(parsed.duplicates[&element], std::vector<std::string>{"p"});

    // A value replaced by a later repeat takes its notes with it.
    auto replaced = app::parse_checked(R"({"r":{"m":1,"m":2},"r":{"n":1}})");
    // The first "r" object, with its repeated "m", is replaced, so its entry is dropped and only
    // the root's repeat of "r" remains.
    const auto& kept = replaced.value["r"].get_ref<const Json::object_t&>();
    EXPECT_FALSE(replaced.duplicates.contains(&kept));
    EXPECT_EQ(replaced.duplicates.size(), 1u);
}

TEST(CallMessage, NamesTheArgumentNestedTooDeepOrDropsTheMessage) {
    const auto deep = app::parse_call_message(R"({"key":"k","id":7,"cmd":"c","args":{"items":)" +
                                              nested_arrays(1000) + "}}");
    // The message is still returned with its key, id and cmd so it can be answered, and the depth
    // failure surfaces as a refusal naming the top-level argument "items".
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->key, "k");
    EXPECT_EQ(deep->id, 7u);
    EXPECT_EQ(deep->cmd, "c");
    const auto refusal = app::Args("c", deep->args).refusal();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->text,
              "invalid args `items` for command `c`: arrays and objects nested deeper than 256 "
              "levels");

    // Deep outside the arguments, or not an object at all: nothing to answer.
    EXPECT_FALSE(app::parse_call_message(R"({"x":)" + nested_arrays(1000) + "}").has_value());
    EXPECT_FALSE(app::parse_call_message(nested_arrays(1000)).has_value());
    EXPECT_FALSE(app::parse_call_message("[1]").has_value());

    // Arguments that are absent, null or not an object read as none.
    for (const char* args : {"", R"(,"args":null)", R"(,"args":5)"}) {
        // The three variants are args left out, args null and args a number; each reads as no
        // arguments, so the required key k is missing.
        const auto message = app::parse_call_message(std::string(R"({"cmd":"c")") + args + "}");
        ASSERT_TRUE(message.has_value()) << args;
        EXPECT_EQ(app::Args("c", message->args).text("k").error().text,
                  "invalid args `k` for command `c`: command c missing required key k");
    }
}

TEST(RecordArguments, DecodeIntoTheirStructsFromObjectsAndArrays) {
    const auto decode = [](std::string_view text) {
        return app::Args("archive_create", app::parse_args(text))
            .record<app::ArchiveCreateRequest>("request");
    };
    // Object members in camelCase fill the snake_case fields, and the text "small" selects
    // ArchiveLevel::Small.
    const auto full = decode(
        R"({"request":{"source":"/s","destinationDir":"/d","fileName":"a.zip",
            "excludeRebuildable":true,"level":"small","verify":false,"trashSourceAfter":true}})");
    ASSERT_TRUE(full.has_value()) << full.error().text;
    EXPECT_EQ(full->source, "/s");
    EXPECT_EQ(full->destination_dir, "/d");
    EXPECT_EQ(full->file_name, "a.zip");
    EXPECT_EQ(full->exclude_rebuildable, true);
    EXPECT_EQ(full->level, app::ArchiveLevel::Small);
    EXPECT_EQ(full->verify, false);
    EXPECT_EQ(full->trash_source_after, true);

    // Optional members left out or null stay empty; the array form fills members in order.
    const auto sparse = decode(R"({"request":{"source":"/s","destinationDir":"/d",
                                               "fileName":"a.zip","level":null}})");
    ASSERT_TRUE(sparse.has_value());
    EXPECT_FALSE(sparse->level.has_value());
    EXPECT_FALSE(sparse->verify.has_value());
    // The array form fills source, destinationDir, fileName and excludeRebuildable in order. Here
    // level takes the object form {"fast":null}, and the trailing verify, left out, stays empty.
    const auto array = decode(R"({"request":["/s","/d","a.zip",false,{"fast":null}]})");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->level, app::ArchiveLevel::Fast);
    EXPECT_FALSE(array->verify.has_value());

    // Null is a value in the array form except where the member is nullable text.
    EXPECT_EQ(decode(R"({"request":["/s","/d","a.zip",null]})").error().text,
              "invalid args `request` for command `archive_create`: invalid type: null, expected "
              "a boolean");
    // The fifth element is null, and it is accepted because created_at is nullable text; in the
    // archive case above, null in the boolean slot is refused.
    const auto docker =
        app::Args("docker_remove", app::parse_args(R"({"request":["c","volume","e","i",null]})"))
            .record<app::DockerRemoveRequest>("request");
    ASSERT_TRUE(docker.has_value());
    EXPECT_EQ(docker->kind, app::DockerItemKind::Volume);
    EXPECT_FALSE(docker->created_at.has_value());

    // Each related pair decodes from a two-element array, the unknown member "x" is ignored, and
    // the absent bundle id stays empty.
    const auto uninstall =
        app::Args("apps_uninstall",
                  app::parse_args(
                      R"({"request":{"appPath":"/A.app","related":[["/a","delete"]],"x":{}}})"))
            .record<app::AppUninstallRequest>("request");
    ASSERT_TRUE(uninstall.has_value());
    EXPECT_EQ(uninstall->related, (std::vector<RemovalItem>{{"/a", RemovalMethod::Delete}}));
    EXPECT_FALSE(uninstall->bundle_id.has_value());

    // A choice argument maps its text to the enum, so "dotnet" gives PackageManagerId::Dotnet.
    const auto manager =
        app::Args("packages_manager_plan", app::parse_args(R"({"managerId":"dotnet"})"))
            .choice<app::PackageManagerId>("managerId");
    EXPECT_EQ(manager, app::PackageManagerId::Dotnet);
}

TEST(RecordArguments, RefuseTheFirstRepeatedMemberTheyKnow) {
    const auto decode = [](std::string_view text) {
        return app::Args("stale_scan", app::parse_args(text))
            .record<app::StaleOptions>("options")
            .error()
            .text;
    };
    // The unknown "x" repeats first but is ignored; of the known members, minBytes repeats before
    // months, so minBytes is named.
    EXPECT_EQ(
        decode(R"({"options":{"x":1,"x":2,"minBytes":1,"months":3,"minBytes":2,"months":4}})"),
        "invalid args `options` for command `stale_scan`: duplicate field `minBytes`");
    // A repeat of the arguments object itself keeps the last value, as before.
    const auto last =
        app::Args("stale_scan",
                  app::parse_args(R"({"options":{"months":1},"options":{"months":2}})"))
            .record<app::StaleOptions>("options");
    ASSERT_TRUE(last.has_value());
    // parse_args keeps the later "options" object, so months reads 2.
    EXPECT_EQ(last->months, 2u);
}

}  // namespace
}  // namespace vantorel
