#include "process/applescript.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process/admin_remove.h"
#include "process/runner.h"
#include "removal/admin.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"

namespace vantorel::process {
namespace {

using removal::remove_as_admin;
using removal::verify_removed;
using vantorel::testing::IsolatedEnv;
using vantorel::testing::read_file;
namespace fs = std::filesystem;

/// The argument lists a stand-in recorded: one run per line, arguments NUL-terminated.
std::vector<std::vector<std::string>> logged_runs(const fs::path& log) {
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line, '\x1e');) {
        std::vector<std::string> args;
        std::istringstream parts(line);
        for (std::string arg; std::getline(parts, arg, '\0');) args.push_back(arg);
        runs.push_back(args);
    }
    return runs;
}

/// A stand-in for the privilege program: logs its arguments, then runs them (in the sandbox
/// folder, so a command that escaped its quotes would leave a file there).
std::string logging_standin(const IsolatedEnv& env, std::string_view extra = "") {
    return fmt::format(
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '{0}/log'; done\n"
        "printf '\\036' >> '{0}/log'\n"
        "{1}\n"
        "cd '{0}/sandbox' && exec \"$@\"\n",
        env.dir().str(), extra);
}

struct AdminFixture {
    IsolatedEnv env;
    AdminFixture() {
        env.dir().mkdir("sandbox");
        env.dir().mkdir("stand-ins");
        // The stand-in launcher runs the removal program built with the application.
        env.set("VANTOREL_TOOL_ADMIN_REMOVE", VANTOREL_ADMIN_REMOVE_BUILT);
    }
    void standin(std::string_view script) {
        const auto path = env.dir() / "stand-ins/pkexec";
        vantorel::testing::write_executable(path, script);
        env.set("VANTOREL_TOOL_PKEXEC", path.string());
    }
    [[nodiscard]] fs::path trash() const { return env.home() + "/.local/share/Trash"; }
};

TEST(AppleScriptText, QuotesAndScriptsAreExact) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (const auto& c : std::vector<Case>{{"plain", "\"plain\""},
                                           {"a\"b", "\"a\\\"b\""},
                                           {"a\\b", "\"a\\\\b\""},
                                           {"\\\"", "\"\\\\\\\"\""},
                                           {"line\nbreak\tété", "\"line\nbreak\tété\""}}) {
        EXPECT_EQ(applescript_quote(c.in), c.out) << c.in;
    }
    const std::vector<std::string> paths{"/a/b", "/c\"d"};
    EXPECT_EQ(
        finder_delete_script(paths),
        "tell application \"Finder\" to delete {POSIX file \"/a/b\", POSIX file \"/c\\\"d\"}");
    const std::vector<std::string> shell{"/x'y", "/z\\w"};
    EXPECT_EQ(admin_delete_script(shell),
              "do shell script \"/bin/rm -rf -- '/x'\\\\''y' '/z\\\\w'\" with administrator "
              "privileges");
}

TEST(AppleScriptText, ScriptsReadBackToTheExactPaths) {
    const std::vector<std::string> paths{"/t/it's",           "/t/say \"hi\"", "/t/back\\slash",
                                         "/t/$(touch pwned)", "/t/new\nline",  "/t/\xff\xfe"};
    const auto finder = read_script(finder_delete_script(paths));
    ASSERT_TRUE(finder.has_value());
    EXPECT_EQ(std::get<FinderDelete>(*finder).paths, paths);
    const auto shell = read_script(admin_delete_script(paths));
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ(std::get<AdminDelete>(*shell).paths, paths);
    const std::vector<std::string> trailing_quote{"/t/x'", "/t/'", "/t/''y"};
    EXPECT_EQ(std::get<AdminDelete>(*read_script(admin_delete_script(trailing_quote))).paths,
              trailing_quote);

    // Only the removal command is understood; anything else a shell would run is refused.
    for (const char* bad :
         {"display dialog \"x\"", "do shell script \"x\"",
          "do shell script \"x\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- \" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a'; touch /tmp/x\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a' /b\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a'  '/b'\" with administrator privileges",
          "do shell script \"/bin/rm -rf -- '/a\" with administrator privileges",
          "tell application \"Finder\" to delete {}",
          "tell application \"Finder\" to delete {POSIX file \"/a\"} extra"}) {
        EXPECT_EQ(read_script(bad).error().kind, CommandErrorKind::Invalid) << bad;
    }
}

TEST(RunAppleScript, ExitStatusAndErrorTextDecideTheOutcome) {
    AdminFixture fx;
    struct Case {
        const char* name;
        const char* body;
        std::optional<CommandError> expected;
    };
    const std::vector<Case> cases{
        {"success", "exit 0", std::nullopt},
        {"cancel word", "echo 'execution error: User canceled. (-128) more' >&2; exit 1",
         CommandError::cancelled()},
        {"dialog dismissed", "exit 126", CommandError::cancelled()},
        {"no agent",
         "echo 'Error executing command as another user: No authentication agent found.' >&2; exit "
         "127",
         CommandError{CommandErrorKind::Io,
                      "The administrator password cannot be asked for: no authentication agent "
                      "is running"}},
        {"no polkit service",
         "echo 'Error getting authority: Error initializing authority: Could not connect: No such "
         "file or directory' >&2; exit 127",
         CommandError{CommandErrorKind::Io,
                      "The administrator password cannot be asked for: no authentication agent "
                      "is running"}},
        {"silent failure", "exit 1", CommandError{CommandErrorKind::Io, ""}},
        {"trimmed text", "printf '  \\n boom happened \\n\\n' >&2; exit 3",
         CommandError{CommandErrorKind::Io, "boom happened"}},
        {"signal", "kill -9 $$", CommandError{CommandErrorKind::Io, ""}},
    };
    for (const auto& c : cases) {
        fx.standin(std::string("#!/bin/sh\n") + c.body + "\n");
        const auto outcome =
            run_applescript(admin_delete_script(std::vector<std::string>{"/nowhere/x"}));
        if (c.expected)
            EXPECT_EQ(outcome.error(), *c.expected) << c.name;
        else
            EXPECT_TRUE(outcome.has_value()) << c.name;
    }

    fx.env.set("VANTOREL_TOOL_PKEXEC", fx.env.dir().str() + "/stand-ins/missing");
    const auto missing =
        run_applescript(admin_delete_script(std::vector<std::string>{"/nowhere/x"}));
    EXPECT_EQ(missing.error(), (CommandError{CommandErrorKind::NotFound,
                                             "missing: No such file or directory (os error 2)"}));
}

TEST(VerifyRemoved, OnlyPathsReallyGoneCountAsRemoved) {
    IsolatedEnv env;
    const auto present = env.dir().write("present", "x").string();
    const auto file = env.dir().write("file", "x").string();
    const std::string gone = env.dir().str() + "/gone";
    const std::string under_file = file + "/child";  // ENOTDIR: gone as well
    const std::string unreadable = env.dir().str() + "/" + std::string(300, 'n');  // ENAMETOOLONG

    RemovalReport report;
    verify_removed(report, {{gone, 10}, {under_file, 5}, {present, 7}, {unreadable, 3}},
                   RemovalMethod::Delete, ok());
    ASSERT_EQ(report.removed.size(), 2u);
    EXPECT_EQ(report.freed_bytes, 15u);
    EXPECT_EQ(report.trashed_bytes, 0u);
    ASSERT_EQ(report.failed.size(), 2u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{present, CommandErrorKind::Io, present + " could not be removed"}));
    EXPECT_EQ(report.failed[1].kind, CommandErrorKind::Io);
    EXPECT_EQ(report.failed[1].message, unreadable + ": File name too long (os error 36)");

    // After a failed script each item is still checked: what is gone counts, the rest carry
    // the script's error.
    verify_removed(report, {{gone, 4}, {present, 7}}, RemovalMethod::Trash,
                   std::unexpected(CommandError::cancelled()));
    ASSERT_EQ(report.removed.size(), 3u);
    EXPECT_EQ(report.removed[2], (RemovedItem{gone, 4, RemovalMethod::Trash}));
    EXPECT_EQ(report.trashed_bytes, 4u);
    EXPECT_EQ(report.failed.back(),
              (FailedItem{present, CommandErrorKind::Cancelled, "Cancelled"}));
}

TEST(RemoveAsAdmin, OddPathsReachBothScriptsIntactAndTrashStaysRestorable) {
    AdminFixture fx;
    fx.standin(logging_standin(fx.env));
    const std::string folder = fx.env.dir().str() + "/odd";
    const std::vector<std::string> names{"it's", "say \"hi\"", "back\\slash", "$(touch pwned)",
                                         "new\nline"};
    std::vector<RemovalItem> items{{"/etc/hosts", RemovalMethod::Delete}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto path = fx.env.dir().write("odd/" + names[i], std::string(5000, 'o')).string();
        items.push_back({path, i < 2 ? RemovalMethod::Trash : RemovalMethod::Delete});
    }
    items.push_back({folder + "/already-gone", RemovalMethod::Delete});

    const auto report =
        remove_as_admin(items, fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_EQ(report.failed.size(), 1u) << report.failed.back().message;
    EXPECT_EQ(report.failed[0].path, "/etc/hosts");
    EXPECT_EQ(report.failed[0].kind, CommandErrorKind::ProtectedPath);
    ASSERT_EQ(report.removed.size(), 6u);
    EXPECT_EQ(report.removed[0].method, RemovalMethod::Trash);
    EXPECT_EQ(report.removed[1].method, RemovalMethod::Trash);
    EXPECT_EQ(report.removed[2].path, items[3].path);
    EXPECT_EQ(report.removed[5], (RemovedItem{folder + "/already-gone", 0, RemovalMethod::Delete}));
    EXPECT_GT(report.trashed_bytes, 0u);
    EXPECT_GT(report.freed_bytes, 0u);
    for (const auto& name : names) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
    EXPECT_FALSE(fs::exists(fx.env.dir() / "sandbox/pwned"));

    // No shell: the removal program gets each path as a whole argument.
    const auto runs = logged_runs(fx.env.dir() / "log");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1],
              (std::vector<std::string>{VANTOREL_ADMIN_REMOVE_BUILT, "--", folder + "/back\\slash",
                                        folder + "/$(touch pwned)", folder + "/new\nline",
                                        folder + "/already-gone"}));
    // The Trash move: one privileged rename per item, into files/ with an info file beside it.
    ASSERT_EQ(runs[0].size(), 7u);
    EXPECT_EQ(runs[0][0], VANTOREL_ADMIN_REMOVE_BUILT);
    EXPECT_EQ(runs[0][1], "--rename");
    EXPECT_EQ(runs[0][3], folder + "/it's");
    EXPECT_EQ(runs[0][4], fx.trash().string() + "/files/it's");
    EXPECT_EQ(read_file(fx.trash() / "files/say \"hi\""), std::string(5000, 'o'));
    const auto info = read_file(fx.trash() / "info/say \"hi\".trashinfo");
    EXPECT_TRUE(
        info.starts_with("[Trash Info]\nPath=" + fx.env.dir().str() + "/odd/say%20%22hi%22\n"))
        << info;
}

TEST(RemoveAsAdmin, CancelledDeletePromptLeavesTrashRowsSettled) {
    AdminFixture fx;
    // Accepts the Trash renames, cancels the shell command.
    fx.standin(logging_standin(
        fx.env, "if [ \"$2\" = -- ]; then echo 'User canceled. (-128)' >&2; exit 1; fi"));
    const auto to_trash = fx.env.dir().write("w/t", "t").string();
    const auto to_delete = fx.env.dir().write("w/d", "d").string();
    const auto report = remove_as_admin(std::vector<RemovalItem>{{to_delete, RemovalMethod::Delete},
                                                                 {to_trash, RemovalMethod::Trash}},
                                        fsutil::SafetyContext::current(), RemovalScope::Automated);
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].path, to_trash);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0], (FailedItem{to_delete, CommandErrorKind::Cancelled, "Cancelled"}));
    EXPECT_TRUE(fs::exists(to_delete));
}

TEST(RemoveAsAdmin, RefusedItemsRunNoScriptAndScriptsGetResolvedPaths) {
    AdminFixture fx;
    fx.standin(logging_standin(fx.env));
    const auto refused =
        remove_as_admin(std::vector<RemovalItem>{{"/", RemovalMethod::Delete},
                                                 {fx.env.home(), RemovalMethod::Trash}},
                        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_EQ(refused.failed.size(), 2u);
    EXPECT_FALSE(fs::exists(fx.env.dir() / "log"));

    fx.env.dir().write("real/item", "x");
    fs::create_directory_symlink(fx.env.dir() / "real", fx.env.dir() / "linked");
    const auto report = remove_as_admin(
        std::vector<RemovalItem>{{fx.env.dir().str() + "/linked/item", RemovalMethod::Delete}},
        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    ASSERT_EQ(report.removed.size(), 1u);
    EXPECT_EQ(report.removed[0].path, fx.env.dir().str() + "/linked/item");
    const auto runs = logged_runs(fx.env.dir() / "log");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{VANTOREL_ADMIN_REMOVE_BUILT, "--",
                                                 fx.env.dir().str() + "/real/item"}));
}

TEST(RunAppleScript, StandardErrorKeptIsBounded) {
    AdminFixture fx;
    fx.standin("#!/bin/sh\nhead -c 40000000 /dev/zero | tr '\\0' e >&2\nexit 1\n");
    const auto outcome =
        run_applescript(admin_delete_script(std::vector<std::string>{"/nowhere/x"}));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, std::string(kOutputCapBytes, 'e'));
}

TEST(AdminRemoveProgram, ArgumentsAndResultLines) {
    IsolatedEnv env;
    const auto file = env.dir().write("f", "x").string();
    const auto folder = env.dir().write("d/inner/g", "y").parent_path().parent_path().string();
    const auto source = env.dir().write("s", "z").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::vector<Case> cases{
        {"no separator", {file}, 2, ""},
        {"unknown option", {"-r", "--", file}, 2, ""},
        {"odd rename", {"--rename", "--", source}, 2, ""},
        {"delete",
         {"--", file, folder, env.dir().str() + "/gone", "relative"},
         1,
         "ok\nok\nok\nerror 22\n"},
        {"rename",
         {"--rename", "--", source, env.dir().str() + "/t", source, "/nowhere/x"},
         1,
         "ok\nerror 2\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(admin_remove_main(c.args, out), c.status) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(env.dir() / "t"), "z");
}

TEST(AdminRemoveProgram, ResultLinesReadBackOnlyWhenWhole) {
    using Status = AdminResult::Status;
    EXPECT_EQ(read_admin_results("ok\nmounted\nerror 13\n", 3),
              (std::vector<AdminResult>{{}, {Status::MountedInside, 0}, {Status::Failed, 13}}));
    for (const char* bad :
         {"ok\n", "ok\nok", "ok\nerror\n", "ok\nerror 1x\n", "ok\nfine\n", "ok\nok\nok\n", ""}) {
        EXPECT_FALSE(read_admin_results(bad, 2)) << bad;
    }
    EXPECT_EQ(admin_result_error({Status::MountedInside, 0}, "/v/x"),
              (CommandError{CommandErrorKind::Io,
                            "/v/x: a volume mounted inside it was left untouched"}));
    EXPECT_EQ(admin_result_error({Status::Failed, 13}, "/v/x"),
              (CommandError{CommandErrorKind::PermissionDenied,
                            "/v/x: Permission denied (os error 13)"}));
}

// As root, a privileged removal must not empty a volume mounted inside the item.
TEST(RemoveAsAdminInMountNamespace, VolumeInsideTheItemIsLeftUntouched) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string item = std::string(std::getenv("FIXTURE")) + "/item";
    if (::mount("none", (item + "/mnt").c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    { std::ofstream(item + "/mnt/canary.txt") << "still here"; }
    AdminFixture fx;
    fx.standin("#!/bin/sh\nexec \"$@\"\n");
    const auto report = remove_as_admin(std::vector<RemovalItem>{{item, RemovalMethod::Delete}},
                                        fsutil::SafetyContext::current(), RemovalScope::UserChosen);
    EXPECT_TRUE(report.removed.empty());
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0],
              (FailedItem{item, CommandErrorKind::Io,
                          item + ": a volume mounted inside it was left untouched"}));
    EXPECT_EQ(read_file(item + "/mnt/canary.txt"), "still here");
    ::umount((item + "/mnt").c_str());
}

TEST(RemoveAsAdmin, VolumeMountedInsideAnItemIsLeftUntouched) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    vantorel::testing::TempDir dir;
    dir.write("item/a.txt", "a");
    dir.mkdir("item/mnt");
    const auto run = vantorel::testing::rerun_self(wrapper, "RemoveAsAdminInMountNamespace.*",
                                                   {{"FIXTURE", dir.str()}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace vantorel::process
