/*
 * Exercises the process runner: running tools and programs, the checked and by-name variants,
 * `launch_program`, `tool_failure_text`, `running_executables` and `PipeReader`. Most tests write
 * small shell scripts into an `IsolatedEnv`, run them, and compare captured output, exit codes and
 * error kinds and messages. Several tests also read `/proc` to prove that a time limit or a cancel
 * left no process behind. Tests that change process-wide state (the open-file limit, the running
 * user) rerun this test binary through `rerun_self`. The targets of those reruns skip unless
 * `in_child_run()` holds, and pass data to the child through the `FIXTURE` variable.
 */
#include "process/runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "base/progress.h"
#include "platform/env.h"
#include "platform/open_file_limit.h"
#include "platform/processes.h"
#include "process/pipe_reader.h"
#include "support/hanging_tool.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/wait.h"

namespace vantorel::process {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;

// Whole milliseconds since a `monotonic_now_ns()` reading; the integer division truncates, so
// 1,999,999 ns gives 1.
std::uint64_t elapsed_ms_since(std::uint64_t start_ns) {
    return (monotonic_now_ns() - start_ns) / 1'000'000ULL;
}

// Reads the whole file into a string; a file that cannot be opened gives an empty string, because
// the iterator over a failed stream yields nothing.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when the process is gone or only a zombie waiting for its new parent.
bool process_ended(pid_t pid) {
    // A missing stat file means the pid no longer exists at all.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself contain ')' or spaces, so the last ')'
    // is used. The state letter is two characters past it: for "123 (sh) Z 1", close is 7 and
    // line[9] is 'Z'.
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Each test gets a fresh isolated environment. The child's PATH is only the tool folder, so the
// host tools the scripts call must be linked into it first.
class RunTool : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sleep", "cat", "head", "tr", "pwd"}) env.link_host_tool(tool);
    }
    IsolatedEnv env;
};

TEST_F(RunTool, ChildSeesToolPathQuietVariablesAndEmptyInput) {
    // NO_COLOR is set to "0" on purpose: the expected output shows the child receives "1"
    // regardless, while an ordinary variable such as VANTOREL_PROBE passes through unchanged.
    env.set("NO_COLOR", "0");
    env.set("VANTOREL_PROBE", "passed through");
    const auto tool = env.write_tool("show-env", R"(#!/bin/sh
printf '%s\n' "$PATH" "$NO_COLOR" "$HOMEBREW_NO_AUTO_UPDATE" "$HOMEBREW_NO_ENV_HINTS" "$VANTOREL_PROBE"
cat
echo "stdin done"
)");
    // The arguments are tool, arguments, time limit in seconds, and working folder (none here).
    const auto out = run_tool(tool, {}, 10, std::nullopt);
    ASSERT_TRUE(out) << out.error().message;
    // `cat` returns at once and "stdin done" follows, which shows the child's stdin is empty
    // rather than the test's own.
    EXPECT_EQ(out->stdout_text, env.bin() + "\n1\n1\n1\npassed through\nstdin done\n");
    EXPECT_EQ(out->stderr_text, "");
    EXPECT_EQ(out->code, 0);
    EXPECT_TRUE(out->success());
}

TEST_F(RunTool, ArgumentsArePassedUnchangedWithoutAShell) {
    const auto tool =
        env.write_tool("args", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    // Each argument carries a space, a variable, quotes, nothing at all or a command separator;
    // one bracket pair per argument shows none was split, expanded or dropped.
    const auto out = run_tool(tool, {"a b", "$HOME", "'q'", "", ";ls"}, 10, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "[a b][$HOME]['q'][][;ls]");
}

TEST_F(RunTool, DescriptorsOfTheApplicationStayOutOfTheChild) {
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 0);
    const auto tool = env.write_tool(
        "fds", "#!/bin/sh\nif [ -e /proc/$$/fd/$1 ]; then echo leaked; else echo closed; fi\n");
    // The script receives the descriptor number and checks whether that number exists in its own
    // fd table.
    const auto out = run_tool(tool, {std::to_string(fd)}, 10, std::nullopt);
    ::close(fd);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "closed\n");
}

TEST_F(RunTool, ChildLeadsItsOwnSessionWithoutATerminal) {
    const auto tool =
        env.write_tool("session", "#!/bin/sh\nread -r line < /proc/$$/stat\necho \"$line\"\n");
    const auto out = run_tool(tool, {}, 10, std::nullopt);
    ASSERT_TRUE(out);
    // Fields after the command name: state, parent, process group, session, terminal.
    const std::string& text = out->stdout_text;
    // `stol` parses the leading pid and stops at the first space.
    const auto pid = std::stol(text);
    // Skipping ") " starts the stream at the state field.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = -1;
    rest >> state >> parent >> group >> session >> terminal;
    // Group and session equal to the child's own pid mean it leads a new session; a terminal field
    // of 0 means it has no controlling terminal.
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    EXPECT_EQ(terminal, 0);
}

TEST_F(RunTool, NameWithoutSlashIsSearchedInTheToolPath) {
    env.write_tool("hello", "#!/bin/sh\necho hi\n");
    // A bare name is resolved through the tool folder that was just written to.
    const auto out = run_tool("hello", {}, 10, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text, "hi\n");
}

TEST_F(RunTool, ExitCodesAndSignals) {
    struct Row {
        const char* script;
        std::optional<std::int32_t> code;
    };
    // A shell killed by a signal has no exit code, so `code` is empty; only code 0 counts as
    // success.
    const Row rows[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -9 $$", std::nullopt},
        {"kill -TERM $$", std::nullopt},
    };
    for (const auto& row : rows) {
        // Each row overwrites the same tool name with a new script.
        const auto tool = env.write_tool("status", std::string("#!/bin/sh\n") + row.script + "\n");
        const auto out = run_tool(tool, {}, 10, std::nullopt);
        ASSERT_TRUE(out) << row.script;
        EXPECT_EQ(out->code, row.code) << row.script;
        EXPECT_EQ(out->success(), row.code == 0) << row.script;
    }
}

TEST_F(RunTool, MegabytesOnBothStreamsArriveWhole) {
    // Each stream is larger than a pipe buffers, and both writers run at once. The run can finish
    // only if both pipes are read while the child is still running.
    const auto tool = env.write_tool("flood", R"(#!/bin/sh
head -c 3000000 /dev/zero | tr '\0' o &
head -c 2500000 /dev/zero | tr '\0' e >&2
wait
)");
    const auto out = run_tool(tool, {}, 30, std::nullopt);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_text, std::string(3'000'000, 'o'));
    EXPECT_EQ(out->stderr_text, std::string(2'500'000, 'e'));
}

TEST_F(RunTool, OutputBeyondTheCapIsDrainedAndDroppedAndFlagged) {
    const std::string done = env.dir().str() + "/finished";
    // The marker is written only after both floods finish. Its existence shows the child kept
    // writing past the cap rather than blocking on a pipe nobody read.
    const auto tool = env.write_tool("flood", R"(#!/bin/sh
head -c 40000000 /dev/zero | tr '\0' o &
head -c 20000000 /dev/zero | tr '\0' e >&2
wait
echo small >&2
: > "$1"
)");
    const auto out = run_tool(tool, {done}, 60, std::nullopt);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->code, 0);
    EXPECT_TRUE(fs::exists(done)) << "the child stalled on a full pipe";
    // Exactly `kOutputCapBytes` are kept on each stream, and the excess is dropped.
    EXPECT_EQ(out->stdout_text, std::string(kOutputCapBytes, 'o'));
    EXPECT_EQ(out->stderr_text, std::string(kOutputCapBytes, 'e'));
    EXPECT_TRUE(out->stdout_truncated);
    EXPECT_TRUE(out->stderr_truncated);

    // Output of exactly the cap size is the boundary: everything fits, so it is not flagged as
    // truncated.
    const auto exact = env.write_tool(
        "exact", "#!/bin/sh\nhead -c " + std::to_string(kOutputCapBytes) + " /dev/zero\n");
    const auto full = run_tool(exact, {}, 60, std::nullopt);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->stdout_text.size(), kOutputCapBytes);
    EXPECT_FALSE(full->stdout_truncated);
}

TEST_F(RunTool, ProgramRunsWithTheApplicationsOwnEnvironmentWithoutALimit) {
    // These change the application's own environment. With `Inherited`, the child sees that PATH
    // unchanged and NO_COLOR stays unset instead of being forced.
    env.set("PATH", "/usr/bin:/bin:/app/own");
    env.set("NO_COLOR", std::nullopt);
    const auto tool = env.write_tool(
        "show", "#!/bin/sh\nsleep 1\nprintf '%s|%s' \"$PATH\" \"${NO_COLOR-unset}\"\n");
    RunOptions options;
    options.environment = ChildEnvironment::Inherited;
    const auto out = run_program(tool, {}, options);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_text, "/usr/bin:/bin:/app/own|unset");

    // The display name replaces the program path in the error message.
    options.display_name = "helper";
    const auto missing = run_program(env.dir().str() + "/absent", {}, options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "helper: No such file or directory (os error 2)");
}

TEST_F(RunTool, InvalidUtf8BecomesReplacementCharacter) {
    // Byte 0377 on stdout and a lone 0300 on stderr are not valid UTF-8. Each becomes one U+FFFD
    // (EF BF BD), and the valid bytes around it are kept.
    const auto tool = env.write_tool("bytes", "#!/bin/sh\nprintf 'a\\377b'\nprintf '\\300' >&2\n");
    const auto out = run_tool(tool, {}, 10, std::nullopt);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_text,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(out->stderr_text, "\xEF\xBF\xBD");
}

// The processes still running whose command line names `text` (zombies have none).
std::vector<pid_t> processes_naming(const std::string& text) {
    // A process that exits between the listing and the read yields an empty cmdline, so it is
    // simply not matched.
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        if (read_file(entry.path().string() + "/cmdline").find(text) != std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// The tool and what it starts in the background would both run for ten minutes, each named
// by this test's folder: the run returning with the limit's error, the tool's last line never
// run and no process of the test's folder left show that the limit ended the whole group.
TEST_F(RunTool, TimeLimitKillsTheWholeProcessGroup) {
    const std::string finished = env.dir().str() + "/finished";
    // `sleep` is called by its full path inside the test's folder, so its command line contains
    // that folder and `processes_naming` can find it.
    const std::string sleep = env.bin() + "/sleep";
    env.link_host_tool("touch");
    const auto tool = env.write_tool(
        "hang", "#!/bin/sh\n" + sleep + " 600 &\necho partial\n" + sleep + " 600\ntouch \"$1\"\n");
    const auto start = monotonic_now_ns();
    const auto out = run_tool(tool, {finished}, 1, std::nullopt);
    // A `took` of at least 1000 ms shows the run was not cut off before the limit.
    const auto took = elapsed_ms_since(start);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommandErrorKind::Io);
    EXPECT_EQ(out.error().message, tool + " took longer than 1s");
    EXPECT_GE(took, 1000u);
    EXPECT_FALSE(fs::exists(finished));
    // Killed processes may take a moment to disappear, so the check polls instead of looking once.
    EXPECT_TRUE(testing::wait_until([&] { return processes_naming(env.dir().str()).empty(); }))
        << "a process of the tool outlived the time limit";
}

TEST_F(RunTool, ZeroLimitKillsAChildThatHasNotExitedAtTheFirstPoll) {
    const auto tool = env.write_tool("slow", "#!/bin/sh\nsleep 600\n");
    // With a limit of zero, the first check already finds the child over the limit, giving the
    // "0s" message.
    const auto out = run_tool(tool, {}, 0, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, tool + " took longer than 0s");
}

// A job stopped while its tool only reads: the run fails "Cancelled" and neither the tool nor
// what it started in the background is left. The limit is ten minutes, so a run that waited
// for it would still be going when the watchdog gives up.
TEST_F(RunTool, CancelFlagEndsTheWholeProcessGroup) {
    const fs::path marker = fs::path(env.dir().str()) / "started";
    const auto tool = env.write_tool("lister", testing::hanging_script(marker));
    // The run happens on another thread so that this thread can set the shared flag while the tool
    // is blocked.
    const CancelFlag cancel = new_cancel_flag();
    auto run = std::async(std::launch::async,
                          [&] { return run_tool(tool, {}, 600, std::nullopt, cancel); });
    const pid_t group = testing::wait_for_hanging_tool(marker);
    ASSERT_GT(group, 0) << "the tool never started";
    cancel->store(true);
    // If the run ignores the flag, the group is killed here so that the failing test does not
    // leave a ten-minute job behind.
    if (run.wait_for(testing::kWatchdog) != std::future_status::ready) {
        testing::kill_process_group(group);
        FAIL() << "the run went on after the cancel";
    }
    const auto out = run.get();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), CommandError::cancelled());
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_group_ended(group); }))
        << "a process of the tool outlived the cancel";
}

// A flag set before the run starts nothing, through every way of running a tool by name.
TEST_F(RunTool, CancelledBeforeTheStartRunsNothing) {
    const fs::path marker = fs::path(env.dir().str()) / "started";
    const auto tool = env.write_tool("lister", testing::hanging_script(marker));
    const CancelFlag cancel = new_cancel_flag();
    cancel->store(true);
    // All three entry points must refuse; the marker never appearing shows the script was not
    // started by any of them.
    EXPECT_EQ(run_tool_checked("lister", {}, 600, cancel).error(), CommandError::cancelled());
    EXPECT_EQ(run_tool_by_name("lister", {}, 600, cancel).error(), CommandError::cancelled());
    EXPECT_EQ(run_tool(tool, {}, 600, std::nullopt, cancel).error(), CommandError::cancelled());
    EXPECT_FALSE(fs::exists(marker));
}

// The background process keeps the output open for ten minutes; it is still running when the
// run returns with the tool's output.
TEST_F(RunTool, OutputHeldOpenByABackgroundProcessDoesNotHoldTheReturn) {
    const std::string pid_file = env.dir().str() + "/bg.pid";
    const auto tool =
        env.write_tool("daemonish", "#!/bin/sh\nsleep 600 &\necho $! > \"$1\"\necho done\n");
    const auto out = run_tool(tool, {pid_file}, 60, std::nullopt);
    const pid_t background = std::stoi(read_file(pid_file));
    // Checked before the kill. `process_ended` treats a zombie as ended, so true here means the
    // sleep was really still running after the return.
    const bool still_running = !process_ended(background);
    ::kill(background, SIGKILL);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_text, "done\n");
    EXPECT_EQ(out->code, 0);
    EXPECT_TRUE(still_running) << "the run waited for the background process";
}

// A reader whose thread starts only after the deadline (a busy machine) still keeps what the
// child wrote before it exited, whether the pipe is closed or a background process holds it
// open, and stops without waiting for more; a writer that goes on is cut off.
TEST(PipeReader, ReaderPastTheDeadlineKeepsWhatThePipeHolds) {
    // `passed` is never changed, so both loops and the drain below see the same value.
    const std::atomic<std::uint64_t> passed{0};
    // With the write end held open, no end-of-file ever arrives, so the reader must stop on its
    // own.
    for (const bool held_open : {false, true}) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        UniqueFd write_end(fds[1]);
        // 24 is the length of the literal including its newline; the bytes sit in the pipe before
        // any reader exists.
        ASSERT_EQ(::write(write_end.get(), "written before the exit\n", 24), 24);
        // Closing the only write end lets the reader see end-of-file right after the data.
        if (!held_open) write_end.reset();
        PipeReader reader(UniqueFd(fds[0]), passed);
        reader.start();
        reader.join();
        EXPECT_EQ(reader.bytes(), "written before the exit\n") << held_open;
    }

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    ::fcntl(write_end.get(), F_SETFL, O_NONBLOCK);
    std::atomic<bool> reader_done{false};
    std::thread writer([&] {
        // The reader closes its end when it gives up; the writer then sees EPIPE rather than
        // the whole test process being stopped by the signal.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        const std::string chunk(4096, 'x');
        while (!reader_done.load()) {
            if (::write(write_end.get(), chunk.data(), chunk.size()) >= 0) continue;
            if (errno == EPIPE) break;
            // EAGAIN means the pipe is full; yield and try again until the reader stops or closes
            // its end.
            if (errno == EAGAIN) std::this_thread::yield();
        }
    });
    PipeReader reader(std::move(read_end), passed);
    // Drains on this thread; the writer only ends after `reader_done` is set, so a drain that read
    // until end-of-file would never return.
    reader.drain();  // returns although the writer never stops
    reader_done.store(true);
    writer.join();
    // The reader keeps only a bounded amount of the endless stream.
    EXPECT_LE(reader.bytes().size(), PipeReader::kLateReadBytes + 65536);
}

TEST_F(RunTool, ProgramsThatCannotStart) {
    const std::string missing = env.dir().str() + "/nothing-here";
    // A missing absolute path maps ENOENT (2) to NotFound, and the message carries the OS text and
    // number.
    auto out = run_tool(missing, {}, 5, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommandErrorKind::NotFound);
    EXPECT_EQ(out.error().message, missing + ": No such file or directory (os error 2)");

    // Written as a plain file rather than as a tool, so it lacks execute permission and the start
    // fails with EACCES (13).
    const auto plain = env.dir().write("plain.sh", "#!/bin/sh\necho no\n").string();
    out = run_tool(plain, {}, 5, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommandErrorKind::PermissionDenied);
    EXPECT_EQ(out.error().message, plain + ": Permission denied (os error 13)");

    // A bare name absent from the tool folder is NotFound with the same wording as a missing path.
    out = run_tool("not-on-the-path", {}, 5, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommandErrorKind::NotFound);
    EXPECT_EQ(out.error().message, "not-on-the-path: No such file or directory (os error 2)");

    // The program exists but the working folder does not; the start still fails as NotFound.
    out = run_tool(env.bin() + "/sleep", {"1"}, 5, env.dir().str() + "/no-such-folder");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommandErrorKind::NotFound);
}

TEST_F(RunTool, NamedToolsRunInHomeOrInTheWorkingFolder) {
    env.write_tool("where", "#!/bin/sh\npwd\n");
    // `run_named_tool` runs in the environment's home, while `run_tool_by_name` keeps the test
    // process's working folder.
    const auto named = run_named_tool("where", {}, 10);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->stdout_text, env.home() + "\n");
    const auto by_name = run_tool_by_name("where", {}, 10);
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->stdout_text, fs::current_path().string() + "\n");
}

TEST_F(RunTool, MissingNamedToolIsToolMissing) {
    // Both functions share one signature, so the same checks run through a pointer to each; the
    // fourth argument is left defaulted.
    for (auto* run : {&run_named_tool, &run_tool_by_name}) {
        // No tool of this name was written or linked into the tool folder.
        const auto out = (*run)("brew", {"list"}, 10, {});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, CommandErrorKind::ToolMissing);
        EXPECT_EQ(out.error().message, "brew is not installed");
    }
    // The checked variant reports a missing tool with the same kind.
    const auto checked = run_tool_checked("brew", {}, 10);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, CommandErrorKind::ToolMissing);
}

TEST_F(RunTool, CheckedRunGivesStdoutOrTheFailureText) {
    env.write_tool("mgr", R"(#!/bin/sh
case "$1" in
  ok) printf ' raw output \n'; echo ignored >&2 ;;
  fail) printf '\n  \n   the real problem   \nmore lines\n' >&2; echo out; exit 2 ;;
  blank) printf ' \n\t\n'; printf '\r\n' >&2; exit 1 ;;
  signal) kill -9 $$ ;;
  folder) printf '/home/caf\351\n' ;;
esac
)");
    // On success the checked run returns stdout untouched, with its spaces and newline, and
    // ignores stderr.
    const auto ok = run_tool_checked("mgr", {"ok"}, 10);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, " raw output \n");
    // A folder named in bytes that are not UTF-8: as text for reading, as bytes for a path.
    EXPECT_EQ(run_tool_checked("mgr", {"folder"}, 10), "/home/caf\xef\xbf\xbd\n");
    EXPECT_EQ(run_tool_checked("mgr", {"folder"}, 10, {}, OutputForm::Bytes), "/home/caf\xe9\n");

    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // The message is the name and arguments plus "failed". The detail is the first non-blank
    // stderr line, trimmed ("the real problem"); whitespace-only streams and a signal death give
    // no detail.
    const Row rows[] = {
        {{"fail", "list", "--json"}, "mgr fail list --json failed: the real problem"},
        {{"blank", "list", "--json"}, "mgr blank list --json failed"},
        {{"signal"}, "mgr signal failed"},
    };
    for (const auto& row : rows) {
        const auto out = run_tool_checked("mgr", row.args, 10);
        ASSERT_FALSE(out) << row.message;
        EXPECT_EQ(out.error().kind, CommandErrorKind::Io);
        EXPECT_EQ(out.error().message, row.message);
    }
}

// True when nothing is left of the process, not even a zombie.
bool process_gone(pid_t pid) {
    // Unlike `process_ended`, a zombie still counts here, so this turns true only once the process
    // has been reaped.
    return !fs::exists("/proc/" + std::to_string(pid));
}

TEST(LaunchProgram, EarlyExitsAreReportedAndALongRunIsLeftToTheBackground) {
    IsolatedEnv env;
    struct Row {
        const char* script;
        LaunchState state;
    };
    const Row rows[] = {
        {"exit 0", LaunchState::Succeeded},
        {"exit 4", LaunchState::Failed},
        {"kill -9 $$", LaunchState::Failed},
    };
    for (const auto& row : rows) {
        const auto tool = env.write_tool("opener", std::string("#!/bin/sh\n") + row.script + "\n");
        // The arguments are program, arguments, display name and how many milliseconds to watch.
        // All three scripts end well within 5000 ms, so each reports its final state.
        const auto state = launch_program(tool, {}, "open", 5000);
        ASSERT_TRUE(state) << row.script;
        EXPECT_EQ(*state, row.state) << row.script;
    }

    // A program still running when the watch ends is not waited for, and is reaped once it ends.
    const std::string pid_file = env.dir().str() + "/opener.pid";
    // `exec` keeps the shell's pid, so the pid written to the file is the sleep that stays
    // running.
    const auto hang = env.write_tool("hang", "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 600\n");
    const auto start = monotonic_now_ns();
    // A 300 ms watch of a ten-minute program returns `Running` only after the full watch, hence
    // the `took` check.
    const auto state = launch_program(hang, {pid_file}, "open", 300);
    const auto took = elapsed_ms_since(start);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, LaunchState::Running);
    EXPECT_GE(took, 300u);
    // On a busy machine the shell may not have written its pid within the watch.
    ASSERT_TRUE(testing::wait_for_file(pid_file));
    const pid_t pid = std::stoi(read_file(pid_file));
    // Still alive after `launch_program` returned, so it was not killed when the watch ended.
    EXPECT_FALSE(process_ended(pid));
    ::kill(pid, SIGKILL);
    // The test process never waits on this pid, so its disappearance shows the launching code
    // reaped it.
    EXPECT_TRUE(testing::wait_until([&] { return process_gone(pid); }))
        << "the launched program was never reaped";

    const auto missing = launch_program(env.dir().str() + "/absent", {}, "open", 300);
    ASSERT_FALSE(missing);
    // The display name, not the path, starts the message.
    EXPECT_EQ(missing.error(), (CommandError{CommandErrorKind::NotFound,
                                             "open: No such file or directory (os error 2)"}));
}

TEST(ToolFailureText, DetailFromStderrElseStdout) {
    struct Row {
        std::string name;
        std::string out;
        std::string err;
        std::string text;
    };
    // The name is cut to its last path component: "/usr/bin/xcrun" becomes "xcrun" and "/" becomes
    // "", leaving the leading space. The detail is the first non-blank stderr line without its
    // "\r", else the first stdout line, else nothing.
    const Row rows[] = {
        {"/usr/bin/xcrun", "", "error: no SDK\r\nsecond",
         "xcrun list --json failed: error: no SDK"},
        {"npm", "from stdout\n", " \n\t\n", "npm list --json failed: from stdout"},
        {"npm", " ", "", "npm list --json failed"},
        {"/", "", "x", " list --json failed: x"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(tool_failure_text(row.name, {"list", "--json"}, {row.out, row.err, 1}), row.text);
}

TEST(RunningExecutables, FullProgramPathsWhereTheSystemListsThem) {
    if (!platform::list_processes()) GTEST_SKIP() << "this system's list comes from ps";
    IsolatedEnv env;
    // The stand-in ps is never asked: the list holds this test program's own full path.
    env.write_system_tool(platform::SystemTool::Ps, "#!/bin/sh\necho /from/ps\n");
    // The test binary's own full path, which must appear in the list.
    const auto self = fs::read_symlink("/proc/self/exe").string();
    const auto programs = running_executables();
    EXPECT_NE(std::find(programs.begin(), programs.end(), self), programs.end()) << self;
    // The script's line must not appear, which shows ps was not consulted.
    EXPECT_EQ(std::find(programs.begin(), programs.end(), "/from/ps"), programs.end());
}

TEST(RunningExecutables, TrimmedLinesOfPs) {
    if (platform::list_processes()) GTEST_SKIP() << "this system lists its processes itself";
    IsolatedEnv env;
    // No stand-in written yet: ps cannot run, and the list is empty.
    EXPECT_TRUE(running_executables().empty());
    const std::string log = env.dir().str() + "/ps.args";
    // The script logs its arguments and prints padded lines, a blank line and a duplicate, then
    // exits 1.
    env.write_system_tool(platform::SystemTool::Ps,
                          "#!/bin/sh\necho \"$@\" > " + log +
                              "\nprintf '  /usr/bin/a  \\n\\n b\\n "
                              "b\\n/Applications/X.app/Contents/MacOS/X\\n'\nexit 1\n");
    // Lines come back trimmed, blank ones dropped and duplicates kept, and the non-zero exit of ps
    // is ignored.
    EXPECT_EQ(
        running_executables(),
        (std::vector<std::string>{"/usr/bin/a", "b", "b", "/Applications/X.app/Contents/MacOS/X"}));
    // The arguments ps is asked with.
    EXPECT_EQ(read_file(log), "-axo comm=\n");
}

// The application raises its open-file limit at start; what it runs gets the limit it was
// started with, both the programs it waits for and those it hands to the desktop.
TEST(RunToolInFreshProcess, ChildrenGetTheOpenFileLimitTheProgramStartedWith) {
    // The test lowers and raises this process's limit, so it runs only inside a rerun child.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the child";
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    constexpr rlim_t kStarted = 256;
    // Raising needs a hard limit above the chosen start of 256.
    if (limit.rlim_max <= kStarted) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    limit.rlim_cur = kStarted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(platform::raise_open_file_limit());
    // After raising, the limit the program started with is still reported as 256.
    ASSERT_EQ(platform::started_open_file_limit(), kStarted);
    struct rlimit raised {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_GT(raised.rlim_cur, kStarted);

    // The child reports its soft and hard limits: the soft one goes back to 256 while the hard one
    // is unchanged. The shell prints RLIM_INFINITY as "unlimited".
    const auto out = run_tool("/bin/sh", {"-c", "ulimit -n; ulimit -Hn"}, 10, std::nullopt);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->stdout_text, fmt::format("256\n{}\n", raised.rlim_max == RLIM_INFINITY
                                                             ? std::string("unlimited")
                                                             : std::to_string(raised.rlim_max)));

    // The parent test passes its temporary folder through FIXTURE.
    const std::string written = std::string(std::getenv("FIXTURE")) + "/launched";
    const auto launched =
        launch_program("/bin/sh", {"-c", "ulimit -n > \"$0\"", written}, "sh", 10'000);
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_EQ(*launched, LaunchState::Succeeded);
    EXPECT_EQ(read_file(written), "256\n");
    // The application itself keeps the raised limit.
    struct rlimit after {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, raised.rlim_cur);
}

TEST(RunToolOpenFileLimit, ChildrenGetTheOpenFileLimitTheProgramStartedWith) {
    testing::TempDir dir;
    // Reruns this binary with only the child test selected and the temporary folder in FIXTURE.
    const auto run = testing::rerun_self(
        {}, "RunToolInFreshProcess.ChildrenGetTheOpenFileLimitTheProgramStartedWith",
        {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.status, 0) << run.output;
    // A skipped child would also exit with status 0, so a skip is checked separately and counts as
    // failure.
    EXPECT_FALSE(run.skipped()) << run.output;
}

// Refused access: a program the user may not execute, and a working folder it may not enter.
TEST(RunToolAsUser, RefusedProgramIsPermissionDenied) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string root = std::getenv("FIXTURE");
    // The file cannot be executed by this user: it is 0700 and owned by root when the parent ran
    // as root, and 0600 otherwise.
    auto out = run_tool(root + "/owner-only", {}, 5, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommandErrorKind::PermissionDenied);
    EXPECT_EQ(out.error().message, root + "/owner-only: Permission denied (os error 13)");
    // The program is runnable, but the working folder has no permissions at all, so entering it
    // fails with PermissionDenied.
    out = run_tool("/bin/sh", {"-c", "pwd"}, 5, root + "/sealed");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, CommandErrorKind::PermissionDenied);
}

TEST(RunToolRefusal, RefusedProgramAsUnprivilegedUser) {
    testing::TempDir dir;
    // 0755 lets another user reach the entries inside.
    fs::permissions(dir.path(), fs::perms(0755));
    testing::write_executable(dir / "owner-only", "#!/bin/sh\necho ran\n");
    fs::permissions(dir / "owner-only", fs::perms(0700));
    dir.mkdir("sealed");
    fs::permissions(dir / "sealed", fs::perms::none);
    if (::geteuid() != 0) {
        // The owner may run its own 0700 file; only another user is refused.
        fs::permissions(dir / "owner-only", fs::perms(0600));
    }
    // Root ignores file permissions, so as root the child runs through `as_nobody`; otherwise it
    // runs as the same user against the 0600 file.
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    const auto run = testing::rerun_self(prefix, "RunToolAsUser.*", {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel::process
