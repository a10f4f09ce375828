// The package commands through the router: the inventory with its progress and cancellation,
// uninstalling one package, and a whole manager's plan and removal, on fixture homes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "packages/probes.h"
#include "platform/env.h"
#include "support/fake_port.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/package_home.h"
#include "support/rerun.h"
#include "support/stop_job.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using testing::AppHarness;
using testing::keys;

// This is the exact error reply a removal gives when its fingerprint no longer fits the
// installation. It is compared as raw text, so member order and spacing must match too.
constexpr std::string_view kChanged =
    R"({"kind":"invalid","message":"The installation changed since review. Review it again before removing it."})";

// A home of the test's own with none of the managers' variables set.
struct PackagesHome : testing::IsolatedEnv {
    // Unsetting these variables makes each manager fall back to its default folders under the
    // fixture home, so the host's own settings cannot add or move folders.
    PackagesHome() {
        for (const char* name : {"PNPM_HOME", "BUN_INSTALL", "NVM_DIR", "FNM_DIR", "PIPX_HOME",
                                 "PYENV_ROOT", "RUSTUP_HOME", "CARGO_HOME", "VOLTA_HOME"})
            set(name, std::nullopt);
    }
    // Paths are relative to the fixture home, which sits under "home/" in the isolated folder
    // (env.home() elsewhere).
    void write(std::string_view relative, std::string_view text) const {
        dir().write("home/" + std::string(relative), text);
    }
    // nvm's own folder with its marker and one version.
    void nvm() const {
        // The 6000-byte node file gives nvm's tree a size above zero and one version to count as a
        // package.
        write(".nvm/nvm.sh", "# nvm\n");
        write(".nvm/versions/node/v20.1.0/bin/node", std::string(6000, 'n'));
    }
};

// `du -sxB1` of `path`: what the system's own tool counts for the tree.
std::uint64_t du_bytes(const std::string& path) {
    // -s sums the whole tree, -x stays on one filesystem and -B1 reports plain bytes. fscanf reads
    // the leading number. If the command cannot start or prints nothing numeric, the result is 0,
    // and the mismatch then shows up in the comparison that uses it.
    FILE* pipe = ::popen(("du -sxB1 '" + path + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return 0;
    unsigned long long bytes = 0;
    if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
    ::pclose(pipe);
    return bytes;
}

// Keeps only job-progress events whose payload names this job, in the order the port received
// them.
std::vector<json> progress_of(AppHarness& app, const std::string& job) {
    std::vector<json> out;
    for (const auto& event : app.port->events()) {
        if (event.name != "job-progress") continue;
        json payload = json::parse(event.payload);
        if (payload["jobId"] == job) out.push_back(std::move(payload));
    }
    return out;
}

// Every plan here uses job id "plan". A failed reply is reported through EXPECT but still parsed,
// so callers can see the error object's fields.
json plan_of(AppHarness& app, const std::string& manager) {
    const auto reply =
        app.call("packages_manager_plan", {{"jobId", "plan"}, {"managerId", manager}});
    EXPECT_TRUE(reply.ok) << reply.json;
    return json::parse(reply.json);
}

// The fingerprint comes from an earlier plan; removal checks it against the installation as it is
// now.
app::Reply remove(AppHarness& app, const std::string& manager, const std::string& fingerprint) {
    return app.call(
        "packages_remove_manager",
        {{"jobId", "remove"}, {"request", {{"managerId", manager}, {"fingerprint", fingerprint}}}});
}

// With no manager present, the reply is compared as exact text. The first update is "checking"
// with an unknown (null) total. The last is "done" with done equal to total and no bytes.
TEST(PackagesCommands, ScanOfAnEmptyHome) {
    PackagesHome env;
    AppHarness app;
    const auto reply = app.call("packages_scan", {{"jobId", "scan"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"managers":[],"totalBytes":0,"packageCount":0})");
    const auto progress = progress_of(app, "scan");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front()["phase"], "checking");
    EXPECT_EQ(progress.front()["total"], nullptr);
    EXPECT_EQ(progress.back(), json({{"jobId", "scan"},
                                     {"phase", "done"},
                                     {"done", 31},
                                     {"total", 31},
                                     {"bytes", 0},
                                     {"current", nullptr}}));
}

// Maven appears even though it is not detected as a tool: its repository folder alone puts it in
// the inventory. nvm comes before it, so the order is the scan's own, not alphabetical.
TEST(PackagesCommands, ScanMembersInOrderAndDone) {
    PackagesHome env;
    env.write(".m2/repository/org/x.jar", std::string(5000, 'm'));
    env.nvm();
    AppHarness app;
    const auto reply = app.call("packages_scan", {{"jobId", "scan"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"managers", "totalBytes", "packageCount"}));
    std::vector<std::string> ids;
    for (const auto& m : result["managers"]) ids.push_back(m["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"nvm", "maven"}));
    const ordered_json& maven = result["managers"][1];
    EXPECT_EQ(keys(maven), (std::vector<std::string>{"id", "name", "detected", "executable", "root",
                                                     "version", "packages", "totalBytes", "error",
                                                     "note", "cleanup", "locations"}));
    EXPECT_EQ(maven["name"], "Maven");
    EXPECT_EQ(maven["detected"], false);
    // The two files hold 5000 and 6000 bytes. Folders and block rounding count too, so the total
    // is above 11000.
    EXPECT_GT(result["totalBytes"].get<std::uint64_t>(), 11000u);
    const auto progress = progress_of(app, "scan");
    EXPECT_EQ(progress.back()["phase"], "done");
    // The final progress update carries the same byte total as the reply.
    EXPECT_EQ(progress.back()["bytes"], result["totalBytes"]);
}

// The cancel happens from inside the port callback at the first progress event, so it lands while
// the scan is still running. The reply is a cancelled error, with no partial inventory.
TEST(PackagesCommands, ScanCancelledGivesNoInventory) {
    PackagesHome env;
    env.write(".m2/repository/org/x.jar", "m");
    AppHarness app;
    app.port->on_event = [&](const testing::FakePort::Event& event) {
        if (event.name == "job-progress") app.state().jobs->cancel("scan");
    };
    const auto reply = app.call("packages_scan", {{"jobId", "scan"}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"({"kind":"cancelled","message":"Cancelled"})");
}

// Stop while npm and Homebrew hang on every question: every run under way ends at once and no
// further one starts (Homebrew's list is asked only after its two folders, one after the
// other), so the scan answers as a cancelled job does instead of after the tools' limits.
TEST(PackagesCommands, StopEndsTheToolsThatAreRunning) {
    // Each hanging script records its runs under its own marker path, and those records show which
    // arguments each tool was asked.
    PackagesHome env;
    const fs::path npm = fs::path(env.dir().str()) / "npm-runs";
    const fs::path brew = fs::path(env.dir().str()) / "brew-runs";
    env.write_tool("npm", testing::hanging_script(npm));
    env.write_tool("brew", testing::hanging_script(brew));
    AppHarness app;
    // The reply is awaited for less than the tools' own limit, so a run that missed the stop
    // and ended only with that limit fails the test.
    const auto stopped = testing::stop_when_tools_started(
        app, "packages_scan", {{"jobId", "scan"}}, {npm, brew},
        std::chrono::seconds(packages::kProbeTimeoutSeconds) - std::chrono::seconds(5));
    // Without both tools actually running when the stop came, the rest of the test would prove
    // nothing.
    ASSERT_TRUE(stopped.tools_started);
    EXPECT_EQ(stopped.reply.json, R"({"kind":"cancelled","message":"Cancelled"})");
    EXPECT_TRUE(stopped.tools_ended);
    // marked_runs lists every recorded brew run. One starting with "info" would mean the package
    // list was still asked after the stop.
    for (const auto& run : testing::marked_runs(brew))
        EXPECT_FALSE(run.args.starts_with("info")) << "brew " << run.args << " ran after the stop";
}

// The requests are wrong in four ways: a wrong-case id, an unknown id, a missing packageId, and an
// array instead of an object. Each is refused before a job starts, so no progress is ever sent for
// "u".
TEST(PackagesCommands, RequestsCheckedBeforeTheJob) {
    PackagesHome env;
    AppHarness app;
    for (const json& request : {json{{"managerId", "Homebrew"}, {"packageId", "x"}},
                                json{{"managerId", "nodejs"}, {"packageId", "x"}},
                                json{{"managerId", "npm"}}, json::array({"npm"})}) {
        const auto reply = app.call("packages_uninstall", {{"jobId", "u"}, {"request", request}});
        EXPECT_FALSE(reply.ok) << request;
        EXPECT_TRUE(progress_of(app, "u").empty());
    }
    // Storage-only managers are never detected, so nothing of theirs is uninstalled.
    env.write(".m2/repository/org/x.jar", "m");
    // The repository folder puts Maven in the inventory, but since it is never detected as a tool,
    // the answer is tool-missing rather than not-found.
    const auto reply =
        app.call("packages_uninstall",
                 {{"jobId", "u"}, {"request", {{"managerId", "maven"}, {"packageId", "x"}}}});
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.json,
              R"({"kind":"tool-missing","message":"That package manager is no longer installed"})");
}

// A whole home scanned, then each real tool's package uninstalled through its own command.
TEST(PackagesCommands, WholeHomeScannedAndUninstalledByRealTools) {
    // whole_home reports its own setup failures through gtest, so HasFailure stops the test before
    // the scan runs on a broken home.
    testing::PackageHome home;
    const auto whole = home.whole_home();
    if (HasFailure()) return;
    AppHarness app;
    const auto reply = app.call("packages_scan", {{"jobId", "scan"}});
    ASSERT_TRUE(reply.ok) << reply.json;
    const json inventory = json::parse(reply.json);
    std::vector<std::string> ids;
    std::map<std::string, json> managers;
    std::uint64_t count = 0;
    // count sums every manager's package list, to check that packageCount is their total.
    for (const json& m : inventory["managers"]) {
        ids.push_back(m["id"]);
        managers[m["id"]] = m;
        count += m["packages"].size();
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"homebrew", "npm", "pnpm", "yarn", "bun", "nvm",
                                             "pipx", "uv", "pip", "pyenv", "rustup", "cargo", "gem",
                                             "asdf", "go", "deno", "java", "simulators"}));
    EXPECT_EQ(inventory["packageCount"], count);
    const auto progress = progress_of(app, "scan");
    EXPECT_EQ(progress.back()["phase"], "done");
    EXPECT_EQ(progress.back()["bytes"], inventory["totalBytes"]);

    // Returns null when the package is missing. managers[] also yields null for a manager that was
    // never listed, so an ASSERT on is_object catches both cases.
    auto find = [&](const std::string& manager, const std::string& id) -> json {
        for (const json& entry : managers[manager]["packages"])
            if (entry["id"] == id) return entry;
        return nullptr;
    };
    // uv's tools run on the pyenv versions: the default one keeps its note.
    const std::string versions = home.home() + "/.pyenv/versions/";
    const json used = find("pyenv", versions + "3.12.1");
    ASSERT_TRUE(used.is_object()) << managers["pyenv"];
    EXPECT_EQ(used["dependents"], 1);
    EXPECT_EQ(used["removable"], false);
    EXPECT_EQ(used["note"], "Used by ruff");
    // The active version also has one dependent, but its note is not the plain dependent note.
    const json active = find("pyenv", versions + "3.11.9");
    ASSERT_TRUE(active.is_object()) << managers["pyenv"];
    EXPECT_EQ(active["dependents"], 1);
    EXPECT_EQ(active["active"], true);
    EXPECT_NE(active["note"], "Used by black");

    // whole_home names one real package per real tool, seven in all, each removed below through
    // its own manager.
    ASSERT_EQ(whole.real_packages.size(), 7u);
    for (const auto& [manager, id] : whole.real_packages) {
        SCOPED_TRACE(manager);
        const json entry = find(manager, id);
        ASSERT_TRUE(entry.is_object()) << managers[manager];
        ASSERT_TRUE(entry["path"].is_string());
        // The size before removal must equal the inventory's bytes, so the scan counts exactly as
        // du does.
        const std::uint64_t before = du_bytes(entry["path"]);
        EXPECT_EQ(entry["bytes"], before);
        const auto removed = app.call(
            "packages_uninstall",
            {{"jobId", "u-" + manager}, {"request", {{"managerId", manager}, {"packageId", id}}}});
        ASSERT_TRUE(removed.ok) << removed.json;
        const ordered_json result = ordered_json::parse(removed.json);
        EXPECT_EQ(keys(result),
                  (std::vector<std::string>{"managerId", "packageId", "command", "exitCode",
                                            "success", "output", "removed", "freedBytes"}));
        EXPECT_EQ(result["command"], entry["command"]);
        EXPECT_EQ(result["exitCode"], 0) << result["output"];
        EXPECT_EQ(result["success"], true);
        EXPECT_EQ(result["removed"], true);
        // pnpm keeps its copy in the store's own folder until the store is pruned; every
        // other tool takes the package's folder away.
        const std::uint64_t after = du_bytes(entry["path"]);
        // For every tool, freedBytes is the drop in du's count. For pnpm the folder can remain
        // with a size above zero, so only the difference is checked.
        EXPECT_EQ(result["freedBytes"], before - after);
        if (manager != "pnpm") {
            EXPECT_EQ(result["freedBytes"], before);
            EXPECT_FALSE(fs::exists(entry["path"].get<std::string>()));
        }
    }
}

// Every refusal of an uninstall, each by managers whose stand-ins record what they were asked:
// none of them is ever asked to remove anything.
TEST(PackagesCommands, UninstallRefusalsRunNothing) {
    // The log collects one line per call from every recording script.
    PackagesHome env;
    const std::string log = env.dir().str() + "/calls.log";
    env.link_host_tool("cat");
    // Builds a shell script that logs its own name and arguments, then answers by matching the
    // whole argument string against the given cases. Anything unmatched exits 0, so an uninstall
    // call would quietly succeed and show only in the log.
    auto recording = [&](const std::string& answers) {
        return "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + log + "'\ncase \"$*\" in\n" +
               answers + "  *) exit 0 ;;\nesac\n";
    };
    // The recording scripts call basename to log the tool's name.
    env.link_host_tool("basename");
    const std::string gobin = env.dir().str() + "/gobin";
    // Bytes that make gohello look like a Go-built binary, so the go manager lists it from GOBIN.
    env.dir().write("gobin/gohello", testing::go_built_bytes());
    env.write_tool("go", recording("  version) echo 'go version go1.22.0 linux/amd64' ;;\n"
                                   "  'env GOBIN') echo '" +
                                   gobin + "' ;;\n"));
    env.write_tool("rustup",
                   recording("  --version) echo 'rustup 1.27.1 (54dd3d00f 2024-04-24)' "
                             ";;\n  'toolchain list') echo 'stable-x86_64 (default)' ;;\n"));
    env.write_tool("cargo", recording("  --version) echo 'cargo 1.75.0' ;;\n"));
    env.write_tool("brew", recording("  --version) echo 'Homebrew 4.3.0' ;;\n"
                                     "  'info --json=v2 --installed') echo 'Error: no' >&2; exit 1 "
                                     ";;\n"));
    // xcode-select prints a developer folder that holds simctl, which lets the simulators manager
    // be found.
    const std::string developer = env.dir().str() + "/Xcode.app/Contents/Developer";
    env.dir().write("Xcode.app/Contents/Developer/usr/bin/simctl", "x");
    env.write_system_tool(platform::SystemTool::XcodeSelect,
                          "#!/bin/sh\necho '" + developer + "'\n");
    // The runtime's identifier is "-rf", shaped like a command option. It is refused because no
    // uninstall command is known for it, so it never reaches a command line.
    env.write_system_tool(platform::SystemTool::Xcrun,
                          recording("  'simctl runtime list -j') echo '{\"k\": {\"identifier\": "
                                    "\"-rf\", \"deletable\": true, \"platformIdentifier\": "
                                    "\"x.iphonesimulator\"}}' ;;\n"));
    env.write(".m2/repository/org/x.jar", "m");
    AppHarness app;
    struct Case {
        std::string manager;
        std::string package;
        std::string kind;
        // The message, or its beginning when it ends in "...".
        std::string message;
    };
    const std::string missing = "That package manager is no longer installed";
    // One refusal per way in: the tool is missing, the package is gone, the package is trash-only,
    // the toolchain is in use, no command is known, and the lister itself fails.
    const std::vector<Case> cases = {
        {"maven", "x", "tool-missing", missing},
        {"composer", "x", "tool-missing", missing},
        {"cargo", "gone", "not-found", "gone is no longer installed"},
        {"go", gobin + "/gohello", "invalid",
         "gohello is removed through the Trash, not with a command"},
        {"rustup", "stable-x86_64", "invalid",
         "stable-x86_64 can't be removed here. In use: the default toolchain"},
        {"simulators", "-rf", "invalid", "No uninstall command is known for ..."},
        // The lister's own failure, as it reports it.
        {"homebrew", "formula:wget", "io", "brew info --json=v2 --installed failed: Error: no"},
    };
    // Each reply must be an error of the given kind. Its message must match exactly, or by prefix
    // when the case ends in "...".
    for (const Case& c : cases) {
        const auto reply = app.call(
            "packages_uninstall",
            {{"jobId", "u"}, {"request", {{"managerId", c.manager}, {"packageId", c.package}}}});
        ASSERT_FALSE(reply.ok) << c.manager;
        const json error = json::parse(reply.json);
        EXPECT_EQ(error["kind"], c.kind) << reply.json;
        const std::string message = error["message"];
        if (c.message.ends_with("...")) {
            EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3)))
                << reply.json;
        } else {
            EXPECT_EQ(message, c.message) << reply.json;
        }
    }
    // Asked only for versions, folders and lists.
    const std::string calls = testing::read_file(log);
    // No logged call contains any removal word. The two finds below show the refusals did consult
    // the tools' lists rather than skipping them.
    for (std::string_view word : {"uninstall", "remove", "delete"})
        EXPECT_EQ(calls.find(word), std::string::npos) << calls;
    EXPECT_NE(calls.find("cargo install --list"), std::string::npos) << calls;
    EXPECT_NE(calls.find("xcrun simctl runtime list -j"), std::string::npos) << calls;
    // Refusals come before the job, so none of them sends progress.
    EXPECT_TRUE(progress_of(app, "u").empty());
}

// Plans nvm's removal, refuses stale fingerprints, then moves the folder to the Trash and checks
// that a new plan no longer finds it.
TEST(PackagesCommands, PlanAndRemoveNvmToTheTrash) {
    PackagesHome env;
    env.nvm();
    AppHarness app;
    const json plan = plan_of(app, "nvm");
    const ordered_json ordered = ordered_json::parse(plan.dump());
    // Member order is checked on a second plan call, because plan was parsed as plain json, which
    // sorts members.
    EXPECT_EQ(
        keys(ordered_json::parse(
            app.call("packages_manager_plan", {{"jobId", "p2"}, {"managerId", "nvm"}}).json)),
        (std::vector<std::string>{"managerId", "name", "method", "paths", "bytes", "affectedCount",
                                  "command", "owner", "note", "guidanceUrl", "fingerprint"}));
    const std::string folder = env.home() + "/.nvm";
    EXPECT_EQ(plan["method"], "trash");
    EXPECT_EQ(plan["paths"], json::array({folder}));
    EXPECT_EQ(plan["owner"], nullptr);
    EXPECT_EQ(plan["guidanceUrl"], nullptr);
    EXPECT_GE(plan["affectedCount"], 1);
    const std::string fingerprint = plan["fingerprint"];

    // An empty or stale fingerprint moves nothing.
    for (const std::string& stale : {std::string(), fingerprint + " "}) {
        // An empty fingerprint or one with a trailing space is refused with kChanged, and the
        // folder stays in place.
        const auto refused = remove(app, "nvm", stale);
        ASSERT_FALSE(refused.ok);
        EXPECT_EQ(refused.json, kChanged);
        EXPECT_TRUE(fs::exists(folder + "/nvm.sh"));
    }

    // Removal with the plan's own fingerprint succeeds.
    const auto reply = remove(app, "nvm", fingerprint);
    ASSERT_TRUE(reply.ok) << reply.json;
    const ordered_json result = ordered_json::parse(reply.json);
    EXPECT_EQ(keys(result), (std::vector<std::string>{"report", "completed", "output"}));
    EXPECT_EQ(result["completed"], true);
    EXPECT_EQ(result["output"], "");
    ASSERT_EQ(result["report"]["removed"].size(), 1u);
    EXPECT_EQ(result["report"]["removed"][0]["path"], folder);
    EXPECT_EQ(result["report"]["removed"][0]["method"], "trash");
    // trashedBytes equals the planned bytes, since the whole planned folder went to the Trash.
    EXPECT_EQ(result["report"]["trashedBytes"], plan["bytes"]);
    EXPECT_FALSE(fs::exists(folder));
    // The Trash follows the freedesktop layout: the moved tree goes under files/ and a .trashinfo
    // file under info/ records where it came from.
    const std::string trash = env.home() + "/.local/share/Trash";
    EXPECT_TRUE(fs::exists(trash + "/files/.nvm/nvm.sh"));
    EXPECT_TRUE(
        testing::read_file(trash + "/info/.nvm.trashinfo").starts_with("[Trash Info]\nPath="));

    // Gone now: no longer in a fresh inventory.
    const auto gone = app.call("packages_manager_plan", {{"jobId", "p3"}, {"managerId", "nvm"}});
    // The next plan runs a new inventory, which no longer finds nvm, so it asks for a new scan.
    ASSERT_FALSE(gone.ok);
    EXPECT_EQ(gone.json,
              R"({"kind":"invalid","message":"This manager is no longer detected. Scan again."})");
}

// A folder re-created with the same files under the same path is still refused. Nothing is
// trashed; the Trash folder is never even created.
TEST(PackagesCommands, ReplacedFolderRefused) {
    PackagesHome env;
    env.nvm();
    AppHarness app;
    const std::string fingerprint = plan_of(app, "nvm")["fingerprint"];
    fs::rename(env.home() + "/.nvm", env.home() + "/.nvm-old");
    env.nvm();
    const auto refused = remove(app, "nvm", fingerprint);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, kChanged);
    EXPECT_TRUE(fs::exists(env.home() + "/.nvm/nvm.sh"));
    EXPECT_FALSE(fs::exists(env.home() + "/.local/share/Trash"));
}

// Homebrew's plan is "unavailable", with no paths and an empty fingerprint. Removing it gives the
// plan's note as an invalid error, not the kChanged text.
TEST(PackagesCommands, HomebrewIsNeverRemoved) {
    PackagesHome env;
    env.write_tool("brew", "#!/bin/sh\necho 'Homebrew 4.2.0'\n");
    AppHarness app;
    const json plan = plan_of(app, "homebrew");
    EXPECT_EQ(plan["method"], "unavailable");
    EXPECT_EQ(plan["paths"], json::array());
    EXPECT_EQ(plan["fingerprint"], "");
    const std::string note = plan["note"];
    EXPECT_TRUE(note.starts_with("Homebrew owns a shared installation prefix."));
    const auto refused = remove(app, "homebrew", "");
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, json({{"kind", "invalid"}, {"message", note}}).dump());
}

// A Homebrew of the test's own whose node formula brings npm. `removes` says whether its
// uninstall really takes the formula away.
struct BrewWithNode : PackagesHome {
    // Members initialise in declaration order, so prefix must stay above formula and document,
    // which are built from it.
    std::string prefix = dir().str() + "/homebrew";
    std::string formula = prefix + "/Cellar/node";
    std::string document = prefix + "/info.json";

    // When removes is true, the scripted uninstall deletes the formula folder and rewrites
    // info.json with empty lists, so a later listing no longer shows node. When it is false, the
    // uninstall fails with a pinned error. Any argument not listed makes the script exit 2.
    explicit BrewWithNode(bool removes) {
        dir().write("homebrew/Cellar/node/22.1.0/lib/node_modules/npm/index.js",
                    std::string(9000, 'n'));
        testing::write_executable(formula + "/22.1.0/bin/npm", "#!/bin/sh\necho 10.8.0\n");
        // The npm on the tool path is a link into node's Cellar folder. This is how npm is traced
        // to the node formula that owns it.
        fs::create_symlink(formula + "/22.1.0/bin/npm", bin() + "/npm");
        dir().write("homebrew/info.json",
                    R"({"formulae":[{"name":"node","linked_keg":"22.1.0","installed":)"
                    R"([{"version":"22.1.0","installed_on_request":true}]}],"casks":[]})");
        const std::string uninstall =
            removes ? "rm -rf '" + formula + "'; echo '{\"formulae\":[],\"casks\":[]}' > '" +
                          document + "'; echo 'Uninstalling " + formula + "/22.1.0'"
                    : "echo 'Error: node is pinned' >&2; exit 1";
        link_host_tool("rm");
        link_host_tool("cat");
        write_tool("brew",
                   "#!/bin/sh\ncase \"$*\" in\n"
                   "  --version) echo 'Homebrew 4.3.0' ;;\n"
                   "  --cellar) echo '" +
                       prefix +
                       "/Cellar' ;;\n"
                       "  --caskroom) echo '" +
                       prefix +
                       "/Caskroom' ;;\n"
                       "  'info --json=v2 --installed') cat '" +
                       document +
                       "' ;;\n"
                       "  'uninstall --formula node') " +
                       uninstall +
                       " ;;\n"
                       "  *) exit 2 ;;\n"
                       "esac\n");
    }
};

// npm's plan hands the removal to its owner: the whole node formula is uninstalled through
// Homebrew's command.
TEST(PackagesCommands, NpmInsideHomebrewsNodeGoesWithTheFormula) {
    BrewWithNode env(true);
    AppHarness app;
    const json plan = plan_of(app, "npm");
    ASSERT_EQ(plan["method"], "package") << plan;
    EXPECT_EQ(plan["paths"], json::array({env.formula}));
    EXPECT_EQ(plan["owner"], json({{"managerId", "homebrew"}, {"packageId", "formula:node"}}));
    EXPECT_EQ(plan["command"], env.bin() + "/brew uninstall --formula node");
    EXPECT_TRUE(plan["note"].get<std::string>().starts_with("Homebrew will uninstall node."));
    // The planned bytes are the whole formula folder's size as du counts it.
    EXPECT_EQ(plan["bytes"], du_bytes(env.formula));

    const auto reply = remove(app, "npm", plan["fingerprint"]);
    ASSERT_TRUE(reply.ok) << reply.json;
    const json result = json::parse(reply.json);
    EXPECT_EQ(result["completed"], true);
    EXPECT_EQ(result["output"], "Uninstalling " + env.formula + "/22.1.0");
    // A folder removed by the owner's command is reported with method "delete", so its bytes count
    // as freed, not trashed.
    EXPECT_EQ(
        result["report"]["removed"],
        json::array({{{"path", env.formula}, {"bytes", plan["bytes"]}, {"method", "delete"}}}));
    EXPECT_EQ(result["report"]["freedBytes"], plan["bytes"]);
    EXPECT_EQ(result["report"]["trashedBytes"], 0);
    EXPECT_FALSE(fs::exists(env.formula));
    // One "uninstalling" update, after the plan's own.
    std::vector<std::string> uninstalling;
    // Only the updates of the "remove" job are read, so the plan's own "uninstalling" update is
    // not counted.
    for (const json& update : progress_of(app, "remove"))
        if (update["phase"] == "uninstalling") uninstalling.push_back(update["current"]);
    EXPECT_EQ(uninstalling, std::vector<std::string>{env.bin() + "/brew uninstall --formula node"});
}

// When the owner's uninstall fails, the call still replies ok, with completed false, the tool's
// error output, nothing in the report, and the formula left in place.
TEST(PackagesCommands, OwnerStillListedAfterItsUninstall) {
    BrewWithNode env(false);
    AppHarness app;
    const json plan = plan_of(app, "npm");
    ASSERT_EQ(plan["method"], "package") << plan;
    const auto reply = remove(app, "npm", plan["fingerprint"]);
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"report":{"removed":[],"failed":[],"freedBytes":0,)"
                          R"("trashedBytes":0},"completed":false,)"
                          R"("output":"Error: node is pinned"})");
    EXPECT_TRUE(fs::exists(env.formula));
}

// nvm's two folders, one of which the user may not move (its parent is not theirs). pnpm's
// other folder, a direct child of ~/Library, is one the guard never offers.
TEST(PackagesCommandsAsUser, OneOfTwoFoldersFails) {
    // This test only runs inside the child that OneOfTwoFoldersFailsAsUnprivilegedUser starts,
    // with HOME read from that child's environment.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    AppHarness app;
    const std::string home = std::getenv("HOME");
    const json plan = plan_of(app, "nvm");
    ASSERT_EQ(plan["method"], "trash") << plan;
    // Both of nvm's folders are planned, ~/.nvm first.
    ASSERT_EQ(plan["paths"], json::array({home + "/.nvm", home + "/.config/nvm"}));
    const auto reply = remove(app, "nvm", plan["fingerprint"]);
    ASSERT_TRUE(reply.ok) << reply.json;
    const json result = json::parse(reply.json);
    // The report is partial: ~/.nvm moves, while ~/.config/nvm fails as permission-denied because
    // its parent folder is not the user's, and it stays on disk.
    EXPECT_EQ(result["completed"], false);
    ASSERT_EQ(result["report"]["removed"].size(), 1u);
    EXPECT_EQ(result["report"]["removed"][0]["path"], home + "/.nvm");
    ASSERT_EQ(result["report"]["failed"].size(), 1u);
    EXPECT_EQ(result["report"]["failed"][0]["path"], home + "/.config/nvm");
    EXPECT_EQ(result["report"]["failed"][0]["kind"], "permission-denied");
    EXPECT_TRUE(fs::exists(home + "/.config/nvm/nvm.sh"));
    EXPECT_FALSE(fs::exists(home + "/.nvm"));
}

TEST(PackagesCommands, OneOfTwoFoldersFailsAsUnprivilegedUser) {
    // Giving files to another user needs root, so without it the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the fixture to another user";
    PackagesHome env;
    env.nvm();
    env.write(".config/nvm/nvm.sh", "");
    env.write(".config/nvm/versions/node/v18.0.0/bin/node", std::string(3000, 'n'));
    // Everything belongs to the unprivileged user except ".config", which stays root's.
    for (const auto& item : fs::recursive_directory_iterator(env.dir().path()))
        if (::lchown(item.path().c_str(), 65534, 65534) != 0) FAIL() << item.path();
    // The iterator does not yield the top folder itself, so the top folder's owner is changed
    // separately.
    ASSERT_EQ(::lchown(env.dir().str().c_str(), 65534, 65534), 0);
    // Owned by root with mode 0755, .config can be read by the user but not changed, so moving
    // ~/.config/nvm out of it fails.
    ASSERT_EQ(::chown((env.home() + "/.config").c_str(), 0, 0), 0);
    fs::permissions(env.home() + "/.config", fs::perms(0755));
    // Reruns this binary as the unprivileged user, filtered to the child test. Exit status 0
    // together with "not skipped" shows the child really ran and passed.
    const auto run = testing::rerun_self(testing::as_nobody(), "PackagesCommandsAsUser.*", {});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel
