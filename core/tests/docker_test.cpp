/*
 * Exercises the Docker side of the program against fakes: shell scripts that play the docker CLI
 * and curl, and fake engines that serve canned JSON routes over Unix sockets. Discovery tests feed
 * context lines through a scripted CLI and check the ordered context list and any warning. Request
 * tests check how curl's output and socket probes become results or user-facing errors, and usage
 * tests parse disk-usage reports into items and byte totals. Scan and removal tests run whole jobs
 * and count the requests each fake engine received, which proves what was asked and in what order.
 * Tests that need another user rerun this binary as a child and pass their fixtures through
 * environment variables.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "docker/api.h"
#include "docker/discovery.h"
#include "docker/remove.h"
#include "docker/scan.h"
#include "docker/usage.h"
#include "platform/env.h"
#include "platform/words.h"
#include "process/runner.h"
#include "support/fake_engine.h"
#include "support/files.h"
#include "support/hanging_tool.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/wait.h"

namespace vantorel::docker {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngine;
using testing::IsolatedEnv;

// ---------------------------------------------------------------------------------------
// Fixtures

}  // namespace

// Lets googletest print a DiscoveredContext as its name and socket when an expectation on contexts
// fails, instead of as raw bytes.
void PrintTo(const DiscoveredContext& context, std::ostream* out) {
    *out << "{" << context.name << ", " << context.socket << "}";
}

namespace {

// A stand-in CLI that prints `out` and `err` and exits with `code`.
std::string cli_script(std::string_view out, std::string_view err = "", int code = 0) {
    // The quoted heredoc delimiters keep the shell from expanding `$` or backticks in the text.
    // `out` and `err` must be empty or end in a newline; otherwise the delimiter is not alone on
    // its line and the heredoc never closes. Example: cli_script("", "", 1) prints nothing and
    // exits 1.
    return fmt::format(
        "#!/bin/sh\ncat <<'OUT_EOF'\n{}OUT_EOF\ncat >&2 <<'ERR_EOF'\n{}ERR_EOF\nexit {}\n", out,
        err, code);
}

std::string context_line(std::string_view name, std::string_view endpoint) {
    return fmt::format(R"({{"Current":false,"DockerEndpoint":"{}","Name":"{}"}})", endpoint, name) +
           "\n";
}

// Puts the stand-in CLI on the tool path, with the host's cat it prints through.
void write_cli(const IsolatedEnv& env, std::string_view script) {
    // The isolated tool path holds only what a test puts there, so the script's cat has to be
    // linked in. The existence check skips the link when an earlier write_cli in the same env
    // already made it.
    if (!fs::exists(fs::path(env.bin()) / "cat")) env.link_host_tool("cat");
    // Tests call write_cli several times on one env and expect the newest script to be the one the
    // next discovery runs.
    env.write_tool("docker", script);
}

void touch(const fs::path& path) {
    // Parent folders are created first because tests touch paths several levels deep under the
    // home or the system root.
    fs::create_directories(path.parent_path());
    // The content does not matter: the fallback cases show that a plain file at a standard socket
    // path is enough for discovery to list it.
    std::ofstream(path).put('\n');
}

// A report with one item of each kind and the fields the rules read.
constexpr std::string_view kReport = R"({
  "LayersSize": 1000,
  "Images": [{"Id": "sha256:aa11", "RepoTags": ["web:1"], "Size": 700, "SharedSize": 100,
              "Containers": 0}],
  "Containers": [{"Id": "c1", "Names": ["/old"], "Image": "web:1", "State": "exited", "SizeRw": 5},
                 {"Id": "c2", "Names": ["/live"], "Image": "web:1", "State": "running",
                  "SizeRw": 9}],
  "Volumes": [{"Name": "data", "Driver": "local", "CreatedAt": "2026-01-02T03:04:05Z",
               "UsageData": {"Size": 40, "RefCount": 0}}],
  "BuildCache": [{"ID": "bc1", "Type": "regular", "Size": 10, "InUse": false, "Shared": false}]
})";

// The same engine after the container "c1" went.
constexpr std::string_view kReportWithoutC1 = R"({
  "LayersSize": 1000,
  "Containers": [{"Id": "c2", "Names": ["/live"], "Image": "web:1", "State": "running"}]
})";

// An engine answering /info with `id` and /system/df with `report` (a JSON value); `routes`
// come first, so they win over these two.
std::string engine_fixture(std::string_view id, std::string_view report,
                           std::string_view routes = "") {
    // The caller's `routes` are pasted in front of the /info entry, so they must end with a
    // trailing comma, as every caller's do. In the removal tests, a route with "then": "gone" is
    // followed by answers from routes tagged "state": "gone", which is how a report can change
    // after a DELETE.
    return fmt::format(R"({{"state": "start", "routes": [{}
        {{"method": "GET", "path": "/info", "body": {{"ID": "{}", "Name": "fake"}}}},
        {{"method": "GET", "path": "/system/df", "body": {}}}]}})",
                       routes, id, report);
}

// A machine of the test's own with the real curl, sockets in a short folder.
struct DockerMachine {
    // Each DockerMachine owns a fresh isolated environment, so tool paths, home and sockets do not
    // leak between tests.
    IsolatedEnv env;
    // Points the program's curl at the real binary, so requests really cross the fake engines'
    // sockets rather than going through a scripted curl.
    DockerMachine() { env.set("VANTOREL_TOOL_CURL", "/usr/bin/curl"); }
    // Sockets live under a short folder because a Unix socket path must fit in sockaddr_un's
    // sun_path, which is copied with strcpy below.
    [[nodiscard]] fs::path socket(std::string_view name) const { return env.dir() / "s" / name; }
    [[nodiscard]] fs::path home() const { return env.home(); }
    [[nodiscard]] fs::path orbstack_socket() const {
        // This is the standard socket path that discovery checks without a CLI; RemovalMachine
        // starts its engine here so the "orbstack" context is found.
        return platform::home_location(env.home(), ".orbstack/run/docker.sock");
    }
};

// ---------------------------------------------------------------------------------------
// Discovery

TEST(DockerContextOrder, RanksByNameOnlyAndSortsStably) {
    // The three true results fix the ranks: "orbstack" before "desktop-linux", "desktop-linux"
    // before any other name, and any other name before "default".
    EXPECT_TRUE(docker_context_order("orbstack", "desktop-linux"));
    EXPECT_TRUE(docker_context_order("desktop-linux", "mine"));
    EXPECT_TRUE(docker_context_order("mine", "default"));
    // Two unranked names compare false both ways, so they are not ordered alphabetically among
    // themselves.
    EXPECT_FALSE(docker_context_order("a", "b"));
    EXPECT_FALSE(docker_context_order("b", "a"));
    // The rank of "OrbStack" is 2, the value the ranking gives this name written with capitals.
    EXPECT_EQ(docker_context_rank("OrbStack"), 2);
    std::vector<DiscoveredContext> contexts = {
        {"default", "/1"}, {"b", "/2"}, {"desktop-linux", "/3"}, {"a", "/4"}, {"orbstack", "/5"}};
    sort_docker_contexts(contexts);
    std::vector<std::string> names;
    for (const auto& c : contexts) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"orbstack", "desktop-linux", "b", "a", "default"}));
}

TEST(DiscoverDockerEngines, CliContextsAndFallbackSockets) {
    struct Case {
        const char* name;
        // std::nullopt means no script is written at all, so discovery finds no CLI on the tool
        // path.
        std::optional<std::string> cli;  // the stand-in's script; nothing: no CLI
        std::vector<std::string> files;  // "~/x" under the home's place, "/x" under the root
        // Expected sockets without a marker are literal, because they come straight from the CLI's
        // endpoints.
        std::vector<DiscoveredContext> expected;  // "~" and "@" stand for the home and root
        std::optional<std::string> warning;
    };
    // This path relative to the home is where a lone fallback file is listed as "desktop-linux".
    const std::string desktop_row = ".docker/run/docker.sock";
    const std::vector<Case> cases = {
        {"no CLI and no socket",
         std::nullopt,
         {},
         {},
         std::string(platform::words().docker_cli_missing)},
        {"a fallback socket alone",
         std::nullopt,
         {"~/" + desktop_row},
         {{"desktop-linux", "~/" + desktop_row}},
         std::string(platform::words().docker_cli_missing)},
        {"three names ordered, fallbacks add nothing",
         cli_script(context_line("default", "unix:///var/run/docker.sock") +
                    context_line("desktop-linux", "unix:///d/docker.sock") +
                    context_line("orbstack", "unix:///o/docker.sock")),
         {"~/.orbstack/run/docker.sock", "~/" + desktop_row, "/var/run/docker.sock"},
         {{"orbstack", "/o/docker.sock"},
          {"desktop-linux", "/d/docker.sock"},
          {"default", "/var/run/docker.sock"}},
         std::nullopt},
        {"two other contexts after an OrbStack fallback",
         cli_script(context_line("A", "unix:///a.sock") + context_line("B", "unix:///b.sock")),
         {"~/.orbstack/run/docker.sock"},
         {{"orbstack", "~/.orbstack/run/docker.sock"}, {"A", "/a.sock"}, {"B", "/b.sock"}},
         std::nullopt},
        {"only absolute unix endpoints",
         cli_script(context_line("tcp", "tcp://127.0.0.1:2375") +
                    context_line("ssh", "ssh://me@host") + context_line("bare", "unix://") +
                    context_line("rel", "unix://run/docker.sock") +
                    context_line("ok", "unix:///ok.sock")),
         {},
         {{"ok", "/ok.sock"}},
         std::nullopt},
        {"CRLF and blank lines",
         cli_script("\r\n" + context_line("A", "unix:///a.sock").insert(0, "  ") + "\r\n\r\n" +
                    "  " +
                    context_line("B", "unix:///b.sock")
                        .replace(context_line("B", "unix:///b.sock").size() - 1, 1, "\r\n")),
         {},
         {{"A", "/a.sock"}, {"B", "/b.sock"}},
         std::nullopt},
        {"exit 1 with a padded error line",
         cli_script("", "  cannot read contexts  \n", 1),
         {"/var/run/docker.sock"},
         {{"default", "@/var/run/docker.sock"}},
         "Docker contexts could not be read. Checking standard local sockets. cannot read "
         "contexts"},
        {"exit 1 with nothing on standard error",
         cli_script("", "", 1),
         {},
         {},
         "Docker contexts could not be read. Checking standard local sockets. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment per case keeps one case's script and socket files out of the next.
        IsolatedEnv env;
        const std::string home = env.home();
        const std::string root = env.system_root();
        // Maps "~/x" to the home location and "@x" to root plus x; any other text comes back
        // unchanged.
        auto place = [&](const std::string& text) {
            if (text.starts_with("~/")) return platform::home_location(home, text.substr(2));
            if (text.starts_with("@")) return root + text.substr(1);
            return text;
        };
        // Without a script no CLI is written, so the case exercises the missing-CLI warning.
        if (c.cli) write_cli(env, *c.cli);
        for (const std::string& file : c.files)
            touch(file.starts_with("/") ? root + file : place(file));
        std::vector<DiscoveredContext> expected;
        for (const auto& e : c.expected) expected.push_back({e.name, place(e.socket)});

        const auto discovery = discover_docker_engines();
        // A failing CLI still gives a value; problems that discovery survives travel in `warning`,
        // not in the error.
        ASSERT_TRUE(discovery.has_value()) << discovery.error().message;
        EXPECT_EQ(discovery->contexts, expected);
        EXPECT_EQ(discovery->warning, c.warning);
    }
}

// Even with a fallback socket present, one unreadable line turns the whole result into an error
// rather than a warning.
TEST(DiscoverDockerEngines, OneMalformedLineFailsTheWholeDiscovery) {
    IsolatedEnv env;
    touch(env.system_root() + "/var/run/docker.sock");
    write_cli(env, cli_script(context_line("A", "unix:///a.sock") + R"({"Name": "B"})" + "\n"));
    const auto discovery = discover_docker_engines();
    ASSERT_FALSE(discovery.has_value());
    EXPECT_EQ(discovery.error(),
              (CommandError{CommandErrorKind::Invalid,
                            "Invalid Docker response: missing field `DockerEndpoint` at line 1 "
                            "column 13"}));

    // The number 5 sits at column 10: the brace, the six characters of "Name", the colon and a
    // space come first.
    write_cli(env, cli_script(R"({"Name": 5, "DockerEndpoint": "unix:///a"})"
                              "\n"));
    EXPECT_EQ(discover_docker_engines().error().message,
              "Invalid Docker response: invalid type: integer `5`, expected a string at line 1 "
              "column 10");
    // A JSON array where an object is expected is refused in the same way, with the reader's type
    // wording.
    write_cli(env, cli_script("[]\n"));
    EXPECT_EQ(discover_docker_engines().error().message,
              "Invalid Docker response: invalid type: sequence, expected struct Context at line "
              "1 column 2");
}

TEST(DiscoverDockerEngines, CliThatCannotStartFailsTheDiscovery) {
    IsolatedEnv env;
    // Executable, but no program the system can start.
    write_cli(env,
              "\x7f"
              "ELF broken");
    const auto discovery = discover_docker_engines();
    ASSERT_FALSE(discovery.has_value());
    // Only checks that the error names docker; the rest of the wording comes from the process
    // runner.
    EXPECT_NE(discovery.error().message.find("docker"), std::string::npos);
}

// A CLI that never answers (one reading its configuration, a FIFO nobody writes to, or one
// that sleeps) is killed at its limit, and the standard sockets are still tried, as for a
// CLI that failed.
TEST(DiscoverDockerEngines, CliPastItsLimitStillLeavesTheStandardSockets) {
    // Both ways of hanging must end the same way: the CLI is killed at its limit, and the standard
    // root socket is still listed.
    for (const bool fifo_config : {true, false}) {
        SCOPED_TRACE(fifo_config ? "configuration a FIFO" : "sleeping");
        IsolatedEnv env;
        // Each start of the scripted CLI appends a line to this marker, which is how the test
        // learns the process group and counts the runs.
        const fs::path marker = fs::path(env.dir().str()) / "started";
        touch(env.system_root() + "/var/run/docker.sock");
        if (fifo_config) {
            const fs::path config = fs::path(env.home()) / ".docker" / "config.json";
            fs::create_directories(config.parent_path());
            // Opening a FIFO for reading blocks until a writer appears, and nothing ever writes to
            // this one, so `cat` hangs on the configuration.
            ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
            // `exec` replaces the shell with cat, so the blocked process is the one whose pid was
            // recorded.
            write_cli(env, "#!/bin/sh\necho \"$$ $*\" >> '" + marker.string() + "'\nexec cat '" +
                               config.string() + "'\n");
        } else {
            write_cli(env, testing::hanging_script(marker));
        }
        // Looked up before discovery because the expected warning names the exact CLI path.
        const auto cli = find_docker_cli(env.home());
        ASSERT_TRUE(cli);

        // The second argument, 1, is the limit in seconds, as the expected warning "took longer
        // than 1s" shows.
        const auto discovery = discover_docker_engines({}, 1);
        const auto runs = testing::marked_runs(marker);
        // Exactly one run shows that the timed-out CLI is not retried.
        ASSERT_EQ(runs.size(), 1u);
        // The whole process group must end, including cat or a sleeping child, and not just the
        // shell.
        EXPECT_TRUE(
            testing::wait_until([&] { return testing::process_group_ended(runs[0].group); }));
        // Kills the group in any case, so a failed expectation does not leave a hanging child
        // behind.
        testing::kill_process_group(runs[0].group);
        ASSERT_TRUE(discovery) << discovery.error().message;
        EXPECT_EQ(discovery->contexts,
                  (std::vector<DiscoveredContext>{
                      {"default", env.system_root() + "/var/run/docker.sock"}}));
        // The warning is the standard sentence followed by the CLI path and the limit.
        EXPECT_EQ(discovery->warning,
                  "Docker contexts could not be read. Checking standard local sockets. " + *cli +
                      " took longer than 1s");
    }
}

// Each executable written outranks the previous one: the app bundle path under the root is found
// when it is alone, the one under the home wins over it, and one on the tool path wins over both.
TEST(DiscoverDockerEngines, CandidateLocationsAfterTheToolPath) {
    IsolatedEnv env;
    const std::string app_cli =
        env.system_root() + "/Applications/Docker.app/Contents/Resources/bin/docker";
    testing::write_executable(app_cli, cli_script(context_line("app", "unix:///app.sock")));
    EXPECT_EQ(find_docker_cli(env.home()), app_cli);
    const std::string home_cli = platform::home_location(env.home(), ".orbstack/bin/docker");
    testing::write_executable(home_cli, cli_script(context_line("orb", "unix:///orb.sock")));
    EXPECT_EQ(find_docker_cli(env.home()), home_cli);
    const std::string on_path = env.write_tool("docker", cli_script(""));
    EXPECT_EQ(find_docker_cli(env.home()), on_path);
}

// HOME unset, for a user the password database does not know: the home rows are looked for
// under /var/empty, the system rows still work. Runs as an unknown user in a child.
TEST(DiscoverDockerEngines, HomeUnsetFallsBackToNoHome) {
    // Switching to a user id that the password database lacks requires root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as an unknown user";
    IsolatedEnv env;
    // The unprivileged child must be able to traverse and read the fixture folders, so these and
    // every folder below them are opened to 0755.
    fs::permissions(env.dir().path(), fs::perms(0755));
    const std::string app_cli =
        env.system_root() + "/Applications/Docker.app/Contents/Resources/bin/docker";
    testing::write_executable(app_cli, cli_script(context_line("app", "unix:///app.sock")));
    touch(env.system_root() + "/var/run/docker.sock");
    // The app-bundle CLI is a shell script that prints through cat, which the child finds on the
    // isolated tool path.
    env.link_host_tool("cat");
    for (const auto& entry : fs::recursive_directory_iterator(env.dir().path()))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
    // setpriv drops to uid and gid 54321 with no groups. The filter runs only the child test, and
    // FIXTURE_ROOT hands it the root path, since the child cannot see this environment object.
    const auto run = testing::rerun_self(
        {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups"},
        "DiscoverDockerEnginesAsUser.*", {{"FIXTURE_ROOT", env.system_root()}});
    EXPECT_EQ(run.status, 0) << run.output;
    // A skipped child also exits 0, so the skip is checked separately to make sure the child
    // really ran.
    EXPECT_FALSE(run.skipped()) << run.output;
}

TEST(DiscoverDockerEnginesAsUser, HomeUnset) {
    // Without a parent this test has nothing to check, so it skips when run directly.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as a child of HomeUnsetFallsBack";
    ::unsetenv("HOME");
    ASSERT_EQ(platform::home_or_no_home(), platform::kNoHome);
    const std::string root = std::getenv("FIXTURE_ROOT");
    // kNoHome is passed as the home, and the search still reaches the app-bundle CLI under the
    // system root.
    EXPECT_EQ(find_docker_cli(platform::kNoHome),
              root + "/Applications/Docker.app/Contents/Resources/bin/docker");
    const auto discovery = discover_docker_engines();
    ASSERT_TRUE(discovery.has_value()) << discovery.error().message;
    EXPECT_EQ(discovery->warning, std::nullopt);
    // The CLI lists only "app", so the standard root socket joins as "default", ranked last, with
    // no warning.
    EXPECT_EQ(discovery->contexts,
              (std::vector<DiscoveredContext>{{"app", "/app.sock"},
                                              {"default", root + "/var/run/docker.sock"}}));
}

// The machine's own docker client, on contexts made in a fixture configuration folder.
TEST(DiscoverDockerEngines, ReadsContextsOfTheRealClient) {
    std::optional<fs::path> client;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        // Takes the first PATH entry that holds an executable docker; an entry is whatever lies
        // between colons.
        while (!client && !rest.empty()) {
            const std::size_t colon = rest.find(':');
            const fs::path candidate = fs::path(rest.substr(0, colon)) / "docker";
            if (::access(candidate.c_str(), X_OK) == 0) client = candidate;
            rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
        }
    }
    if (!client) GTEST_SKIP() << "no docker client on this machine";
    IsolatedEnv env;
    // A private configuration folder keeps the context created below out of the user's own docker
    // configuration.
    env.set("DOCKER_CONFIG", env.dir().str() + "/docker-config");
    // DOCKER_HOST and DOCKER_CONTEXT are unset so that the environment cannot override the
    // contexts the client lists.
    env.set("DOCKER_HOST", std::nullopt);
    env.set("DOCKER_CONTEXT", std::nullopt);
    // Linking the real client into the isolated tool path lets both run_tool and discovery find it
    // there.
    fs::create_symlink(*client, fs::path(env.bin()) / "docker");
    // The third argument, 30, is the run limit; the client writes the context into the private
    // folder.
    const auto created = process::run_tool(
        "docker", {"context", "create", "mine", "--docker", "host=unix:///srv/mine.sock"}, 30,
        std::nullopt);
    ASSERT_TRUE(created.has_value() && created->success())
        << (created ? created->stderr_text : created.error().message);

    const auto discovery = discover_docker_engines();
    ASSERT_TRUE(discovery.has_value()) << discovery.error().message;
    EXPECT_FALSE(discovery->warning);
    // The real client also reports its built-in "default" context, at the literal system path
    // rather than under an isolated root.
    EXPECT_EQ(discovery->contexts,
              (std::vector<DiscoveredContext>{{"mine", "/srv/mine.sock"},
                                              {"default", "/var/run/docker.sock"}}));
}

// ---------------------------------------------------------------------------------------
// Requests

TEST(DockerApiRequest, AnswersOfTheEngine) {
    // The real curl talks to the fake engine through DockerMachine's environment.
    DockerMachine m;
    const fs::path socket = m.socket("api.sock");
    FakeEngine engine(socket, R"({"routes": [
        {"method": "GET", "path": "/lines", "text": "first\nsecond\n\nlast"},
        {"method": "DELETE", "path": "/gone", "status": 204},
        {"method": "GET", "path": "/missing", "status": 404,
         "body": {"message": "No such container: x"}},
        {"method": "DELETE", "path": "/busy?force=false", "status": 409,
         "body": {"message": "conflict: unable to remove repository reference"}},
        {"method": "GET", "path": "/broken", "status": 500, "text": "<html>oops</html>"},
        {"method": "GET", "path": "/empty", "status": 500},
        {"method": "GET", "path": "/typed", "status": 400, "body": {"message": 7}}]})");
    // `expected` is either the response body or the error the request must return.
    struct Case {
        const char* method;
        const char* path;
        Result<std::string> expected;
    };
    // Builds an expected failure of kind Io carrying the given message.
    const auto io = [](const char* message) {
        return std::unexpected(CommandError{CommandErrorKind::Io, message});
    };
    // Rules shown here: a success body comes back verbatim, blank lines included, and a 204 gives
    // an empty string. On an error status, the JSON "message" string becomes the error text. A
    // body that is not JSON, that is empty, or whose message is not a string falls back to "Docker
    // returned HTTP <status>".
    const Case cases[] = {
        {"GET", "/lines", "first\nsecond\n\nlast"},
        {"DELETE", "/gone", ""},
        {"GET", "/missing", io("No such container: x")},
        {"DELETE", "/busy?force=false", io("conflict: unable to remove repository reference")},
        {"GET", "/broken", io("Docker returned HTTP 500")},
        {"GET", "/empty", io("Docker returned HTTP 500")},
        {"GET", "/typed", io("Docker returned HTTP 400")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(docker_api_request(socket.string(), c.method, c.path), c.expected);
    }
    // docker_delete succeeds on the 204 route.
    EXPECT_TRUE(docker_delete(socket.string(), "/gone").has_value());
    // The engine records each request as method and path, in arrival order.
    EXPECT_EQ(engine.requests().front(), "GET /lines");
}

// What the user reads when nothing takes the connection: why, with the socket named, where
// the system has words for it; else curl's own text.
std::string unreachable_text(const std::string& socket, SocketProbe::Outcome outcome,
                             std::string_view curl_text) {
    SocketProbe probe;
    probe.outcome = outcome;
    if (auto message = unreachable_socket_message(socket, probe, platform::words()))
        return *message;
    return fmt::format(fmt::runtime(platform::words().engine_request_failed), curl_text);
}

TEST(DockerApiRequest, SocketThatTakesNoConnection) {
    DockerMachine m;
    // A socket left behind by an engine that stopped: bound once, nobody listening.
    const fs::path stale = m.socket("stale.sock");
    fs::create_directories(stale.parent_path());
    {
        // The scope closes the descriptor at its end: the socket file stays on disk, bound once
        // but with no listener, just as a stopped engine leaves it.
        const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // strcpy relies on the short socket folder to keep the path within sun_path.
        std::strcpy(address.sun_path, stale.c_str());
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    // What is at the path is no socket at all: the system refuses the connection the same way.
    touch(m.socket("plain.file"));
    ASSERT_EQ(::mkfifo(m.socket("pipe").c_str(), 0600), 0);
    fs::create_directories(m.socket("folder.sock"));
    // Links are followed: a link to a plain file is NotASocket and a link to the stale socket is
    // NotListening.
    fs::create_symlink(m.socket("plain.file"), m.socket("linked.sock"));
    fs::create_symlink(stale, m.socket("linked-stale.sock"));
    using Outcome = SocketProbe::Outcome;
    const struct {
        std::string socket;
        Outcome outcome;
    } cases[] = {
        {m.socket("none.sock").string(), Outcome::Missing},
        {m.socket("gone/docker.sock").string(), Outcome::Missing},
        {stale.string(), Outcome::NotListening},
        {m.socket("linked-stale.sock").string(), Outcome::NotListening},
        {m.socket("plain.file").string(), Outcome::NotASocket},
        {m.socket("pipe").string(), Outcome::NotASocket},
        {m.socket("folder.sock").string(), Outcome::NotASocket},
        {m.socket("linked.sock").string(), Outcome::NotASocket},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socket);
        // probe_socket's outcome must agree with the case before the request's message is checked.
        EXPECT_EQ(probe_socket(c.socket).outcome, c.outcome);
        const auto reply = docker_api_request(c.socket, "GET", "/info");
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error().kind, CommandErrorKind::Io);
        // curl's words for the socket ("localhost port 80") are replaced where the system has
        // its own; the Linux words name the socket that was tried.
        const std::string expected = unreachable_text(c.socket, c.outcome, "curl: (7) ");
        EXPECT_TRUE(reply.error().message.starts_with(expected)) << reply.error().message;
        // Where the platform has its own words for this, the message is exactly that sentence and
        // names the socket that was tried.
        if (!platform::words().engine_not_listening.empty()) {
            EXPECT_EQ(reply.error().message, expected);
            EXPECT_NE(expected.find(c.socket), std::string::npos);
        }
    }
}

TEST(DockerApiRequest, WhyASocketTookNoConnection) {
    using Outcome = SocketProbe::Outcome;
    using Access = SocketProbe::Access;
    const std::string socket = "/var/run/docker.sock";
    // Every refused case begins with this sentence; the remedy that follows depends on the Access
    // fields.
    const std::string refused =
        "Vantorel has no permission to use the Docker socket " + socket + ".";
    struct Case {
        const char* what;
        SocketProbe probe;
        std::optional<std::string> linux_text;
    };
    // Builds a probe with the given outcome; without an Access, a refusal is put down to a closed
    // folder on the way.
    const auto probe = [](Outcome outcome, std::optional<Access> access = std::nullopt) {
        SocketProbe found;
        found.outcome = outcome;
        found.access = std::move(access);
        return found;
    };
    // In Access, the first two fields are an owner and a group, followed by two flags. The cases
    // show how they choose the remedy: group flag set and second flag clear means join the group;
    // both set means this session predates joining; group flag clear means only the owner may use
    // the socket; no Access at all means a closed folder. Accepted and Unknown get no sentence, so
    // curl's text is kept.
    const std::vector<Case> cases = {
        {"nothing there", probe(Outcome::Missing),
         "There is no Docker socket at /var/run/docker.sock. Start the Docker engine that uses "
         "it, then scan again."},
        {"nobody listening", probe(Outcome::NotListening),
         "No Docker engine is listening on /var/run/docker.sock. Start the engine that serves "
         "this socket, then scan again."},
        {"no socket there", probe(Outcome::NotASocket),
         "/var/run/docker.sock is not a socket, so no Docker engine can be reached there."},
        {"its group may use it", probe(Outcome::Refused, Access{"root", "docker", true, false}),
         refused + " Members of its group “docker” may: add your user to that group (sudo "
                   "usermod -aG docker $USER), log out and back in, then scan again."},
        {"in the group since this session began",
         probe(Outcome::Refused, Access{"root", "docker", true, true}),
         refused + " Your user is in its group “docker”, but this session began before it "
                   "joined: log out and back in, then scan again."},
        {"only its owner may", probe(Outcome::Refused, Access{"ann", "ann", false, true}),
         refused + " Only the user “ann” may use it; a rootless Docker engine gives your user "
                   "a socket of its own."},
        {"a folder on the way closed", probe(Outcome::Refused),
         refused + " A folder on the way to it is closed to your user."},
        {"taken after all", probe(Outcome::Accepted), std::nullopt},
        {"some other failure", probe(Outcome::Unknown), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unreachable_socket_message(socket, c.probe, platform::kLinuxWords), c.linux_text);
        // macOS keeps curl's own text in the product's sentence.
        EXPECT_EQ(unreachable_socket_message(socket, c.probe, platform::kMacosWords), std::nullopt);
    }
}

// A live engine whose socket the user may not use: told apart from one that is not running,
// with what would give access. Runs the requests as an unprivileged user in a child.
TEST(DockerApiRequest, SocketTheUserMayNotUse) {
    // Chown, and running the child as another user, both require root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    DockerMachine m;
    // The socket group is 100; the test's own comment holds that the user the child runs as is not
    // in it.
    constexpr gid_t kUsers = 100;  // a group that is not the superuser's; nobody is not in it
    // Each engine answers only /info; the test then checks that no request arrives at all.
    const std::string fixture = R"({"routes": [{"method": "GET", "path": "/info", "body": {}}]})";
    const fs::path group = m.socket("group/docker.sock");
    const fs::path owner = m.socket("owner/docker.sock");
    const fs::path closed = m.socket("closed/in/docker.sock");
    FakeEngine group_engine(group, fixture);
    FakeEngine owner_engine(owner, fixture);
    FakeEngine closed_engine(closed, fixture);
    // The superuser's things that are no socket, which this user may not write: the system
    // refuses the connection for want of rights before it looks at what is there.
    touch(m.socket("things/plain.file"));
    // Made 0644 like the plain file, so the child may read these things but not write to them.
    ASSERT_EQ(::mkfifo(m.socket("things/pipe").c_str(), 0644), 0);
    fs::create_directories(m.socket("things/folder.sock"));
    fs::create_symlink(m.socket("things/plain.file"), m.socket("things/linked.sock"));
    for (const auto& entry : fs::recursive_directory_iterator(m.env.dir().path()))
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
    fs::permissions(m.env.dir().path(), fs::perms(0755));
    // root:100 with mode 0660 allows only the group, which gives the "join the group" remedy.
    ASSERT_EQ(::chown(group.c_str(), 0, kUsers), 0);
    fs::permissions(group, fs::perms(0660));
    // root:root with mode 0660 allows only the owner, which gives the owner-only remedy.
    ASSERT_EQ(::chown(owner.c_str(), 0, 0), 0);
    fs::permissions(owner, fs::perms(0660));
    fs::permissions(closed.parent_path(), fs::perms(0700));
    fs::permissions(m.socket("things/plain.file"), fs::perms(0644));
    fs::permissions(m.socket("things/pipe"), fs::perms(0644));
    // The group's name is looked up here and handed to the child, falling back to "100" when the
    // gid has no name.
    const auto run =
        testing::rerun_self(testing::as_nobody(), "DockerApiRequestAsUser.*",
                            {{"FIXTURE_SOCKETS", (m.env.dir() / "s").string()},
                             {"FIXTURE_GROUP", platform::group_name(kUsers).value_or("100")}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
    // Nothing reached the engines.
    EXPECT_TRUE(group_engine.requests().empty());
    EXPECT_TRUE(owner_engine.requests().empty());
}

TEST(DockerApiRequestAsUser, SocketTheUserMayNotUse) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as a child of SocketTheUserMayNotUse";
    // Paths come from the parent's environment because the child's fixtures are built by the
    // parent.
    const std::string sockets = std::getenv("FIXTURE_SOCKETS");
    const std::string group = std::getenv("FIXTURE_GROUP");
    const std::string refused = "Vantorel has no permission to use the Docker socket ";
    const struct {
        std::string socket;
        std::string remedy;
    } cases[] = {
        {sockets + "/group/docker.sock",
         fmt::format("Members of its group “{0}” may: add your user to that group (sudo "
                     "usermod -aG {0} $USER), log out and back in, then scan again.",
                     group)},
        {sockets + "/owner/docker.sock",
         "Only the user “root” may use it; a rootless Docker engine gives your user a socket "
         "of its own."},
        {sockets + "/closed/in/docker.sock", "A folder on the way to it is closed to your user."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.socket);
        EXPECT_EQ(probe_socket(c.socket).outcome, SocketProbe::Outcome::Refused);
        const auto reply = docker_api_request(c.socket, "GET", "/info");
        ASSERT_FALSE(reply.has_value());
        // Platforms without words for a refused socket keep the generic request-failure sentence,
        // so only its start is checked.
        if (platform::words().engine_socket_refused.empty()) {
            EXPECT_TRUE(reply.error().message.starts_with("Cannot finish the engine request."));
            continue;
        }
        // The full message is the refused sentence with the socket path, then the remedy.
        EXPECT_EQ(reply.error().message, refused + c.socket + ". " + c.remedy);
    }
    // No socket there: whatever the connection answered, no right would make an engine of it.
    for (const char* name : {"plain.file", "pipe", "folder.sock", "linked.sock"}) {
        const std::string socket = sockets + "/things/" + name;
        SCOPED_TRACE(socket);
        // The probe reports NotASocket even though the connection is refused for lack of rights,
        // so the type of the file decides before rights do.
        EXPECT_EQ(probe_socket(socket).outcome, SocketProbe::Outcome::NotASocket);
        const auto reply = docker_api_request(socket, "GET", "/info");
        ASSERT_FALSE(reply.has_value());
        const std::string expected =
            unreachable_text(socket, SocketProbe::Outcome::NotASocket, "curl: (7) ");
        EXPECT_TRUE(reply.error().message.starts_with(expected)) << reply.error().message;
        if (!platform::words().engine_not_a_socket.empty()) {
            EXPECT_EQ(reply.error().message, expected);
        }
    }
}

TEST(DockerApiRequest, CurlGetsItsSixteenArgumentsInOrder) {
    IsolatedEnv env;
    const std::string log = env.dir().str() + "/args";
    // The fake curl writes each argument followed by '|' to the log, then prints "{}", a newline
    // and 200, which is the body followed by the status line that --write-out produces. The
    // doubled braces become a single pair after formatting.
    env.write_system_tool(platform::SystemTool::Curl,
                          fmt::format("#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\" >> {}; "
                                      "done\nprintf '{{}}\\n200'\n",
                                      log));
    // The body "{}" is returned once the trailing status line is split off.
    EXPECT_EQ(docker_api_request("/s/docker.sock", "DELETE", "/volumes/v?force=false"), "{}");
    // That makes 16 arguments. -q comes first, which makes curl skip its configuration file. The
    // proxy setting is bypassed, the limits are 3 seconds to connect and 60 in total, and the host
    // is always localhost because the Unix socket carries the connection.
    EXPECT_EQ(testing::read_file(log),
              "-q|--silent|--show-error|--request|DELETE|--write-out|\n%{http_code}|--noproxy|*|"
              "--connect-timeout|3|--max-time|60|--unix-socket|/s/docker.sock|"
              "http://localhost/volumes/v?force=false|");
}

TEST(DockerApiRequest, OutputThatCarriesNoStatus) {
    IsolatedEnv env;
    struct Case {
        const char* printed;
        CommandError expected;
    };
    // The status is taken from the last line: with no newline there is none, which is Invalid. A
    // four-digit 2000 and a bare 20 are not success, so they become Io errors; with a body, the
    // message text wins over the number.
    const Case cases[] = {
        {"{}", {CommandErrorKind::Invalid, "Docker returned no HTTP status"}},
        {"{}\\n2000", {CommandErrorKind::Io, "Docker returned HTTP 2000"}},
        {"{\"message\":\"teapot\"}\\n20", {CommandErrorKind::Io, "teapot"}},
    };
    for (const Case& c : cases) {
        env.write_system_tool(platform::SystemTool::Curl,
                              fmt::format("#!/bin/sh\nprintf '{}'\n", c.printed));
        const auto reply = docker_api_request("/s.sock", "GET", "/info");
        ASSERT_FALSE(reply.has_value()) << c.printed;
        EXPECT_EQ(reply.error(), c.expected) << c.printed;
    }
    // No curl at all: the runner's own refusal.
    env.set("VANTOREL_TOOL_CURL", env.dir().str() + "/no-curl");
    const auto missing = docker_api_request("/s.sock", "GET", "/info");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, CommandErrorKind::ToolMissing);
}

// ---------------------------------------------------------------------------------------
// Disk usage

TEST(ContainerReferencesText, Counts) {
    // A negative count means the count is unknown; 1 takes the singular.
    EXPECT_EQ(container_references_text(-1), "Usage unknown");
    EXPECT_EQ(container_references_text(0), "No container references");
    EXPECT_EQ(container_references_text(1), "1 container reference");
    EXPECT_EQ(container_references_text(12), "12 container references");
}

struct UsageCase {
    const char* name;
    const char* body;
    std::vector<DockerItem> items;
    // Each total is optional: it is absent when its source is unknown or its sum does not fit, as
    // the cases below show.
    std::optional<std::uint64_t> image_bytes, container_bytes, volume_bytes, build_cache_bytes;
};

DockerItem item(std::string id, std::string name, DockerItemKind kind,
                std::optional<std::uint64_t> bytes, std::optional<std::uint64_t> shared,
                std::string detail, std::optional<std::string_view> blocked,
                std::optional<std::string> created = std::nullopt) {
    // Member order must match DockerItem's: id, name, kind, bytes, shared bytes, detail, blocked
    // reason, creation time. A blocked view is copied into an owned string, or left empty.
    return {std::move(id),
            std::move(name),
            kind,
            bytes,
            shared,
            std::move(detail),
            blocked ? std::optional<std::string>(*blocked) : std::nullopt,
            std::move(created)};
}

TEST(DockerDiskUsage, ReadsTheReportIntoItems) {
    using K = DockerItemKind;
    // The image total is LayersSize itself, not the sum of the images: in the images case the
    // sizes 3, -1 and 4 give a total of 5, and a LayersSize of -1 gives no total. Image names are
    // the tags joined by ", ", or the id when the tags are empty or null. A size or reference
    // count of -1 blocks the item as unknown, and 2 references block it as referenced. Container
    // names lose their leading slashes, so "//a" becomes "a". Running, paused and restarting
    // states block removal, and a missing SizeRw leaves the container total absent.
    const std::vector<UsageCase> cases = {
        {"layers alone", R"({"LayersSize":0})", {}, 0, 0, 0, 0},
        {"null and absent lists",
         R"({"LayersSize":-1,"Images":null,"Containers":[]})",
         {},
         std::nullopt,
         0,
         0,
         0},
        {"images",
         R"({"LayersSize":5,"Images":[
             {"Id":"i1","RepoTags":["a:1","b:2"],"Size":3,"Containers":0,"SharedSize":-1},
             {"Id":"i2","RepoTags":[],"Size":-1,"Containers":-1,"SharedSize":2},
             {"Id":"i3","RepoTags":null,"Size":4,"Containers":2}]})",
         {item("i1", "a:1, b:2", K::Image, 3, std::nullopt, "No container references",
               std::nullopt),
          item("i2", "i2", K::Image, std::nullopt, 2, "Usage unknown", kBlockedUsageUnknown),
          item("i3", "i3", K::Image, 4, std::nullopt, "2 container references",
               kBlockedReferenced)},
         5,
         0,
         0,
         0},
        {"containers",
         R"({"LayersSize":0,"Containers":[
             {"Id":"c1","Names":["/web"],"Image":"nginx","State":"running","SizeRw":7},
             {"Id":"c2","Names":["//a","b"],"Image":"x","State":"exited","SizeRw":1},
             {"Id":"c3","Names":[],"Image":"x","State":"paused","SizeRw":0},
             {"Id":"c4","Names":["/r"],"Image":"x","State":"restarting"},
             {"Id":"c5","Names":["/d"],"Image":"x","State":"dead","SizeRw":0},
             {"Id":"c6","Names":["/n"],"Image":"x","State":"created","SizeRw":0}]})",
         {item("c1", "web", K::Container, 7, std::nullopt, "running · nginx",
               platform::words().container_running),
          item("c2", "a, b", K::Container, 1, std::nullopt, "exited · x", std::nullopt),
          item("c3", "c3", K::Container, 0, std::nullopt, "paused · x",
               platform::words().container_running),
          item("c4", "r", K::Container, std::nullopt, std::nullopt, "restarting · x",
               platform::words().container_running),
          item("c5", "d", K::Container, 0, std::nullopt, "dead · x", std::nullopt),
          item("c6", "n", K::Container, 0, std::nullopt, "created · x", std::nullopt)},
         0,
         std::nullopt,
         0,
         0},
        {"volumes",
         R"({"LayersSize":0,"Volumes":[
             {"Name":"v1","Driver":"local","CreatedAt":"2026-01-01T00:00:00Z",
              "UsageData":{"Size":10,"RefCount":0}},
             {"Name":"v2","Driver":"local","UsageData":{"Size":-1,"RefCount":-1}},
             {"Name":"v3","Driver":"nfs","CreatedAt":"","UsageData":{"Size":1,"RefCount":0}},
             {"Name":"v4","Driver":"local","CreatedAt":"t","UsageData":{"Size":2,"RefCount":3}},
             {"Name":"v5","Driver":"local","CreatedAt":"t","UsageData":null}]})",
         {item("v1", "v1", K::Volume, 10, std::nullopt, "local · No container references",
               std::nullopt, "2026-01-01T00:00:00Z"),
          item("v2", "v2", K::Volume, std::nullopt, std::nullopt, "local · Usage unknown",
               kBlockedUsageUnknown),
          item("v3", "v3", K::Volume, 1, std::nullopt, "nfs · No container references",
               kBlockedNoCreationTime, ""),
          item("v4", "v4", K::Volume, 2, std::nullopt, "local · 3 container references",
               kBlockedReferenced, "t"),
          item("v5", "v5", K::Volume, std::nullopt, std::nullopt, "local · Usage unknown",
               kBlockedUsageUnknown, "t")},
         0,
         0,
         std::nullopt,
         0},
        {"build cache",
         R"({"LayersSize":0,"BuildCache":[
             {"ID":"b1","Type":"regular","Size":100,"InUse":false,"Shared":true},
             {"ID":"b2","Type":"regular","Size":30,"InUse":true,"Shared":false}]})",
         {item("b1", "b1", K::BuildCache, 100, 100, "regular · Not in use · Shared with images",
               kBlockedBuildCache),
          item("b2", "b2", K::BuildCache, 30, 0, "regular · In use", kBlockedBuildCache)},
         0,
         0,
         0,
         130},
        {"a sum past 64 bits",
         R"({"LayersSize":0,"Containers":[
             {"Id":"c1","Names":[],"Image":"x","State":"exited","SizeRw":9223372036854775807},
             {"Id":"c2","Names":[],"Image":"x","State":"exited","SizeRw":9223372036854775807},
             {"Id":"c3","Names":[],"Image":"x","State":"exited","SizeRw":9223372036854775807}]})",
         {item("c1", "c1", K::Container, 9223372036854775807ULL, std::nullopt, "exited · x",
               std::nullopt),
          item("c2", "c2", K::Container, 9223372036854775807ULL, std::nullopt, "exited · x",
               std::nullopt),
          item("c3", "c3", K::Container, 9223372036854775807ULL, std::nullopt, "exited · x",
               std::nullopt)},
         0,
         std::nullopt,
         0,
         0},
    };
    // Volume details are the driver followed by the reference text. An empty CreatedAt blocks
    // removal for lack of a creation time, while a missing one leaves it absent. A size of -1 or
    // null UsageData means unknown, which clears the volume total. Build cache is always blocked,
    // with shared bytes equal to the size when shared and 0 otherwise, giving 100 + 30 = 130.
    // Three sizes of 9223372036854775807 sum past the 64-bit maximum, so that total is absent
    // while each item keeps its size.
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The report is passed as text; parsing and totalling happen in one call.
        const auto usage = docker_disk_usage(c.body);
        ASSERT_TRUE(usage.has_value()) << usage.error().message;
        EXPECT_EQ(usage->items, c.items);
        EXPECT_EQ(usage->image_bytes, c.image_bytes);
        EXPECT_EQ(usage->container_bytes, c.container_bytes);
        EXPECT_EQ(usage->volume_bytes, c.volume_bytes);
        EXPECT_EQ(usage->build_cache_bytes, c.build_cache_bytes);
    }
}

TEST(DockerDiskUsage, RefusesReportsItCannotRead) {
    struct Case {
        const char* body;
        const char* reader_text;
    };
    // Every refusal is Invalid, with the reader's text after the prefix. In the last case,
    // {"LayersSize":1} takes 16 columns and a space the 17th, so the trailing object starts at
    // column 18. A duplicate field or a float where an integer is expected is refused as well.
    const Case cases[] = {
        {R"({"Images":[]})", "missing field `LayersSize` at line 1 column 13"},
        {R"({"LayersSize":1,"LayersSize":2})", "duplicate field `LayersSize` at line 1 column 30"},
        {R"({"LayersSize":1.0})",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 17"},
        {R"({"LayersSize":1,"Images":[{"Id":"i","Size":1,"Containers":"2"}]})",
         "invalid type: string \"2\", expected i64 at line 1 column 61"},
        {R"({"LayersSize":1,"Volumes":[{"Name":"v","Driver":"l","UsageData":[]}]})",
         "invalid type: sequence, expected struct VolumeUsage at line 1 column 66"},
        {R"({"LayersSize":1,"Containers":[5]})",
         "invalid type: integer `5`, expected struct Container at line 1 column 31"},
        {R"({"LayersSize":1} {})", "trailing characters at line 1 column 18"},
    };
    for (const Case& c : cases) {
        const auto usage = docker_disk_usage(c.body);
        ASSERT_FALSE(usage.has_value()) << c.body;
        EXPECT_EQ(usage.error(),
                  (CommandError{CommandErrorKind::Invalid,
                                std::string("Invalid Docker response: ") + c.reader_text}));
    }
}

TEST(FindDockerItem, MatchesKindAndIdExactly) {
    // kReport holds one image, two containers, one volume and one build cache.
    const auto usage = docker_disk_usage(kReport);
    ASSERT_TRUE(usage.has_value());
    EXPECT_EQ(find_docker_item(*usage, DockerItemKind::Volume, "data")->name, "data");
    // The id matches only within the given kind, so the image's id is not found among volumes.
    EXPECT_EQ(find_docker_item(*usage, DockerItemKind::Volume, "sha256:aa11"), nullptr);
    // Ids are compared case-sensitively: "C1" does not find "c1".
    EXPECT_EQ(find_docker_item(*usage, DockerItemKind::Container, "C1"), nullptr);
    // The name "old" comes from "/old" with its slash stripped.
    EXPECT_EQ(find_docker_item(*usage, DockerItemKind::Container, "c1")->name, "old");
}

// ---------------------------------------------------------------------------------------
// Scan

TEST(DockerScanJob, MeasuresEachEngineOnce) {
    DockerMachine m;
    // orbstack and default reach one socket through a link; desktop-linux and "mine" are the
    // same engine behind two sockets; "refusing" is a plain file, so nothing can listen there;
    // "blank" answers an empty ID;
    // "nolayers" a report without LayersSize.
    const fs::path orb = m.socket("orb.sock");
    const fs::path link = m.socket("link.sock");
    const fs::path desk = m.socket("desk.sock");
    const fs::path mine = m.socket("mine.sock");
    const fs::path blank = m.socket("blank.sock");
    const fs::path nolayers = m.socket("nolayers.sock");
    // The engine behind "orbstack" serves the full report, which gives 5 items.
    FakeEngine orb_engine(orb, engine_fixture("ORB", kReport));
    // The "default" context reaches the same engine through this link, so the scan resolves the
    // link and never asks the socket twice.
    fs::create_symlink(orb, link);
    FakeEngine desk_engine(desk, engine_fixture("DESK", R"({"LayersSize":0})"));
    // These two sockets answer the same ID, so the second is asked only for /info and then
    // dropped.
    FakeEngine mine_engine(mine, engine_fixture("DESK", R"({"LayersSize":0})"));
    FakeEngine blank_engine(blank, engine_fixture("", R"({"LayersSize":0})"));
    FakeEngine nolayers_engine(nolayers, engine_fixture("NOL", R"({"Images":[]})"));
    // A plain file where a socket should be means the request fails at connection time.
    touch(m.socket("refusing.sock"));
    // The CLI lists the contexts in scrambled order; the scan sorts them by rank, keeping the
    // CLI's order among unranked names.
    write_cli(m.env,
              cli_script(context_line("default", "unix://" + link.string()) +
                         context_line("refusing", "unix://" + m.socket("refusing.sock").string()) +
                         context_line("mine", "unix://" + mine.string()) +
                         context_line("blank", "unix://" + blank.string()) +
                         context_line("nolayers", "unix://" + nolayers.string()) +
                         context_line("desktop-linux", "unix://" + desk.string()) +
                         context_line("orbstack", "unix://" + orb.string())));

    auto sink = std::make_shared<testing::RecordingSink>();
    // The recording sink collects each phase the job reports.
    const auto scan = docker_scan_job(ProgressHandle(new_cancel_flag(), sink));
    ASSERT_TRUE(scan.has_value()) << scan.error().message;
    // All contexts came from the CLI without trouble, so there is no warning.
    EXPECT_FALSE(scan->warning);

    struct Row {
        std::optional<std::string> id;
        std::string context, name, socket;
        bool usage;
        std::optional<std::string> error;
    };
    // Rows are in measuring order. "default" is missing because it shares orb's socket, and "mine"
    // is missing because its ID duplicates desktop-linux. Failed engines keep no ID and no usage,
    // only their error. Names other than the two ranked ones read "Docker · " followed by the
    // context name.
    const std::vector<Row> expected = {
        {"ORB", "orbstack", "OrbStack", orb.string(), true, std::nullopt},
        {"DESK", "desktop-linux", "Docker Desktop", desk.string(), true, std::nullopt},
        {std::nullopt, "refusing", "Docker · refusing", m.socket("refusing.sock").string(), false,
         "curl"},
        {std::nullopt, "blank", "Docker · blank", blank.string(), false,
         "Docker returned an empty engine ID"},
        {std::nullopt, "nolayers", "Docker · nolayers", nolayers.string(), false,
         "Invalid Docker response: missing field `LayersSize` at line 1 column 13"},
    };
    ASSERT_EQ(scan->engines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].context);
        const DockerEngine& engine = scan->engines[i];
        EXPECT_EQ(engine.id, expected[i].id);
        EXPECT_EQ(engine.context, expected[i].context);
        EXPECT_EQ(engine.name, expected[i].name);
        EXPECT_EQ(engine.socket, expected[i].socket);
        EXPECT_EQ(engine.usage.has_value(), expected[i].usage);
        // "curl" marks the row whose error text comes from the connection; the others are compared
        // exactly.
        if (expected[i].error == std::optional<std::string>("curl")) {
            // Nothing takes the connection: the system's words for that where it has them.
            ASSERT_TRUE(engine.error);
            EXPECT_TRUE(engine.error->starts_with(
                unreachable_text(engine.socket, SocketProbe::Outcome::NotASocket, "curl: (7) ")))
                << *engine.error;
        } else {
            EXPECT_EQ(engine.error, expected[i].error);
        }
    }
    EXPECT_EQ(scan->engines[0].usage->items.size(), 5u);
    // The linked socket is never asked; the second socket of one engine only for its ID.
    EXPECT_EQ(orb_engine.requests(), (std::vector<std::string>{"GET /info", "GET /system/df"}));
    EXPECT_EQ(mine_engine.requests(), (std::vector<std::string>{"GET /info"}));
    // "mine" is still reported as measured before its ID shows it is a duplicate; "default" never
    // appears.
    EXPECT_EQ(sink->phases(),
              (std::vector<std::string>{"Finding local Docker engines", "Measuring OrbStack",
                                        "Measuring Docker Desktop", "Measuring Docker · refusing",
                                        "Measuring Docker · mine", "Measuring Docker · blank",
                                        "Measuring Docker · nolayers"}));
}

TEST(DockerScanJob, NoEnginesIsNoFailure) {
    DockerMachine m;
    // With no CLI and no socket files, the scan succeeds with an empty list and the missing-CLI
    // warning.
    const auto scan = docker_scan_job(ProgressHandle::silent());
    ASSERT_TRUE(scan.has_value());
    EXPECT_TRUE(scan->engines.empty());
    EXPECT_EQ(scan->warning, std::string(platform::words().docker_cli_missing));
}

// Cancelled as the second engine's turn begins: its request is never sent.
TEST(DockerScanJob, CancelledBeforeTheSecondEngineIsAsked) {
    DockerMachine m;
    const fs::path one = m.socket("one.sock");
    const fs::path two = m.socket("two.sock");
    FakeEngine first(one, engine_fixture("E1", R"({"LayersSize":0})"));
    FakeEngine second(two, engine_fixture("E2", R"({"LayersSize":0})"));
    write_cli(m.env, cli_script(context_line("one", "unix://" + one.string()) +
                                context_line("two", "unix://" + two.string())));
    auto sink = std::make_shared<testing::RecordingSink>();
    const CancelFlag flag = new_cancel_flag();
    // The flag is set when the second engine's phase is reported. The job checks it after
    // reporting and before sending, so the second request never goes out.
    sink->on_report = [&](const ProgressUpdate& update) {
        if (update.phase == "Measuring Docker · two") flag->store(true);
    };
    const auto scan = docker_scan_job(ProgressHandle(flag, sink));
    // The whole job fails as cancelled; the first engine's measurement is not returned.
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error(), CommandError::cancelled());
    EXPECT_TRUE(second.requests().empty());

    // Already cancelled: nothing is asked at all.
    flag->store(true);
    EXPECT_EQ(docker_scan_job(ProgressHandle(flag, sink)).error(), CommandError::cancelled());
    // Both of first's requests come from the earlier run; the second call, already cancelled, sent
    // nothing.
    EXPECT_EQ(first.requests().size(), 2u);
}

// ---------------------------------------------------------------------------------------
// Checked removal

TEST(DeletePath, ChecksTheIdBeforeItEntersTheUrl) {
    using K = DockerItemKind;
    // Each kind has fixed query flags: images get force=false&noprune=true, containers
    // force=false&v=false, and volumes force=false.
    EXPECT_EQ(delete_path(K::Image, "sha256:0123abcdef"),
              "/images/sha256:0123abcdef?force=false&noprune=true");
    EXPECT_EQ(delete_path(K::Container, "c-1_x.y"), "/containers/c-1_x.y?force=false&v=false");
    EXPECT_EQ(delete_path(K::Volume, "data"), "/volumes/data?force=false");
    const CommandError bad = CommandError::invalid("Invalid Docker resource identifier");
    // Refused ids include the empty id, "." and "..", slashes, query and fragment marks, spaces,
    // percent escapes and non-ASCII; colons, dashes, underscores and inner dots are allowed.
    for (const char* id : {"", ".", "..", "a/b", "a?b", "a b", "a#b", "a%2F", "../x", "é"})
        EXPECT_EQ(delete_path(K::Volume, id).error(), bad) << id;
    EXPECT_EQ(delete_path(K::BuildCache, "bc1").error(),
              CommandError::invalid("Individual build cache deletion is not supported"));
    // The id is checked first, whatever the kind.
    EXPECT_EQ(delete_path(K::BuildCache, "a/b").error(), bad);
}

// The fixture's engine at OrbStack's standard socket, so discovery finds it without a CLI.
struct RemovalMachine : DockerMachine {
    // Held by pointer so each test can start the engine with its own fixture after construction.
    std::unique_ptr<FakeEngine> engine;
    void start(std::string_view fixture) {
        // The engine listens at the "orbstack" standard socket, so discovery finds it with no CLI.
        engine = std::make_unique<FakeEngine>(orbstack_socket(), fixture);
    }
};

RemoveRequest request(DockerItemKind kind, std::string id,
                      std::optional<std::string> created_at = std::nullopt) {
    // Every request targets the "orbstack" context and the engine whose ID is "E1".
    return {"orbstack", kind, "E1", std::move(id), std::move(created_at)};
}

TEST(DockerRemoveJob, RefusesWithoutDeleting) {
    using K = DockerItemKind;
    // The report since the scan: the image is now used, the container was started, the
    // volume was re-created.
    constexpr std::string_view kChanged = R"({"LayersSize": 0,
      "Images": [{"Id": "sha256:aa11", "Size": 1, "Containers": 1}],
      "Containers": [{"Id": "c1", "Names": ["/old"], "Image": "x", "State": "running"}],
      "Volumes": [{"Name": "data", "Driver": "local", "CreatedAt": "2026-05-05T00:00:00Z",
                   "UsageData": {"Size": 1, "RefCount": 0}}]})";
    // This matches the volume's CreatedAt in kReport but not the one in kChanged.
    const std::string created = "2026-01-02T03:04:05Z";
    struct Case {
        const char* name;
        std::string_view report;
        RemoveRequest request;
        CommandError expected;
        std::size_t requests;  // how many the engine received
    };
    // The request counts show the order of checks. Context, id and build-cache checks happen
    // before anything is sent (0 requests). The engine ID is checked after /info (1). Item
    // presence, state, references and the volume's creation time are checked after /system/df (2).
    // A request without a creation time is treated as a replaced volume.
    const std::vector<Case> cases = {
        {"context gone",
         kReport,
         {"desktop-linux", K::Container, "E1", "c1", std::nullopt},
         CommandError::invalid("This local Docker context is no longer available. Scan again."),
         0},
        {"unsafe id", kReport, request(K::Container, "../c1"),
         CommandError::invalid("Invalid Docker resource identifier"), 0},
        {"build cache", kReport, request(K::BuildCache, "bc1"),
         CommandError::invalid("Individual build cache deletion is not supported"), 0},
        {"another engine",
         kReport,
         {"orbstack", K::Container, "E0", "c1", std::nullopt},
         CommandError::invalid(
             "The Docker engine changed since this scan. Scan again before deleting."),
         1},
        {"item gone", kReport, request(K::Container, "c9"),
         CommandError::invalid("This resource is no longer in the engine. Scan again."), 2},
        {"running container", kReport, request(K::Container, "c2"),
         CommandError::invalid(std::string(platform::words().container_running)), 2},
        {"started since", kChanged, request(K::Container, "c1"),
         CommandError::invalid(std::string(platform::words().container_running)), 2},
        {"referenced since", kChanged, request(K::Image, "sha256:aa11"),
         CommandError::invalid(std::string(kBlockedReferenced)), 2},
        {"volume replaced", kChanged, request(K::Volume, "data", created),
         CommandError::invalid(
             "This volume was replaced since the scan. Scan again before deleting."),
         2},
        {"volume without its creation time", kReport, request(K::Volume, "data"),
         CommandError::invalid(
             "This volume was replaced since the scan. Scan again before deleting."),
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own machine and engine, so request counts start at zero.
        RemovalMachine m;
        m.start(engine_fixture("E1", c.report));
        const auto result = docker_remove_job(c.request, ProgressHandle::silent());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        // The point of every case: no DELETE ever reaches the engine.
        EXPECT_FALSE(m.engine->received("DELETE"));
        EXPECT_EQ(m.engine->requests().size(), c.requests);
    }
}

TEST(DockerRemoveJob, ContextWhoseSocketIsGone) {
    DockerMachine m;
    const std::string socket = m.socket("gone.sock").string();
    // The context exists, but nothing is at its socket.
    write_cli(m.env, cli_script(context_line("mine", "unix://" + socket)));
    const auto result = docker_remove_job({"mine", DockerItemKind::Container, "E1", "c1", {}},
                                          ProgressHandle::silent());
    ASSERT_FALSE(result.has_value());
    // The missing socket becomes an I/O error for that path with ENOENT, which is of kind
    // NotFound.
    EXPECT_EQ(result.error(), CommandError::from_io(socket, ENOENT));
    EXPECT_EQ(result.error().kind, CommandErrorKind::NotFound);
}

TEST(DockerRemoveJob, CancelledBeforeAnythingIsAsked) {
    RemovalMachine m;
    m.start(engine_fixture("E1", kReport));
    const CancelFlag flag = new_cancel_flag();
    // The flag is set before the job starts, so not even /info may be sent.
    flag->store(true);
    const auto result = docker_remove_job(request(DockerItemKind::Container, "c1"),
                                          ProgressHandle(flag, std::make_shared<SilentSink>()));
    EXPECT_EQ(result.error(), CommandError::cancelled());
    EXPECT_TRUE(m.engine->requests().empty());
}

TEST(DockerRemoveJob, DeletesAndConfirms) {
    // A 204 followed by a switch to the "gone" state, where the next report comes from
    // gone_report.
    const std::string deleted =
        R"({"method": "DELETE", "path": "/containers/c1?force=false&v=false",
                                    "status": 204, "then": "gone"},)";
    // In the "gone" state, /system/df answers with the report that no longer lists c1.
    const std::string gone_report =
        fmt::format(R"({{"state": "gone", "method": "GET", "path": "/system/df", "body": {}}},)",
                    kReportWithoutC1);
    struct Case {
        const char* name;
        std::string routes;
        Result<DockerRemoveResult> expected;
        bool verified;  // the report was asked for again after the DELETE
    };
    // After the DELETE, the report is asked for again: c1 gone means deleted. c1 still listed
    // means not deleted, though this is no error. A 409 is an Io error, and nothing is verified
    // after it. A hang-up on the verifying request gives a result that is not confirmed and that
    // carries curl's text, not an error.
    const std::vector<Case> cases = {
        {"deleted", deleted + gone_report, DockerRemoveResult{true, "Deleted permanently."}, true},
        {"still listed",
         R"({"method": "DELETE", "path": "/containers/c1?force=false&v=false", "status": 204},)",
         DockerRemoveResult{
             false, "The resource is still listed by the engine. Scan again before retrying."},
         true},
        {"refused by the engine",
         R"({"method": "DELETE", "path": "/containers/c1?force=false&v=false", "status": 409,
             "body": {"message": "You cannot remove a running container c1."}},)",
         std::unexpected(
             CommandError{CommandErrorKind::Io, "You cannot remove a running container c1."}),
         false},
        {"silent after the delete",
         deleted + R"({"state": "gone", "method": "GET", "path": "/system/df", "hangup": true},)",
         DockerRemoveResult{false,
                            "Docker accepted deletion, but the result could not be verified. "
                            "Scan again. " +
                                fmt::format(fmt::runtime(platform::words().engine_request_failed),
                                            "curl: (52) Empty reply from server")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemovalMachine m;
        m.start(engine_fixture("E1", kReport, c.routes));
        const auto result =
            docker_remove_job(request(DockerItemKind::Container, "c1"), ProgressHandle::silent());
        EXPECT_EQ(result, c.expected);
        // Every case sends /info, /system/df and the DELETE in this order; only verified cases add
        // a second report.
        std::vector<std::string> expected = {"GET /info", "GET /system/df",
                                             "DELETE /containers/c1?force=false&v=false"};
        if (c.verified) expected.push_back("GET /system/df");
        EXPECT_EQ(m.engine->requests(), expected);
    }
}

TEST(DockerRemoveJob, DeletesAnUnreferencedVolumeOfTheSameCreationTime) {
    RemovalMachine m;
    // The volume in kReport has no references and matches the request's creation time, so it may
    // be deleted. The report served afterwards lists no volumes, which confirms the deletion.
    m.start(engine_fixture(
        "E1", kReport,
        fmt::format(R"({{"method": "DELETE", "path": "/volumes/data?force=false", "status": 204,
                        "then": "gone"}},
                     {{"state": "gone", "method": "GET", "path": "/system/df", "body": {}}},)",
                    kReportWithoutC1)));
    const auto result = docker_remove_job(
        request(DockerItemKind::Volume, "data", "2026-01-02T03:04:05Z"), ProgressHandle::silent());
    EXPECT_EQ(result, (DockerRemoveResult{true, "Deleted permanently."}));
}

}  // namespace
}  // namespace vantorel::docker
