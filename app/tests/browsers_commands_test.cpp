// The browser commands through the router: the scan's records with their members in order, a
// fixture home on this system's layout, and the quit's answers and refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_read.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

using nlohmann::ordered_json;
using testing::AppHarness;
using testing::IsolatedEnv;
using testing::keys;

// Reads the reply as ordered_json so that keys() gives the members in the order the reply text
// holds them. The fixture home places files for three browsers on this system's layout.
TEST(BrowsersScanCommand, AnswersBrowsersInTableOrderWithTheirRecords) {
    IsolatedEnv env;
    AppHarness app;
    // Chrome takes profile display names from "Local State". Here folder "Profile 1" must come
    // back in profiles with the name "Work".
    env.dir().write("home/.config/google-chrome/Local State",
                    R"({"profile":{"info_cache":{"Profile 1":{"name":"Work"}}}})");
    // 9,000 bytes go into the profile's cache folder. The page target's bytes are later required
    // to be strictly greater than 9,000, not equal to it.
    env.dir().write("home/.cache/google-chrome/Profile 1/Cache/Cache_Data/a",
                    std::string(9000, 'a'));
    // The shader cache sits beside the profiles, not inside one. It must come back as target
    // "chrome/shared/gpu-shaders" with a null profile.
    env.dir().write("home/.config/google-chrome/GrShaderCache/s", std::string(100, 's'));
    env.dir().write("home/.cache/mozilla/firefox/x1.default/cache2/entries/e", "e");
    // Safari gets no profiles on this layout, only a shared page-cache target.
    env.dir().write("home/Library/Caches/com.apple.Safari/Cache.db", "c");

    const auto reply = app.call("browsers_scan", {{"jobId", "browsers-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"browsers", "totalBytes"}));
    std::vector<std::string> ids;
    // Adds up each browser's totalBytes, so that the top-level totalBytes can be checked as
    // exactly their sum.
    std::uint64_t total = 0;
    for (const auto& browser : result["browsers"]) {
        ids.push_back(browser["id"]);
        EXPECT_EQ(keys(browser),
                  (std::vector<std::string>{"id", "name", "family", "bundleId", "isRunning",
                                            "profiles", "targets", "totalBytes", "readable"}));
        total += browser["totalBytes"].get<std::uint64_t>();
    }
    // Exactly these three ids, in this order, are expected for this fixture.
    EXPECT_EQ(ids, (std::vector<std::string>{"chrome", "firefox", "safari"}));
    EXPECT_EQ(result["totalBytes"], total);

    const ordered_json& chrome = result["browsers"][0];
    EXPECT_EQ(chrome["name"], "Google Chrome");
    EXPECT_EQ(chrome["family"], "chromium");
    EXPECT_EQ(chrome["bundleId"], "com.google.Chrome");
    EXPECT_EQ(chrome["isRunning"], false);
    EXPECT_EQ(chrome["readable"], true);
    EXPECT_EQ(chrome["profiles"], ordered_json::parse(R"([{"id":"Profile 1","name":"Work"}])"));
    // Two targets: the profile's page cache first, then the shared shader cache.
    ASSERT_EQ(chrome["targets"].size(), 2u);
    const ordered_json& page = chrome["targets"][0];
    EXPECT_EQ(keys(page), (std::vector<std::string>{"id", "kind", "label", "note", "profile",
                                                    "paths", "bytes", "modifiedAt", "removal"}));
    EXPECT_EQ(page["id"], "chrome/Profile 1/page-cache");
    EXPECT_EQ(page["kind"], "page-cache");
    EXPECT_EQ(page["label"], "Page cache");
    EXPECT_EQ(page["note"], "Websites download these again as you browse.");
    EXPECT_EQ(page["profile"], "Profile 1");
    EXPECT_EQ(page["paths"][0]["path"], env.home() + "/.cache/google-chrome/Profile 1/Cache");
    EXPECT_GT(page["bytes"].get<std::uint64_t>(), 9000u);
    // This target has a single path, so that path's bytes must equal the target's bytes.
    EXPECT_EQ(page["paths"][0]["bytes"], page["bytes"]);
    EXPECT_TRUE(page["modifiedAt"].is_string());
    EXPECT_EQ(page["removal"], "delete");
    EXPECT_EQ(chrome["targets"][1]["id"], "chrome/shared/gpu-shaders");
    EXPECT_TRUE(chrome["targets"][1]["profile"].is_null());

    const ordered_json& firefox = result["browsers"][1];
    EXPECT_EQ(firefox["profiles"],
              ordered_json::parse(R"([{"id":"x1.default","name":"default"}])"));
    const ordered_json& safari = result["browsers"][2];
    EXPECT_EQ(safari["family"], "safari");
    EXPECT_EQ(safari["profiles"], ordered_json::array());
    EXPECT_EQ(safari["targets"][0]["id"], "safari/shared/page-cache");
}

// Two Firefox profiles whose folder names differ only in a byte that is not UTF-8: each keeps
// its own ids, its own name from "profiles.ini" and only its own cache.
TEST(BrowsersScanCommand, ProfilesWhoseNamesReadAlikeKeepTheirOwnIds) {
    IsolatedEnv env;
    AppHarness app;
    // The two folder names differ only in the last byte, 0xE9 against 0xE8. Each id, profile and
    // path must keep its own raw bytes rather than collapsing into one.
    const std::string work = "ab.caf\xe9";
    const std::string home = "ab.caf\xe8";
    env.dir().write(
        "home/.mozilla/firefox/profiles.ini",
        "[Profile0]\nName=Work\nPath=" + work + "\n[Profile1]\nName=Home\nPath=" + home + "\n");
    const std::string caches = env.home() + "/.cache/mozilla/firefox/";
    // The sizes differ so the checks at the end can tell the caches apart. The first target, the
    // 0xE8 folder, must reach 4,000,000 bytes, and the second must stay below that.
    env.dir().write("home/.cache/mozilla/firefox/" + work + "/cache2/w",
                    std::string(3'000'000, 'w'));
    env.dir().write("home/.cache/mozilla/firefox/" + home + "/cache2/h",
                    std::string(4'000'000, 'h'));

    const auto reply = app.call("browsers_scan", {{"jobId", "browsers"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    // parse_checked must report Ok on a reply that carries these non-UTF-8 names.
    const auto parsed = app::parse_checked(reply.json);
    ASSERT_EQ(parsed.outcome, app::ParsedJson::Outcome::Ok) << reply.json;
    const app::Json& firefox = parsed.value["browsers"][0];
    ASSERT_EQ(firefox["id"], "firefox");
    // Folders listed in byte order: \xe8 first.
    ASSERT_EQ(firefox["profiles"].size(), 2u);
    EXPECT_EQ(firefox["profiles"][0], app::Json({{"id", home}, {"name", "Home"}}));
    EXPECT_EQ(firefox["profiles"][1], app::Json({{"id", work}, {"name", "Work"}}));
    ASSERT_EQ(firefox["targets"].size(), 2u);
    // i = 0 pairs with the 0xE8 folder and i = 1 with the 0xE9 folder, matching the byte order of
    // the profiles.
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& folder = i == 0 ? home : work;
        const app::Json& target = firefox["targets"][i];
        EXPECT_EQ(target["id"], "firefox/" + folder + "/page-cache");
        EXPECT_EQ(target["profile"], folder);
        ASSERT_EQ(target["paths"].size(), 1u);
        EXPECT_EQ(target["paths"][0]["path"], caches + folder + "/cache2");
    }
    EXPECT_GE(firefox["targets"][0]["bytes"].get<std::uint64_t>(), 4'000'000u);
    EXPECT_LT(firefox["targets"][1]["bytes"].get<std::uint64_t>(), 4'000'000u);
}

TEST(BrowsersQuitCommand, AnswersAndRefusals) {
    IsolatedEnv env;
    AppHarness app;
    // A known browser that is not running is an ok reply with isRunning false. The lower-case
    // "vivaldi" is accepted here, while "Vivaldi" below is refused as unknown.
    const auto idle = app.call("browsers_quit", {{"jobId", "q-1"}, {"browserId", "vivaldi"}});
    ASSERT_TRUE(idle.ok) << idle.json;
    EXPECT_EQ(idle.json, R"({"browserId":"vivaldi","isRunning":false})");

    const auto unknown = app.call("browsers_quit", {{"jobId", "q-2"}, {"browserId", "Vivaldi"}});
    ASSERT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.json,
              R"({"kind":"invalid","message":"Vivaldi is not a browser Vantorel knows"})");

    // A request without browserId fails; only the failure is checked, not its text.
    const auto missing = app.call("browsers_quit", {{"jobId", "q-3"}});
    EXPECT_FALSE(missing.ok);
}

}  // namespace
}  // namespace vantorel
