// Every command that hands out paths or ids, on one small home whose names hold bytes that are
// not UTF-8 beside their look-alikes (the same name with U+FFFD, with "?" and with the valid
// character): every path leads to an entry that is there, no list names one entry twice and
// no list repeats an id, so a view always acts on the very item the user chose.

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "lib/json_read.h"
#include "lib/json_writer.h"
#include "lib/wire.h"
#include "platform/env.h"
#include "support/fake_engine.h"
#include "support/fake_port.h"
#include "support/isolated_env.h"
#include "support/photos_fixture.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AppHarness;
using testing::IsolatedEnv;

/// The home folder's own name is not UTF-8.
constexpr std::string_view kHome = "h\xe9me";

/// `stem` followed by a byte that is not UTF-8, by U+FFFD, by "?" and by a valid "é".
std::array<std::string, 4> alike(std::string_view stem) {
    const std::string s(stem);
    return {s + "\xe9", s + "\xef\xbf\xbd", s + "?", s + "\xc3\xa9"};
}

/// Ages `path` (not following a link) by `days`.
void age(const std::string& path, int days) {
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool is_path_member(std::string_view name) {
    return name == "path" || name == "root" || name == "socket" || name.ends_with("Path") ||
           name.ends_with("Paths") || name == "paths";
}

/// The faults of one reply: a path that leads nowhere, and within one list two items naming
/// the same path or the same id.
class ReplyCheck {
public:
    explicit ReplyCheck(std::string command) : command_(std::move(command)) {}

    void walk(const app::Json& value, const std::string& where) {
        if (value.is_object()) {
            for (const auto& [name, member] : value.items()) {
                const std::string here = where + "/" + name;
                if (is_path_member(name)) paths(member, here);
                walk(member, here);
            }
        } else if (value.is_array()) {
            std::map<std::string, std::size_t> ids;
            std::map<std::string, std::size_t> listed;
            for (std::size_t i = 0; i < value.size(); ++i) {
                const app::Json& item = value[i];
                const std::string here = fmt::format("{}/{}", where, i);
                if (item.is_object() && item.contains("id") && !item["id"].is_null()) {
                    const std::string raw =
                        item["id"].is_string() ? item["id"].get<std::string>() : item["id"].dump();
                    if (auto [at, fresh] = ids.emplace(raw, i); !fresh)
                        fault(here, fmt::format("id {} also at {}", lossy_utf8(raw), at->second));
                }
                if (item.is_object() && item.contains("path") && item["path"].is_string()) {
                    const std::string path = item["path"];
                    if (auto [at, fresh] = listed.emplace(path, i); !fresh)
                        fault(here,
                              fmt::format("path {} also at {}", lossy_utf8(path), at->second));
                }
                walk(item, here);
            }
        }
    }

    [[nodiscard]] std::size_t paths_checked() const { return checked_; }
    [[nodiscard]] const std::vector<std::string>& faults() const { return faults_; }

private:
    void paths(const app::Json& value, const std::string& where) {
        if (value.is_string()) {
            const std::string path = value;
            if (!path.starts_with('/')) return;
            ++checked_;
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0)
                fault(where, "leads nowhere: " + lossy_utf8(path));
        } else if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                if (value[i].is_string()) paths(value[i], fmt::format("{}/{}", where, i));
        }
    }
    void fault(const std::string& where, const std::string& what) {
        faults_.push_back(fmt::format("{} {}: {}", command_, lossy_utf8(where), what));
    }

    std::string command_;
    std::vector<std::string> faults_;
    std::size_t checked_ = 0;
};

// The home: every place a view looks holds the four look-alikes.
class LookAlikeHome {
public:
    LookAlikeHome() {
        home_ = env.dir().str() + "/" + std::string(kHome);
        env.dir().mkdir(std::string(kHome));
        env.set("HOME", home_);
        // The tools live in the home too, so they are found and run through its name.
        const std::string tools = home_ + "/.local/bin";
        env.dir().mkdir(std::string(kHome) + "/.local/bin");
        fs::create_symlink("/bin/cat", tools + "/cat");
        env.set("VANTOREL_TOOL_PATH", tools);
        // Only the fixture's own tools and folders.
        env.set("PYENV_ROOT", std::nullopt);
        for (const std::string& name : alike("caf")) {
            // Space Map and Downloads.
            put("Documents/" + name + ".txt", std::string(3000, 'd'));
            put("Downloads/" + name + ".zip", std::string(2000, 'z'));
            // Caches, on this system's layout.
            put(".cache/" + name + "/blob", std::string(4000, 'c'));
            // Firefox profiles, named in profiles.ini by their folder names.
            put(".cache/mozilla/firefox/ab." + name + "/cache2/e", std::string(3000, 'f'));
            // Junk: Xcode's build folders, on the macOS layout.
            put("Library/Developer/Xcode/DerivedData/" + name + "-abcdef/Build/x",
                std::string(5000, 'x'));
            // Unused folders, long untouched.
            put("Old/" + name + "/data.bin", std::string(200'000, 'o'));
            // Projects with rebuildable output.
            put("code/" + name + "/package.json", R"({"name":"shop"})");
            put("code/" + name + "/node_modules/a/index.js", std::string(4000, 'n'));
            // Photos libraries.
            testing::write_healthy_library(home_ + "/Pictures/" + name + ".photoslibrary", 100);
            // The Trash, with the desktop's records.
            const std::string trash = platform::xdg_data_home() + "/Trash";
            env.dir().write(rel(trash) + "/files/" + name, "t");
            env.dir().write(rel(trash) + "/info/" + name + ".trashinfo",
                            "[Trash Info]\nPath=/x\nDeletionDate=2026-01-01T00:00:00\n");
        }
        put(".mozilla/firefox/profiles.ini", profiles_ini());
        // Leftovers are named by identifiers, which are plain ASCII: these are found through
        // the home's own name, two of them ending alike.
        for (const char* id : {"com.gone.plain", "org.other.plain", "com.gone.Plain"}) {
            put("Library/Application Support/" + std::string(id) + "/data", "x");
            age(home_ + "/Library/Application Support/" + id + "/data", 30);
            age(home_ + "/Library/Application Support/" + id, 30);
        }
        // Applications: one identifier each, so that only their paths tell them apart.
        int n = 0;
        for (const std::string& name : alike("App")) {
            const std::string id = fmt::format("org.example.app{}", n++);
            put("Applications/" + name + ".app/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>" +
                    id + "</string></dict></plist>");
            put("Applications/" + name + ".app/Contents/MacOS/data", std::string(1000, 'a'));
            put("Library/Application Support/" + id + "/settings", "s");
            app_paths.push_back(home_ + "/Applications/" + name + ".app");
        }
        // pipx, printing its list as Python's writer does: a byte of a name that is not UTF-8
        // as a lone escaped surrogate.
        const std::string venvs = home_ + "/.local/share/pipx/venvs";
        std::string list = R"({"venvs":{)";
        const std::array<std::string, 4> escaped{"caf\\udce9", "caf\\ufffd", "caf?", "caf\\u00e9"};
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            env.dir().mkdir(rel(venvs) + "/" + alike("caf")[i]);
            list += fmt::format(
                R"({}"{}":{{"metadata":{{"main_package":{{"package":"{}","package_version":"1.0",)"
                R"("apps":["x"]}},"python_version":"Python 3.11.2"}}}})",
                i == 0 ? "" : ",", escaped[i], escaped[i]);
        }
        list += "}}";
        testing::write_executable(tools + "/pipx",
                                  "#!/bin/sh\nif [ \"$1\" = environment ]; then echo '" + venvs +
                                      "'; exit 0; fi\ncat <<'EOF'\n" + list + "\nEOF\n");
        // Age what must look unused or long untouched.
        for (const std::string& name : alike("caf")) {
            age(home_ + "/Old/" + name + "/data.bin", 1200);
            age(home_ + "/Old/" + name, 1200);
        }
    }

    [[nodiscard]] const std::string& home() const { return home_; }

    IsolatedEnv env;
    std::vector<std::string> app_paths;

private:
    void put(const std::string& relative, std::string_view bytes) const {
        env.dir().write(std::string(kHome) + "/" + relative, bytes);
    }
    [[nodiscard]] std::string rel(const std::string& absolute) const {
        return absolute.substr(env.dir().str().size() + 1);
    }
    static std::string profiles_ini() {
        std::string ini;
        int n = 0;
        for (const std::string& name : alike("caf"))
            ini += fmt::format("[Profile{}]\nName=Profile {}\nPath=ab.{}\n", n, n, name), ++n;
        return ini;
    }

    std::string home_;
};

TEST(EveryReply, PathsLeadToTheirOwnEntryAndIdsAreUnique) {
    LookAlikeHome fixture;
    AppHarness app;
    // Docker: the stand-in engine on the home's standard socket, with volumes named alike (the
    // engine's writer sends every name as valid UTF-8).
    std::string volumes;
    for (const char* name : {"caf\\ufffd", "caf?", "caf\\u00e9"})
        volumes +=
            fmt::format(R"({}{{"Name":"{}","Driver":"local","CreatedAt":"2026-01-02T03:04:05Z",)"
                        R"("UsageData":{{"Size":40,"RefCount":0}}}})",
                        volumes.empty() ? "" : ",", name);
    fixture.env.set("VANTOREL_TOOL_CURL", "/usr/bin/curl");
    const testing::FakeEngine engine(
        platform::home_location(fixture.home(), ".orbstack/run/docker.sock"),
        fmt::format(R"({{"routes":[{{"method":"GET","path":"/info","body":{{"ID":"E1"}}}},)"
                    R"({{"method":"GET","path":"/system/df","body":{{"LayersSize":0,"Images":[],)"
                    R"("Containers":[],"Volumes":[{}]}}}}]}})",
                    volumes));

    struct Call {
        std::string name;
        json args;
    };
    std::vector<Call> calls{
        {"space_scan", {{"jobId", "space"}, {"root", fixture.home()}}},
        {"trash_summary", {{"jobId", "trash"}}},
        {"caches_scan", {{"jobId", "caches"}}},
        {"browsers_scan", {{"jobId", "browsers"}}},
        {"junk_scan", {{"jobId", "junk"}}},
        {"downloads_scan", {{"jobId", "downloads"}}},
        {"apps_list", {{"jobId", "apps"}}},
        {"leftovers_scan", {{"jobId", "leftovers"}}},
        {"packages_scan", {{"jobId", "packages"}}},
        {"stale_scan", {{"jobId", "stale"}, {"options", {{"months", 36}, {"minBytes", 100000}}}}},
        {"projects_scan", {{"jobId", "projects"}, {"options", json::object()}}},
        {"photos_analyze", {{"jobId", "photos"}}},
        {"docker_scan", {{"jobId", "docker"}}},
    };
    std::vector<std::string> faults;
    std::size_t checked = 0;
    const auto check = [&](const std::string& name, const app::Reply& reply,
                           bool holds_paths = true) -> app::Json {
        SCOPED_TRACE(name);
        EXPECT_TRUE(reply.ok) << lossy_utf8(reply.json);
        const auto parsed = app::parse_checked(reply.json);
        EXPECT_EQ(parsed.outcome, app::ParsedJson::Outcome::Ok) << lossy_utf8(reply.json);
        if (parsed.outcome != app::ParsedJson::Outcome::Ok) return app::Json();
        ReplyCheck walk(name);
        walk.walk(parsed.value, "");
        if (holds_paths) {
            EXPECT_GT(walk.paths_checked(), 0u) << lossy_utf8(reply.json);
        }
        checked += walk.paths_checked();
        faults.insert(faults.end(), walk.faults().begin(), walk.faults().end());
        return parsed.value;
    };
    // The page sends paths back as it was given them: through the writer's escapes.
    const auto send = [&](const std::string& name, const std::string& args) {
        return app.port->wait_reply(app.send_text(name, args));
    };
    std::map<std::string, app::Json> replies;
    for (const Call& call : calls)
        replies[call.name] = check(call.name, send(call.name, app::compact_json(call.args)));
    // pipx, run from the home's own folder, listed its four environments from its answers.
    std::set<std::string> listed;
    for (const auto& manager : replies["packages_scan"]["managers"])
        if (manager["id"] == "pipx")
            for (const auto& package : manager["packages"]) listed.insert(package["id"]);
    for (const std::string& name : alike("caf")) EXPECT_TRUE(listed.contains(name)) << name;

    // Into every folder of the Space Map, and its largest files.
    std::vector<std::uint64_t> folders{0};
    while (!folders.empty()) {
        const std::uint64_t node = folders.back();
        folders.pop_back();
        const app::Json children = check(
            "space_children",
            app.call("space_children", {{"scanId", "space"}, {"nodeId", node}, {"limit", 1000}}));
        for (const auto& child : children["children"])
            if (child["hasChildren"] == true) folders.push_back(child["id"]);
    }
    check("space_largest_files",
          app.call("space_largest_files", {{"scanId", "space"}, {"limit", 100}}), false);
    // Each application's related files, asked for with the path the list gave.
    for (const std::string& path : fixture.app_paths)
        check("app_related_files",
              send("app_related_files",
                   fmt::format(R"({{"jobId":"related","path":{}}})", app::json_string(path))));
    // Each package manager's plan.
    check("packages_manager_plan",
          app.call("packages_manager_plan", {{"jobId", "plan"}, {"managerId", "pipx"}}), false);

    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace vantorel
