// The Docker commands through the router, against the stand-in engine reached through the
// real curl: the scan's reply member by member, progress, a checked deletion, and refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/words.h"
#include "support/fake_engine.h"
#include "support/fake_port.h"
#include "support/hanging_tool.h"
#include "support/isolated_env.h"
#include "support/stop_job.h"
#include "support/wait.h"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::AppHarness;
using testing::FakeEngine;
using testing::IsolatedEnv;

constexpr std::string_view kReport = R"({"LayersSize": 700,
  "Images": [{"Id": "sha256:aa11", "RepoTags": ["web:1"], "Size": 700, "SharedSize": 0,
              "Containers": 0}],
  "Containers": [{"Id": "c1", "Names": ["/old"], "Image": "web:1", "State": "exited"}],
  "Volumes": [{"Name": "data", "Driver": "local", "CreatedAt": "2026-01-02T03:04:05Z",
               "UsageData": {"Size": 40, "RefCount": 0}}]})";

// OrbStack's standard socket under the test's home, with the engine "E1" serving `kReport`
// until the volume is deleted.
struct DockerApp {
    IsolatedEnv env;
    std::unique_ptr<FakeEngine> engine;
    AppHarness app;

    DockerApp() {
        env.set("VANTOREL_TOOL_CURL", "/usr/bin/curl");
        engine = std::make_unique<FakeEngine>(
            platform::home_location(env.home(), ".orbstack/run/docker.sock"),
            fmt::format(R"({{"routes": [
              {{"method": "DELETE", "path": "/volumes/data?force=false", "status": 204,
               "then": "gone"}},
              {{"state": "gone", "method": "GET", "path": "/system/df",
               "body": {{"LayersSize": 700}}}},
              {{"method": "GET", "path": "/info", "body": {{"ID": "E1"}}}},
              {{"method": "GET", "path": "/system/df", "body": {}}}]}})",
                        kReport));
    }
};

TEST(DockerCommands, ScanAnswersEveryEngineInTheFixedMemberOrder) {
    DockerApp d;
    const auto reply = d.app.call("docker_scan", {{"jobId", "scan-1"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const std::string socket = platform::home_location(d.env.home(), ".orbstack/run/docker.sock");
    EXPECT_EQ(
        reply.json,
        fmt::format(
            R"({{"engines":[{{"id":"E1","context":"orbstack","name":"OrbStack","socket":"{}",)"
            R"("usage":{{"imageBytes":700,"containerBytes":null,"volumeBytes":40,"buildCacheBytes":0,"items":[)"
            R"({{"id":"sha256:aa11","name":"web:1","kind":"image","bytes":700,"sharedBytes":0,)"
            R"("detail":"No container references","removalBlocked":null,"createdAt":null}},)"
            R"({{"id":"c1","name":"old","kind":"container","bytes":null,"sharedBytes":null,)"
            R"("detail":"exited · web:1","removalBlocked":null,"createdAt":null}},)"
            R"({{"id":"data","name":"data","kind":"volume","bytes":40,"sharedBytes":null,)"
            R"("detail":"local · No container references","removalBlocked":null,)"
            R"("createdAt":"2026-01-02T03:04:05Z"}}]}},"error":null}}],)"
            R"("warning":"{}"}})",
            socket, platform::words().docker_cli_missing));
    std::vector<std::string> phases;
    for (const auto& event : d.app.port->events()) {
        const json payload = json::parse(event.payload);
        if (event.name == "job-progress" && payload["jobId"] == "scan-1")
            phases.push_back(payload["phase"]);
    }
    EXPECT_EQ(phases,
              (std::vector<std::string>{"Finding local Docker engines", "Measuring OrbStack"}));
}

// A Unix socket that takes connections into its queue and never answers them.
struct SilentListener {
    int fd = -1;
    void listen_at(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 8), 0);
    }
    ~SilentListener() {
        if (fd >= 0) ::close(fd);
    }
};

// Stop while a tool of the scan hangs: the Docker CLI listing its contexts, or curl asking an
// engine that took the connection and never answers. Both only read, so the job answers as a
// cancelled job does at once, instead of at the CLI's 15 s or curl's 60 s, and leaves nothing
// running.
TEST(DockerCommands, StopEndsTheToolThatIsRunning) {
    for (const bool hanging_cli : {true, false}) {
        IsolatedEnv env;
        const std::filesystem::path marker = std::filesystem::path(env.dir().str()) / "started";
        const std::filesystem::path finished = std::filesystem::path(env.dir().str()) / "ended";
        SilentListener listener;
        if (hanging_cli) {
            env.write_tool("docker", testing::hanging_script(marker));
        } else {
            // The real curl, marking its start, and its own end had it come.
            env.set("VANTOREL_TOOL_CURL",
                    env.write_tool("curl", "#!/bin/sh\necho $$ >> '" + marker.string() +
                                               "'\n/usr/bin/curl \"$@\"\necho > '" +
                                               finished.string() + "'\n"));
            listener.listen_at(platform::home_location(env.home(), ".orbstack/run/docker.sock"));
        }
        AppHarness app;
        const auto stopped =
            testing::stop_when_tools_started(app, "docker_scan", {{"jobId", "scan-1"}}, {marker});
        ASSERT_TRUE(stopped.tools_started) << hanging_cli;
        EXPECT_FALSE(stopped.reply.ok) << hanging_cli;
        EXPECT_EQ(stopped.reply.json, R"({"kind":"cancelled","message":"Cancelled"})")
            << hanging_cli;
        EXPECT_TRUE(stopped.tools_ended) << hanging_cli;
        EXPECT_FALSE(std::filesystem::exists(finished)) << "curl ran until its own limit";
    }
}

// A Docker CLI that never answers (as one whose configuration is a FIFO nobody writes to) is
// killed at its limit, and the scan goes on with the standard sockets, as it does for a CLI
// that failed: the reply carries the engine and says why the contexts are missing.
TEST(DockerCommands, ScanPastAHangingCliMeasuresTheStandardSockets) {
    DockerApp d;
    const std::filesystem::path marker = std::filesystem::path(d.env.dir().str()) / "started";
    const std::string cli = d.env.write_tool("docker", testing::hanging_script(marker));
    const auto reply = d.app.call("docker_scan", {{"jobId", "scan-1"}});
    const auto runs = testing::marked_runs(marker);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_group_ended(runs[0].group); }));
    testing::kill_process_group(runs[0].group);
    ASSERT_TRUE(reply.ok) << reply.json;
    const json result = json::parse(reply.json);
    ASSERT_EQ(result["engines"].size(), 1u);
    EXPECT_EQ(result["engines"][0]["id"], "E1");
    EXPECT_EQ(result["engines"][0]["context"], "orbstack");
    EXPECT_EQ(result["warning"],
              "Docker contexts could not be read. Checking standard local sockets. " + cli +
                  " took longer than 15s");
}

TEST(DockerCommands, RemoveDeletesAfterTheChecksAndConfirms) {
    DockerApp d;
    const json volume = {{"context", "orbstack"},
                         {"kind", "volume"},
                         {"engineId", "E1"},
                         {"itemId", "data"},
                         {"createdAt", "2026-01-02T03:04:05Z"}};
    json replaced = volume;
    replaced.erase("createdAt");
    const auto refused = d.app.call("docker_remove", {{"jobId", "r-1"}, {"request", replaced}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(json::parse(refused.json),
              json({{"kind", "invalid"},
                    {"message",
                     "This volume was replaced since the scan. Scan again before deleting."}}));
    EXPECT_FALSE(d.engine->received("DELETE"));

    const auto removed = d.app.call("docker_remove", {{"jobId", "r-2"}, {"request", volume}});
    ASSERT_TRUE(removed.ok) << removed.json;
    EXPECT_EQ(removed.json, R"({"removed":true,"message":"Deleted permanently."})");
    EXPECT_TRUE(d.engine->received("DELETE"));
}

TEST(DockerCommands, RemoveRefusesAnUnsafeIdBeforeAnyRequest) {
    DockerApp d;
    const auto reply = d.app.call(
        "docker_remove",
        {{"jobId", "r-1"},
         {"request",
          {{"context", "orbstack"}, {"kind", "image"}, {"engineId", "E1"}, {"itemId", "a/../b"}}}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(json::parse(reply.json),
              json({{"kind", "invalid"}, {"message", "Invalid Docker resource identifier"}}));
    EXPECT_TRUE(d.engine->requests().empty());
}

}  // namespace
}  // namespace vantorel
