// The `app_icon` command: refusals through the router, answers from the cache without the
// main thread, drawings handed to the main thread and cached, and a main thread that is held,
// refuses, or drops the drawing unrun.

#include "icons/icons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "apps/icon.h"
#include "lib/args.h"
#include "lib/command.h"
#include "platform/words.h"
#include "support/fake_port.h"
#include "support/files.h"
#include "support/icns.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;

constexpr std::string_view kDataUrl = "data:image/png;base64,";

/// A bundle whose icon file holds one 128-pixel PNG member.
std::string icon_bundle(const IsolatedEnv& env, const std::string& name) {
    const fs::path bundle = env.dir() / ("apps/" + name);
    testing::write_icon_bundle(bundle, "Icon",
                               testing::icns_file({{"ic07", testing::solid_png(128, 0x3366ccff)}}));
    return bundle.string();
}

std::string cache_folder(const IsolatedEnv& env) {
    return env.home() + "/.cache/com.vantorel.mac/icons";
}

std::vector<std::string> cache_files(const IsolatedEnv& env) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache_folder(env), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

json error_of(const app::Reply& reply) {
    EXPECT_FALSE(reply.ok) << reply.json;
    return json::parse(reply.json);
}

/// Runs the command with its own wait limit and returns the call's id.
std::uint64_t send_with_limit(AppHarness& app, std::uint64_t id, const std::string& path,
                              std::chrono::milliseconds limit) {
    auto ctx = std::make_shared<app::CommandContext>(
        app.shared_state(),
        app::Call{id, "app_icon", app::parse_args(json{{"path", path}}.dump())});
    app::icons::answer_app_icon(ctx, path, limit);
    return id;
}

TEST(AppIconCommand, RefusesWhatIsNoBundle) {
    IsolatedEnv env;
    AppHarness app;
    const std::string gone = env.dir().str() + "/apps/Gone.app";
    // A cache file for the deleted bundle's old key changes nothing.
    env.dir().write("apps/Gone.app/Contents/Info.plist", "<plist/>");
    const auto old_key = apps::icon_cache_path(env.home(), gone);
    ASSERT_TRUE(old_key);
    apps::store_cached_icon(*old_key, "old icon");
    fs::remove_all(gone);

    struct Case {
        json args;
        std::string kind;
        std::string message;
    };
    const std::vector<Case> cases{
        {{{"path", "relative/Foo.app"}}, "invalid", "relative/Foo.app is not an app"},
        {{{"path", ""}}, "invalid", " is not an app"},
        {{{"path", "/Applications/Foo.txt"}}, "invalid", "/Applications/Foo.txt is not an app"},
        {{{"path", gone}}, "not-found", gone + " no longer exists"},
    };
    for (const Case& c : cases) {
        const json error = error_of(app.call("app_icon", c.args));
        EXPECT_EQ(error["kind"], c.kind);
        EXPECT_EQ(error["message"], c.message);
    }
    // A missing argument is the shell's argument error.
    const auto missing = app.call("app_icon", json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(json::parse(missing.json).is_string());
    EXPECT_EQ(app.main_thread->posted(), 0U);
}

TEST(AppIconCommand, DrawsOnTheMainThreadOnceThenAnswersFromTheCache) {
    IsolatedEnv env;
    AppHarness app;
    const std::string path = icon_bundle(env, "Tool.app");
    const auto first = app.call("app_icon", {{"path", path}});
    ASSERT_TRUE(first.ok) << first.json;
    const std::string url = json::parse(first.json);
    ASSERT_TRUE(url.starts_with(kDataUrl));
    EXPECT_EQ(app.main_thread->posted(), 1U);
    ASSERT_EQ(cache_files(env).size(), 1U);
    const auto cached = apps::read_cached_icon(cache_folder(env) + "/" + cache_files(env)[0]);
    ASSERT_TRUE(cached);
    EXPECT_EQ(apps::base64_encode(*cached), url);
    const auto image = testing::decode_png(*cached);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 64);

    const auto again = app.call("app_icon", {{"path", path}});
    EXPECT_EQ(json::parse(again.json), url);
    EXPECT_EQ(app.main_thread->posted(), 1U);

    // Whatever bytes the cache file holds are served as they are.
    apps::store_cached_icon(cache_folder(env) + "/" + cache_files(env)[0], "not a png");
    EXPECT_EQ(json::parse(app.call("app_icon", {{"path", path}}).json),
              apps::base64_encode("not a png"));

    // Touching Info.plist draws again under a new name; the old file stays.
    const std::string plist = path + "/Contents/Info.plist";
    const struct utimbuf later { 1'800'000'000, 1'800'000'000 };
    ASSERT_EQ(::utime(plist.c_str(), &later), 0);
    EXPECT_EQ(json::parse(app.call("app_icon", {{"path", path}}).json), url);
    EXPECT_EQ(app.main_thread->posted(), 2U);
    EXPECT_EQ(cache_files(env).size(), 2U);
}

// Whatever stands at the cache file's name that is no regular file of a drawn icon's size is a
// miss: the icon is drawn again and the entry replaced, never waited on or read without end.
TEST(AppIconCommand, CacheEntryThatIsNoIconFileIsAMiss) {
    IsolatedEnv env;
    AppHarness app;
    const auto drawn = app.call("app_icon", {{"path", icon_bundle(env, "Reference.app")}});
    ASSERT_TRUE(drawn.ok) << drawn.json;
    const std::string url = json::parse(drawn.json);

    struct Case {
        std::string name;
        std::function<void(const std::string&)> place;
        bool replaced;
    };
    const std::vector<Case> cases{
        {"a file past the size bound",
         [](const std::string& file) {
             std::ofstream(file, std::ios::binary)
                 << std::string(apps::kCachedIconMaxBytes + 1, 'i');
         },
         true},
        {"a folder", [](const std::string& file) { fs::create_directories(file); }, false},
        {"a named pipe",
         [](const std::string& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }, true},
        {"a link to an endless device",
         [](const std::string& file) { fs::create_symlink("/dev/zero", file); }, true},
    };
    std::size_t posted = app.main_thread->posted();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.name);
        const std::string path = icon_bundle(env, "Tool " + std::to_string(k) + ".app");
        const auto file = apps::icon_cache_path(env.home(), path);
        ASSERT_TRUE(file);
        fs::create_directories(fs::path(*file).parent_path());
        c.place(*file);
        app::Reply reply;
        EXPECT_FALSE(testing::stuck_on_pipes({*file}, [&] {
            reply = app.call("app_icon", {{"path", path}});
        }));
        ASSERT_TRUE(reply.ok);
        // Compared whole, not printed: a served cache file could be megabytes long.
        EXPECT_TRUE(json::parse(reply.json) == url) << "not the drawn icon";
        EXPECT_EQ(app.main_thread->posted(), ++posted);
        EXPECT_EQ(fs::is_regular_file(fs::symlink_status(*file)), c.replaced);
        if (!c.replaced) continue;
        const auto cached = apps::read_cached_icon(*file);
        ASSERT_TRUE(cached);
        EXPECT_TRUE(apps::base64_encode(*cached) == url) << "not the drawn icon";
    }
}

TEST(AppIconCommand, FailuresOfTheDrawingAndTheHandOver) {
    IsolatedEnv env;
    AppHarness app;
    const std::string bare = env.dir().str() + "/apps/Bare.app";
    testing::write_icon_bundle(bare, std::nullopt, std::nullopt);
    json error = error_of(app.call("app_icon", {{"path", bare}}));
    EXPECT_EQ(error,
              (json{{"kind", "io"}, {"message", std::string(platform::words().icon_not_drawn)}}));
    EXPECT_TRUE(cache_files(env).empty());

    app.main_thread->refuse = "the main loop has ended";
    error = error_of(app.call("app_icon", {{"path", icon_bundle(env, "Tool.app")}}));
    EXPECT_EQ(error, (json{{"kind", "io"}, {"message", "the main loop has ended"}}));
}

TEST(AppIconCommand, HeldMainThreadTimesOutAndCachesNothing) {
    IsolatedEnv env;
    AppHarness app;
    const std::string path = icon_bundle(env, "Tool.app");
    app.main_thread->hold();
    const auto id = send_with_limit(app, 1001, path, std::chrono::milliseconds(200));
    const json error = error_of(app.port->wait_reply(id));
    EXPECT_EQ(error, (json{{"kind", "io"}, {"message", "Drawing the icon took too long"}}));
    // The drawing finishing afterwards goes nowhere and is not cached.
    app.main_thread->release();
    app.wait_idle();
    EXPECT_TRUE(cache_files(env).empty());
    // A later call draws.
    EXPECT_TRUE(json::parse(app.call("app_icon", {{"path", path}}).json)
                    .get<std::string>()
                    .starts_with(kDataUrl));
    EXPECT_EQ(cache_files(env).size(), 1U);
}

TEST(AppIconCommand, DrawingDroppedUnrunEndsTheWaitAtOnce) {
    IsolatedEnv env;
    AppHarness app;
    app.main_thread->hold();
    // A wait far longer than the test's own watchdog: only the dropped drawing can end it.
    const auto id = send_with_limit(app, 1002, icon_bundle(env, "Tool.app"), std::chrono::hours(1));
    app.main_thread->release(false);
    const json error = error_of(app.port->wait_reply(id));
    EXPECT_EQ(error["message"], "Drawing the icon took too long");
}

TEST(AppIconCommand, SameBundleTwiceAtOnce) {
    IsolatedEnv env;
    AppHarness app;
    const std::string path = icon_bundle(env, "Tool.app");
    app.main_thread->hold();
    const auto a = app.send("app_icon", {{"path", path}});
    const auto b = app.send("app_icon", {{"path", path}});
    // Both are waiting for the main thread before it runs either drawing.
    ASSERT_TRUE(testing::wait_until([&] { return app.main_thread->posted() >= 2; }));
    ASSERT_EQ(app.main_thread->posted(), 2U);
    app.main_thread->release();
    const auto first = app.port->wait_reply(a);
    const auto second = app.port->wait_reply(b);
    ASSERT_TRUE(first.ok) << first.json;
    EXPECT_EQ(first.json, second.json);
    EXPECT_EQ(cache_files(env).size(), 1U);
}

}  // namespace
}  // namespace vantorel
