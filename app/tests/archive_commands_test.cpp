// The archive commands through the router: request decoding, the estimate and the archive
// replies in their member order, progress and cancellation.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/names.h"
#include "base/fd.h"
#include "support/deep_chain.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;

std::string unquote(const std::string& text) {
    const json value = json::parse(text);
    return value.is_string() ? value.get<std::string>() : text;
}

TEST(ArchiveCommands, RequestDecoding) {
    IsolatedEnv env;
    AppHarness app;
    struct Case {
        const char* command;
        json request;
        std::string reply;  // the exact reply text
    };
    const std::string missing = env.home() + "/missing";
    const Case cases[] = {
        {"archive_create", json::array({"/s", "/d"}),
         "invalid args `request` for command `archive_create`: invalid length 2, expected struct "
         "ArchiveRequest with 7 elements"},
        {"archive_estimate", json::array(),
         "invalid args `request` for command `archive_estimate`: invalid length 0, expected "
         "struct EstimateRequest with 3 elements"},
        {"archive_estimate", json::array({"/s", false, nullptr, 1}),
         "invalid args `request` for command `archive_estimate`: invalid length 4, expected "
         "fewer elements in array"},
        {"archive_estimate", "text",
         "invalid args `request` for command `archive_estimate`: invalid type: string "
         "\"text\", expected struct EstimateRequest"},
        // Refused before anything is looked at: the source does not exist either.
        {"archive_create",
         {{"source", missing}, {"destinationDir", env.home()}},
         "invalid args `request` for command `archive_create`: missing field `fileName`"},
        {"archive_create",
         {{"source", missing}, {"destinationDir", env.home()}, {"fileName", "a"}, {"level", "max"}},
         "invalid args `request` for command `archive_create`: unknown variant `max`, expected "
         "one of `store`, `fast`, `balanced`, `small`"},
        // Decoded: the command's own check answers.
        {"archive_create", json::array({missing, env.home(), "a"}),
         json{{"kind", "not-found"}, {"message", missing + " is not a folder Vantorel can read"}}
             .dump()},
        {"archive_estimate", json::array({"Documents"}),
         json{{"kind", "invalid"}, {"message", "Documents is not a full path to a folder"}}.dump()},
    };
    for (const auto& c : cases) {
        const auto reply = app.call(c.command, {{"jobId", "j"}, {"request", c.request}});
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(unquote(reply.json), c.reply) << c.request.dump();
    }
}

// A folder whose entries' names a zip archive cannot hold is refused by the estimate in the
// archive's own words, before anything is written.
TEST(ArchiveCommands, EstimateRefusesNamesTheZipFormatCannotHold) {
    IsolatedEnv env;
    AppHarness app;
    const std::string source = env.home() + "/Deep";
    fs::create_directories(source);
    // "Deep/" then 256 folders of 255 bytes: 65,541 bytes for the deepest folder's name.
    const std::string folder(255, 'n');
    UniqueFd here(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < 256; ++level) {
        ASSERT_EQ(::mkdirat(here.get(), folder.c_str(), 0755), 0);
        here = UniqueFd(::openat(here.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(here.valid());
    }
    const auto estimate =
        app.call("archive_estimate", {{"jobId", "e"}, {"request", {{"source", source}}}});
    ASSERT_FALSE(estimate.ok) << estimate.json;
    const json error = json::parse(estimate.json);
    EXPECT_EQ(error["kind"], "invalid");
    const std::string message = error["message"];
    EXPECT_TRUE(message.starts_with("Deep/" + std::string(43, 'n') + "\u2026")) << message;
    EXPECT_TRUE(
        message.ends_with(" cannot go into a zip archive: its name there would take "
                          "65,541 bytes, and a zip entry's name holds at most 65,535"))
        << message;
    env.dir().mkdir("home/out");
    const auto created = app.call(
        "archive_create",
        {{"jobId", "c"},
         {"request",
          {{"source", source}, {"destinationDir", env.home() + "/out"}, {"fileName", "d"}}}});
    ASSERT_FALSE(created.ok);
    EXPECT_EQ(json::parse(created.json), error);
    EXPECT_TRUE(fs::is_empty(env.home() + "/out"));
    EXPECT_EQ(std::system(("rm -rf -- '" + source + "'").c_str()), 0);
}

TEST(ArchiveCommands, CreateWithDefaultsThenTrash) {
    IsolatedEnv env;
    AppHarness app;
    env.dir().write("home/Site/index.html", std::string(4000, 'h'));
    env.dir().write("home/Site/logo.png", "png");
    env.dir().mkdir("home/out");
    const std::string source = env.home() + "/Site";

    const auto reply = app.call(
        "archive_create",
        {{"jobId", "a1"},
         {"request",
          {{"source", source}, {"destinationDir", env.home() + "/out"}, {"fileName", " Site "}}}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const json result = json::parse(reply.json);
    // The member order is checked on the text itself.
    EXPECT_TRUE(reply.json.starts_with(
        fmt::format(R"({{"archivePath":"{}/out/Site.zip","archiveBytes":)", env.home())))
        << reply.json;
    // Every member present, each once, in this order.
    EXPECT_EQ(
        testing::keys(nlohmann::ordered_json::parse(reply.json)),
        (std::vector<std::string>{"archivePath", "archiveBytes", "sourceBytes", "entries", "ratio",
                                  "durationMs", "verified", "removal", "leftOut", "leftOutCount"}));
    EXPECT_EQ(result["leftOut"], json::array());
    EXPECT_EQ(result["leftOutCount"], 0);
    EXPECT_EQ(result["sourceBytes"], 4003);
    EXPECT_EQ(result["entries"], 3);
    EXPECT_EQ(result["verified"], false);
    EXPECT_EQ(result["removal"], nullptr);
    std::vector<std::string> phases;
    for (const auto& event : app.port->events()) {
        const json payload = json::parse(event.payload);
        if (payload["jobId"] == "a1" &&
            (phases.empty() || phases.back() != payload["phase"].get<std::string>()))
            phases.push_back(payload["phase"]);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "writing"}));

    const auto trashed =
        app.call("archive_create", {{"jobId", "a2"},
                                    {"request", json::array({source, env.home() + "/out", "Second",
                                                             false, "store", false, true})}});
    ASSERT_TRUE(trashed.ok) << trashed.json;
    const json second = json::parse(trashed.json);
    EXPECT_EQ(second["verified"], true);
    EXPECT_EQ(second["removal"]["removed"][0]["path"], source);
    EXPECT_EQ(second["removal"]["removed"][0]["method"], "trash");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::exists(env.home() + "/.local/share/Trash/files/Site/logo.png"));
}

TEST(ArchiveCommands, Estimate) {
    IsolatedEnv env;
    AppHarness app;
    env.dir().write("home/Web/package.json", "{}");
    env.dir().write("home/Web/src/app.js", std::string(1000, 'a'));
    env.dir().write("home/Web/node_modules/lib/index.js", std::string(5000, 'l'));
    env.dir().write("home/Web/node_modules/lib/node_modules/dep/index.js", std::string(700, 'd'));
    env.dir().mkdir("home/out");
    const std::string source = env.home() + "/Web";
    const std::string today = archive::local_date_stamp();
    env.dir().write(fmt::format("home/out/Web {}.zip", today), "taken");

    // Sizes are file lengths, what the archive reads: a sparse file counts its whole length
    // though it takes no blocks, and folders add nothing of their own.
    const std::uint64_t hole = std::uint64_t{64} << 20;
    env.dir().write("home/Web/src/disk.img", "");
    fs::resize_file(source + "/src/disk.img", hole);
    const auto all =
        app.call("archive_estimate", {{"jobId", "e1"}, {"request", {{"source", source}}}});
    ASSERT_TRUE(all.ok) << all.json;
    EXPECT_EQ(all.json,
              fmt::format(R"({{"source":"{}","sourceName":"Web","bytes":{},"files":5,)"
                          R"("folders":6,"excludedFolders":0,"suggestedFileName":"Web {}.zip",)"
                          R"("destinationFreeBytes":null,"zipBytes":{}}})",
                          source, 6702 + hole, today,
                          // 11 entries of 76 header bytes, their names twice (122 bytes for
                          // the folders', 121 for the files'), the end record.
                          6702 + hole + 11 * 76 + 2 * (122 + 121) + 22));

    const auto left =
        app.call("archive_estimate",
                 {{"jobId", "e2"},
                  {"request", json::array({source + "/src/..", true, env.home() + "/out"})}});
    ASSERT_TRUE(left.ok) << left.json;
    const json reply = json::parse(left.json);
    EXPECT_EQ(reply["sourceName"], "Web");
    EXPECT_EQ(reply["bytes"], 1002 + hole);
    EXPECT_EQ(reply["files"], 3);
    EXPECT_EQ(reply["excludedFolders"], 1);
    EXPECT_EQ(reply["suggestedFileName"], fmt::format("Web {} 2.zip", today));
    EXPECT_TRUE(reply["destinationFreeBytes"].is_number_unsigned());

    // A destination no archive could be written into is not looked at: a NUL byte (which would
    // cut it short at the system call, to a folder where every name stands), a relative path, a
    // file.
    env.dir().write("home/file", "x");
    for (const std::string& destination :
         {env.home() + std::string("\0/x", 3), std::string("out"), env.home() + "/file"}) {
        const auto odd = app.call(
            "archive_estimate",
            {{"jobId", "e4"}, {"request", {{"source", source}, {"destinationDir", destination}}}});
        ASSERT_TRUE(odd.ok) << odd.json;
        const json answer = json::parse(odd.json);
        EXPECT_EQ(answer["suggestedFileName"], fmt::format("Web {}.zip", today)) << destination;
        EXPECT_EQ(answer["destinationFreeBytes"], nullptr) << destination;
    }
}

// A folder holding a chain 30,000 folders deep, with a project at the bottom whose path is far
// past the system's path limit but whose names still fit a zip entry's: the estimate reaches
// it, and its node_modules is left out by the files beside it, looked at through the open
// folder above. (Deeper, the names no longer fit and the estimate refuses the source.)
TEST(ArchiveCommands, EstimateOfAChainPastThePathLimit) {
    constexpr int kLevels = 30'000;
    IsolatedEnv env;
    AppHarness app;
    const fs::path top = env.dir().path() / "home/Deep";
    testing::make_bare_chain(top / "chain", kLevels);
    int fd = ::open((top / "chain").c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; fd >= 0 && level < kLevels; ++level) {
        const int below = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = below;
    }
    ASSERT_GE(fd, 0);
    const int manifest = ::openat(fd, "package.json", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(manifest, 0);
    ASSERT_EQ(::write(manifest, "{}", 2), 2);
    ::close(manifest);
    ASSERT_EQ(::mkdirat(fd, "node_modules", 0755), 0);
    const int module = ::openat(fd, "node_modules/index.js", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(module, 0);
    ASSERT_EQ(::write(module, "module", 6), 6);
    ::close(module);
    ::close(fd);

    const auto reply = app.call(
        "archive_estimate",
        {{"jobId", "d1"}, {"request", {{"source", top.string()}, {"excludeRebuildable", true}}}});
    EXPECT_TRUE(testing::remove_chain(top / "chain"));
    ASSERT_TRUE(reply.ok) << reply.json;
    const json answer = json::parse(reply.json);
    // The chain's file of 5,000 bytes and the manifest; the module is left out.
    EXPECT_EQ(answer["bytes"], 5002);
    EXPECT_EQ(answer["files"], 2);
    EXPECT_EQ(answer["excludedFolders"], 1);
}

TEST(ArchiveCommands, EstimateCancelled) {
    IsolatedEnv env;
    AppHarness app;
    env.dir().write("home/Big/a/b/c.txt", "c");
    app.port->on_event = [&](const testing::FakePort::Event& event) {
        if (event.payload.find(R"("phase":"scanning")") != std::string::npos)
            app.state().jobs->cancel("e3");
    };
    const auto reply = app.call("archive_estimate",
                                {{"jobId", "e3"}, {"request", {{"source", env.home() + "/Big"}}}});
    EXPECT_EQ(reply.json, R"({"kind":"cancelled","message":"Cancelled"})");
}

}  // namespace
}  // namespace vantorel
