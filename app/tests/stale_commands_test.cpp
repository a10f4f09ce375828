// The unused-folder scan through the router: the result's members in order, the refusals the
// page sees, and the job's progress events.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file_times.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppHarness;
using testing::IsolatedEnv;
using testing::keys;

// utimensat takes the access time first and the modification time second, and both are set to the
// given seconds since the epoch. AT_SYMLINK_NOFOLLOW changes a link itself rather than its target.
void age(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StaleCommand, AnswersEveryGroupWithMembersInOrder) {
    IsolatedEnv env;
    AppHarness app;
    // The file is 300,000 bytes, which is above the minBytes of 100,000 asked for below, so its
    // folder qualifies by size.
    env.dir().write("home/Old/data.bin", std::string(300'000, 'x'));
    // This is now minus 1200 days, and each day is 86,400 seconds.
    const std::int64_t old = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() -
                             1200 * 86'400;
    age(env.home() + "/Old/data.bin", old);
    // The folder is aged as well, after its file was written, because writing into it set its own
    // modification time to now.
    age(env.home() + "/Old", old);

    // With 36 months asked for, the groups come back as 3, 6, 12, 24 and 36. A folder idle for
    // 1200 days (about 39 months) lands in each of them.
    const auto reply = app.call(
        "stale_scan", {{"jobId", "stale-1"}, {"options", {{"months", 36}, {"minBytes", 100000}}}});
    ASSERT_TRUE(reply.ok) << reply.json;
    // ordered_json keeps members in the order the reply wrote them, so keys checks their order and
    // not just their presence.
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"root", "months", "minBytes", "groups"}));
    EXPECT_EQ(result["root"], env.home());
    EXPECT_EQ(result["months"], 36);
    EXPECT_EQ(result["minBytes"], 100000);
    std::vector<int> months;
    for (const auto& group : result["groups"]) {
        months.push_back(group["months"].get<int>());
        EXPECT_EQ(keys(group), (std::vector<std::string>{"months", "folders", "totalBytes"}));
        ASSERT_EQ(group["folders"].size(), 1u);
        const ordered_json& folder = group["folders"][0];
        EXPECT_EQ(keys(folder), (std::vector<std::string>{"path", "name", "bytes", "files",
                                                          "lastModified", "lastUsed", "lastTouched",
                                                          "idleDays", "isBundle", "removal"}));
        EXPECT_EQ(folder["path"], env.home() + "/Old");
        EXPECT_EQ(folder["name"], "Old");
        EXPECT_EQ(folder["files"], 1);
        // Where access times stand in for the last use, the file was last read when written.
        if (platform::folder_use_from_access_times() && platform::access_times_kept(env.home())) {
            EXPECT_EQ(folder["lastUsed"], folder["lastModified"]);
        } else {
            EXPECT_EQ(folder["lastUsed"], nullptr);
        }
        EXPECT_EQ(folder["lastTouched"], folder["lastModified"]);
        // The 1200 idle days come from the times set by age above.
        EXPECT_EQ(folder["idleDays"], 1200);
        EXPECT_EQ(folder["isBundle"], false);
        EXPECT_EQ(folder["removal"], "trash");
        EXPECT_EQ(group["totalBytes"], folder["bytes"]);
    }
    EXPECT_EQ(months, (std::vector<int>{3, 6, 12, 24, 36}));

    std::vector<std::string> phases;
    json done;
    for (const auto& event : app.port->events()) {
        const json payload = json::parse(event.payload);
        if (event.name != "job-progress" || payload["jobId"] != "stale-1") continue;
        // Repeated events of one phase are folded into a single entry, so phases records each
        // change of phase once, in order.
        if (phases.empty() || phases.back() != payload["phase"]) phases.push_back(payload["phase"]);
        if (payload["phase"] == "done") done = payload;
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"scanning", "checking", "done"}));
    EXPECT_EQ(done["done"], 1);
    EXPECT_EQ(done["total"], 1);
    // Index 4 is the 36-month group, the last one, and its total must match the bytes in the final
    // event.
    EXPECT_EQ(done["bytes"], result["groups"][4]["totalBytes"]);
    EXPECT_EQ(done["current"], nullptr);
}

TEST(StaleCommand, DefaultsAndRefusals) {
    IsolatedEnv env;
    AppHarness app;
    // Empty options fall back to 6 months and 100,000,000 bytes, which gives four empty groups
    // from 3 to 24 months, since nothing was written into the home.
    const auto defaults = app.call("stale_scan", {{"jobId", "j"}, {"options", json::object()}});
    ASSERT_TRUE(defaults.ok) << defaults.json;
    EXPECT_EQ(defaults.json, "{\"root\":\"" + env.home() +
                                 "\",\"months\":6,\"minBytes\":100000000,\"groups\":["
                                 "{\"months\":3,\"folders\":[],\"totalBytes\":0},"
                                 "{\"months\":6,\"folders\":[],\"totalBytes\":0},"
                                 "{\"months\":12,\"folders\":[],\"totalBytes\":0},"
                                 "{\"months\":24,\"folders\":[],\"totalBytes\":0}]}");

    struct Case {
        std::string args;
        bool ok;
        std::string reply;
    };
    // months 0 decodes, and the command then refuses it with its own object. The other cases fail
    // decoding and come back as quoted strings. A negative number fails as u64 for minBytes and as
    // u32 for months.
    const std::vector<Case> cases{
        {R"({"jobId":"j","options":{"months":0}})", false,
         R"({"kind":"invalid","message":"Pick at least one month"})"},
        {R"({"jobId":"j","options":{"minBytes":1,"minBytes":2}})", false,
         R"("invalid args `options` for command `stale_scan`: duplicate field `minBytes`")"},
        {R"({"jobId":"j","options":{"minBytes":-5}})", false,
         R"("invalid args `options` for command `stale_scan`: invalid value: integer `-5`, expected u64")"},
        {R"({"jobId":"j","options":{"minBytes":1.5}})", false,
         R"("invalid args `options` for command `stale_scan`: invalid type: floating point `1.5`, expected u64")"},
        {R"({"jobId":"j","options":{"months":-1}})", false,
         R"("invalid args `options` for command `stale_scan`: invalid value: integer `-1`, expected u32")"},
    };
    for (const auto& c : cases) {
        const auto id = app.send_text("stale_scan", c.args);
        ASSERT_NE(id, 0u);
        const auto reply = app.port->wait_reply(id);
        EXPECT_EQ(reply.ok, c.ok) << c.args;
        EXPECT_EQ(reply.json, c.reply) << c.args;
    }
}

}  // namespace
}  // namespace vantorel
