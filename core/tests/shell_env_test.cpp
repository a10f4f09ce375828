/*
 * Tests how the folders holding command-line tools are found. A login shell runs a command that
 * prints PATH between markers, and the marked text is parsed into absolute folders. That list is
 * published once into a set-once cell. The tool path is the captured entries followed by fixed
 * folders, unless VANTOREL_TOOL_PATH replaces it outright. Tool lookups then walk that path for
 * executable regular files, and the capture tests use small shell scripts that log their arguments
 * or hang.
 */
#include "shell_env/shell_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/progress.h"
#include "platform/env.h"
#include "process/runner.h"
#include "shell_env/tool_path.h"
#include "support/isolated_env.h"
#include "support/scoped_env.h"

namespace vantorel::shell_env {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::ScopedEnv;
using Folders = std::vector<std::string>;

// Reads the whole file into a string; a missing file gives an empty string, because the failed
// stream yields an empty iterator range.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CaptureCommand, PrintsPathBetweenMarkers) {
    const std::string command = capture_command();
    EXPECT_EQ(command, "printf '__VANTOREL_PATH__%s__VANTOREL_PATH__' \"$PATH\"");
    // 53 is 8 for "printf '", 17 for each marker, 2 for %s, 2 for the closing quote and space, and
    // 7 for "$PATH" in quotes; the count pins the exact text.
    EXPECT_EQ(command.size(), 53u);
    EXPECT_EQ(kPathMarker.size(), 17u);
}

TEST(AppendMarkedPath, TakesTheTextBetweenTheFirstTwoMarkers) {
    struct Row {
        std::string output;
        Folders expected;
    };
    // Only text between the first two markers counts. Empty entries are dropped, and so are
    // spellings of a folder already seen, such as "/a/" or "/a//." after "/a". Output with no
    // closing marker or no markers gives nothing, and " /lead" is relative because of its space.
    const Row rows[] = {
        {"__VANTOREL_PATH__/a:/b__VANTOREL_PATH__", {"/a", "/b"}},
        {"Welcome back!\nlast login...\n__VANTOREL_PATH__/a::/b__VANTOREL_PATH__trailing",
         {"/a", "/b"}},
        {"__VANTOREL_PATH__/a:/a/:/a//.:/b__VANTOREL_PATH____VANTOREL_PATH__/c__VANTOREL_PATH__",
         {"/a", "/b"}},
        // Entries relative to the working folder never become tool folders.
        {"__VANTOREL_PATH__.:bin:/usr/bin::./x:~/bin:/opt/x__VANTOREL_PATH__",
         {"/usr/bin", "/opt/x"}},
        {"__VANTOREL_PATH__/a:/b", {}},
        {"/a:/b", {}},
        {"__VANTOREL_PATH____VANTOREL_PATH__", {}},
        {"__VANTOREL_PATH__/with space/bin: /lead__VANTOREL_PATH__", {"/with space/bin"}},
    };
    for (const auto& row : rows) {
        Folders entries;
        append_marked_path(row.output, entries);
        EXPECT_EQ(entries, row.expected) << row.output;
    }
    // Appending into a list that already has entries skips folders already there, so "/a" stays
    // once and new folders keep their order after it.
    Folders shared{"/a"};
    append_marked_path("__VANTOREL_PATH__/b:/a:/c__VANTOREL_PATH__", shared);
    EXPECT_EQ(shared, (Folders{"/a", "/b", "/c"}));
}

// get is null until the first set; only that first set returns true, and later values are refused
// without replacing it.
TEST(SetOnceCell, FirstValueWins) {
    SetOnceCell<Folders> cell;
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_TRUE(cell.set({"/first"}));
    EXPECT_FALSE(cell.set({"/second"}));
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), Folders{"/first"});
}

// Counts its live copies, to see which values a cell keeps and frees.
struct Counted {
    // Counts constructions, copies and moves up, and destructions down, so live equals the number
    // of objects still existing.
    static inline int live = 0;
    Counted() { ++live; }
    Counted(const Counted&) { ++live; }
    Counted(Counted&&) noexcept { ++live; }
    ~Counted() { --live; }
};

TEST(SetOnceCell, FreesTheLosingValueAtOnceAndTheKeptOneWithTheCell) {
    {
        SetOnceCell<Counted> cell;
        EXPECT_TRUE(cell.set(Counted{}));
        EXPECT_EQ(Counted::live, 1);
        EXPECT_FALSE(cell.set(Counted{}));
        // Still one: the refused value and its temporary were destroyed inside the failing set,
        // and the cell holds only the first.
        EXPECT_EQ(Counted::live, 1);
    }
    // Leaving the scope destroys the cell and the value it kept.
    EXPECT_EQ(Counted::live, 0);
}

TEST(ComposeToolPath, CapturedEntriesFirstThenTheFixedFolders) {
    const Folders fixed{"/opt/homebrew/bin", "/opt/homebrew/sbin",
                        "/usr/local/bin",    "/h/.bun/bin",
                        "/h/Library/pnpm",   "/h/.local/share/pnpm",
                        "/h/.cargo/bin",     "/h/.local/bin",
                        "/h/.volta/bin",     "/h/.deno/bin",
                        "/h/go/bin",         "/h/.pyenv/shims",
                        "/usr/bin",          "/bin",
                        "/usr/sbin",         "/sbin"};
    EXPECT_EQ(fixed_tool_folders("/h"), fixed);
    EXPECT_EQ(compose_tool_path({}, "/h"), fixed);

    // The captured "/usr/bin/" counts as the same folder as the fixed "/usr/bin", so only the
    // captured spelling stays, at its captured position.
    const Folders captured{"/custom/bin", "/usr/bin/"};
    Folders expected{"/custom/bin", "/usr/bin/"};
    for (const auto& folder : fixed)
        if (folder != "/usr/bin") expected.push_back(folder);
    EXPECT_EQ(compose_tool_path(captured, "/h"), expected);
}

TEST(ToolPath, FixedOutrightByTheTestSeam) {
    IsolatedEnv env;
    // In a fresh IsolatedEnv the tool path is just that environment's bin folder.
    EXPECT_EQ(tool_path(), Folders{env.bin()});
    env.set("VANTOREL_TOOL_PATH", "/one:relative:/two/:/one");
    // With the variable set, its text is the whole path: "relative" and the second "/one" are
    // dropped, and "/two/" keeps its slash.
    EXPECT_EQ(tool_path(), (Folders{"/one", "/two/"}));
    env.set("VANTOREL_TOOL_PATH", std::nullopt);
    env.set("HOME", "/h");
    // Without the seam: whatever was captured, then the fixed folders; never waits.
    const Folders* captured = captured_path();
    // captured_path is null until a capture has been published; tool_path then composes from an
    // empty list rather than waiting.
    EXPECT_EQ(tool_path(), compose_tool_path(captured ? *captured : Folders{}, "/h"));
}

class FindTool : public ::testing::Test {
protected:
    // The first folder holds a folder named go, a pnpm file without execute permission, and a link
    // named docker to an executable outside the path; only the second folder holds brew and xcrun.
    void SetUp() override {
        first = env.dir().str() + "/first";
        second = env.dir().str() + "/second";
        env.set("VANTOREL_TOOL_PATH", first + ":" + second);
        testing::write_executable(second + "/brew", "#!/bin/sh\n");
        testing::write_executable(second + "/xcrun", "#!/bin/sh\n");
        env.dir().mkdir("first/go");                   // a folder, not a tool
        env.dir().write("first/pnpm", "#!/bin/sh\n");  // mode 0644
        testing::write_executable(env.dir().str() + "/elsewhere/docker", "#!/bin/sh\n");
        fs::create_symlink(env.dir() / "elsewhere/docker", first + "/docker");
    }
    IsolatedEnv env;
    std::string first;
    std::string second;
};

TEST_F(FindTool, FirstExecutableRegularFileOnTheToolPath) {
    EXPECT_EQ(find_tool("brew"), second + "/brew");
    testing::write_executable(first + "/brew", "#!/bin/sh\n");
    // An executable in an earlier folder shadows the same name further down the path.
    EXPECT_EQ(find_tool("brew"), first + "/brew");
    EXPECT_EQ(find_tool("go"), std::nullopt);
    EXPECT_EQ(find_tool("pnpm"), std::nullopt);
    // A link to an executable is found, and the path returned is the link's, not its target's.
    EXPECT_EQ(find_tool("docker"), first + "/docker");  // the link's own path
    EXPECT_EQ(find_tool(""), std::nullopt);
    EXPECT_EQ(find_tool("missing"), std::nullopt);
}

TEST_F(FindTool, NameWithSlashIsTestedAsItStands) {
    // A name with a slash skips the tool path; it is found only if that exact file exists and is
    // executable.
    EXPECT_EQ(find_tool(second + "/xcrun"), second + "/xcrun");
    EXPECT_EQ(find_tool(first + "/xcrun"), std::nullopt);
    EXPECT_EQ(find_tool(first + "/pnpm"), std::nullopt);
    EXPECT_EQ(find_tool(env.dir().str() + "/elsewhere/docker"),
              env.dir().str() + "/elsewhere/docker");
}

TEST_F(FindTool, DiscoverToolsMapsWhatIsFound) {
    // Only brew, xcrun and docker are found here, because go is a folder and pnpm lacks execute
    // permission.
    const ToolMap tools = discover_tools();
    EXPECT_EQ(tools, (ToolMap{{"xcrun", second + "/xcrun"},
                              {"brew", second + "/brew"},
                              {"docker", first + "/docker"}}));
}

TEST(LoginShell, ShellVariableOrTheDefault) {
    {
        ScopedEnv shell("SHELL", std::nullopt);
        EXPECT_EQ(platform::login_shell(), platform::kDefaultLoginShell);
    }
    {
        // An unset SHELL, or one holding the byte 0xff, falls back to the default; an empty value
        // is returned as it stands.
        ScopedEnv shell("SHELL",
                        "/bin/\xff"
                        "sh");
        EXPECT_EQ(platform::login_shell(), platform::kDefaultLoginShell);
    }
    {
        ScopedEnv shell("SHELL", "");
        EXPECT_EQ(platform::login_shell(), "");
    }
    {
        ScopedEnv shell("SHELL", "/usr/bin/fish");
        EXPECT_EQ(platform::login_shell(), "/usr/bin/fish");
    }
}

class CaptureLoginPath : public ::testing::Test {
protected:
    // The scripts below call sleep, so the host's sleep is made reachable inside the isolated
    // environment.
    void SetUp() override { env.link_host_tool("sleep"); }
    IsolatedEnv env;
};

TEST_F(CaptureLoginPath, NoisyShellBothRunsMerged) {
    const std::string log = env.dir().str() + "/shell.log";
    // The script logs its arguments, adds noise on stdout and stderr, sets a PATH that depends on
    // -i, evals its last argument (the capture command) and exits with 7.
    const auto shell = env.write_tool("noisy-sh", R"(#!/bin/sh
echo "$@" >> )" + log + R"(
echo "Welcome to the machine"
echo "some warning" >&2
if [ "$1" = "-i" ]; then
  PATH=/from/interactive:/usr/bin:/opt/shared
else
  PATH=/opt/shared:relative/bin:/usr/bin/
fi
for last; do :; done
eval "$last"
exit 7
)");
    const auto entries = capture_login_path(shell, 4);
    // The login run gives /opt/shared and /usr/bin/, with relative/bin dropped. The interactive
    // run adds only /from/interactive, and exit status 7 does not discard the output.
    EXPECT_EQ(entries, (Folders{"/opt/shared", "/usr/bin/", "/from/interactive"}));
    const std::string command = capture_command();
    // The login-only run comes first, then the interactive one, each getting the capture command
    // as one argument.
    EXPECT_EQ(read_file(log), "-l -c " + command + "\n-i -l -c " + command + "\n");
}

// The hanging runs would last ten minutes and leave a mark when they end: the capture is over
// with no mark written, so it gave up on them.
TEST_F(CaptureLoginPath, InteractiveRunThatHangsGivesUpAndKeepsTheFirstRun) {
    const std::string ended = env.dir().str() + "/ended";
    const auto shell = env.write_tool("half-sh", R"(#!/bin/sh
if [ "$1" = "-i" ]; then sleep 600; echo > )" + ended +
                                                     R"(; fi
printf '__VANTOREL_PATH__/login/only__VANTOREL_PATH__'
)");
    // The interactive run sleeps, so only the login run's marked path is kept.
    EXPECT_EQ(capture_login_path(shell, 1), Folders{"/login/only"});
    EXPECT_FALSE(fs::exists(ended));
}

TEST_F(CaptureLoginPath, ShellThatNeverAnswersLeavesOnlyTheFixedFolders) {
    const std::string ended = env.dir().str() + "/ended";
    const auto shell = env.write_tool("silent-sh", "#!/bin/sh\nsleep 600\necho >> " + ended + "\n");
    const auto start = monotonic_now_ns();
    EXPECT_TRUE(capture_login_path(shell, 1).empty());
    // At least 2000 ms pass, so the capture waited on the silent shell before giving up.
    EXPECT_GE((monotonic_now_ns() - start) / 1'000'000ULL, 2000u);
    EXPECT_FALSE(fs::exists(ended));
    // A shell that cannot be started also yields an empty list.
    EXPECT_TRUE(capture_login_path(env.dir().str() + "/no-such-shell", 1).empty());
}

TEST(CaptureShellPath, UnrunnableShellPublishesAnEmptyListAndToolsStillRun) {
    IsolatedEnv env;
    env.set("SHELL", env.dir().str() + "/no-such-shell");
    capture_shell_path();
    // Even when the shell cannot run, a list is published, so captured_path is not null but empty.
    ASSERT_NE(captured_path(), nullptr);
    EXPECT_TRUE(captured_path()->empty());

    // With nothing captured, the tool path is the fixed folders, and tools found there run.
    env.set("VANTOREL_TOOL_PATH", std::nullopt);
    EXPECT_EQ(tool_path(), fixed_tool_folders(env.home()));
    testing::write_executable(env.home() + "/.local/bin/hello", "#!/bin/sh\necho hello\n");
    EXPECT_EQ(find_tool("hello"), env.home() + "/.local/bin/hello");
    // run_named_tool finds "hello" through the same tool path that find_tool used.
    const auto out = process::run_named_tool("hello", {}, 10);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_text, "hello\n");
}

}  // namespace
}  // namespace vantorel::shell_env
