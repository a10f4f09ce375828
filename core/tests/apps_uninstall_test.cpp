// Uninstalling an application: the outcomes with a stand-in brew, running copies of a real
// program asked to quit, cancelling, token shapes, and refused access as an unprivileged user.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/installed.h"
#include "apps/uninstall.h"
#include "base/progress.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/running.h"
#include "support/wait.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using apps::RemovedWith;
using apps::UninstallRequest;
using apps::UninstallStatus;
using testing::IsolatedEnv;
using testing::RecordingSink;

// A short wait, so that a program ignoring the request costs well under a second.
constexpr apps::QuitWait kQuickWait{32, 10};

// Builds a minimal Info.plist holding only CFBundleIdentifier, with `id` spliced in verbatim, so
// an identifier such as "com.example;odd" reaches the plist unchanged.
std::string info_plist(const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           id + "</string></dict></plist>";
}

/// A bundle in the fixture's own applications folder (outside the home folder).
std::string make_bundle(const IsolatedEnv& env, const std::string& name, const std::string& id) {
    // The returned path is under the fixture folder, so no test touches a real applications
    // folder.
    const std::string path = env.dir().str() + "/apps/" + name + ".app";
    // An empty `id` writes no Info.plist at all, which gives a bundle with no identifier for the
    // "Unreadable" and "Anonymous" cases.
    if (!id.empty()) env.dir().write("apps/" + name + ".app/Contents/Info.plist", info_plist(id));
    // A 20000-byte filler gives the bundle a nonzero size, and RefusedRequests checks that exact
    // size to show the bundle was left intact.
    env.dir().write("apps/" + name + ".app/Contents/Resources/data", std::string(20000, 'd'));
    return path;
}

/// A copy of a real program run from inside `bundle`, optionally ignoring SIGTERM.
struct RunningCopy {
    // -1 means there is no child left to kill or reap.
    pid_t pid = -1;
    RunningCopy(const std::string& bundle, bool ignore_terminate) {
        // The executable lives inside the bundle's Contents/MacOS, so the running-app check can
        // match it to `bundle` by path.
        const std::string program = bundle + "/Contents/MacOS/Tool";
        testing::copy_sleep_to(program);
        pid = ::fork();
        // In the child, the ignored SIGTERM disposition is set before execl; an ignored signal
        // stays ignored across exec, so the copied program inherits it.
        if (pid == 0) {
            if (ignore_terminate) ::signal(SIGTERM, SIG_IGN);
            ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Waits until the running-app scan reports the bundle. If it never does, the test records
        // a failure, but the object is still built and the child is still cleaned up later.
        if (!testing::wait_until(
                [&] { return apps::is_bundle_running(bundle, apps::running_app_executables()); }))
            ADD_FAILURE() << program << " never showed as running";
    }
    /// True once the program ended (reaped here) within `within`; false while it runs.
    bool ended(std::chrono::milliseconds within = testing::kWatchdog) {
        // Polls with WNOHANG, so the parent never blocks; waitpid returns `pid` only once the
        // child has ended and been reaped.
        if (!testing::wait_until([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, within))
            return false;
        // Clearing the pid stops the destructor from signalling a pid that has already been
        // reaped.
        pid = -1;
        return true;
    }
    ~RunningCopy() {
        // A child still running when the test ends is killed with SIGKILL, which cannot be
        // ignored, and is then reaped so that no zombie is left.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Keeps the order of `report.removed`, so tests can check that the bundle comes first and the
// related items follow in request order.
std::vector<std::string> removed_paths(const apps::UninstallReport& report) {
    std::vector<std::string> paths;
    for (const auto& item : report.report.removed) paths.push_back(item.path);
    return paths;
}

// Each case runs in a fresh environment with the same bundle and two support files. The brew
// script, or its absence, and the token decide whether Homebrew or the Trash removed the bundle,
// and which message is given.
TEST(UninstallJob, OutcomesWithAndWithoutHomebrew) {
    struct Case {
        std::string label;
        std::optional<std::string> brew;  // the stand-in's script; nothing: no token given
        std::optional<std::string> token;
        std::optional<RemovedWith> removed_with;
        std::optional<std::string> message;
    };
    // A case with no script writes no brew tool, giving "brew is not installed". The two refused
    // tokens have scripts that would leave a log if they ran.
    const std::vector<Case> cases{
        {"trash, no token", std::nullopt, std::nullopt, RemovedWith::Trash, std::nullopt},
        {"homebrew removed it", "#!/bin/sh\nrm -rf \"$APP\"\n", "editor", RemovedWith::Homebrew,
         std::nullopt},
        {"homebrew failed",
         "#!/bin/sh\necho 'Warning: x' >&2\necho 'Error: Cask is not installed.' >&2\nexit 1\n",
         "editor", RemovedWith::Trash,
         "Homebrew could not remove Editor (Cask is not installed.), so it went to the Trash"},
        {"homebrew failed silently", "#!/bin/sh\nexit 3\n", "editor", RemovedWith::Trash,
         "Homebrew could not remove Editor (Homebrew stopped without saying why), so it went to "
         "the Trash"},
        {"homebrew failed on stdout", "#!/bin/sh\necho '  '>&2\necho\necho 'first line'\nexit 1\n",
         "editor", RemovedWith::Trash,
         "Homebrew could not remove Editor (first line), so it went to the Trash"},
        {"homebrew left it", "#!/bin/sh\nexit 0\n", "editor", RemovedWith::Trash,
         "Homebrew left Editor in place, so it went to the Trash"},
        {"homebrew missing", std::nullopt, "editor", RemovedWith::Trash,
         "Homebrew could not run (brew is not installed), so Editor went to the Trash"},
        {"token with a blank", "#!/bin/sh\necho ran >> \"$APP.log\"\n", "bad token",
         RemovedWith::Trash,
         "Homebrew could not run (bad token is not a Homebrew cask name), so Editor went to the "
         "Trash"},
        {"token shaped like a path", "#!/bin/sh\necho ran >> \"$APP.log\"\n", "../editor.rb",
         RemovedWith::Trash,
         "Homebrew could not run (../editor.rb is not a Homebrew cask name), so Editor went to the "
         "Trash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IsolatedEnv env;
        env.link_host_tool("rm");
        const std::string app = make_bundle(env, "Editor", "com.example.editor");
        // The scripts find the bundle through $APP: one deletes it, and the token cases would
        // append to "$APP.log".
        env.set("APP", app);
        if (c.brew) env.write_tool("brew", *c.brew);
        // Sums the allocated bytes of every entry under the bundle plus the bundle folder itself.
        // This is measured before removal, so it can be compared with the bundle row's `bytes`.
        const std::uint64_t size = [&] {
            std::uint64_t total = 0;
            for (const auto& e : fs::recursive_directory_iterator(app))
                total += testing::allocated_bytes(e.path());
            return total + testing::allocated_bytes(app);
        }();
        env.dir().write("home/Library/Caches/com.example.editor/c", "cache");
        env.dir().write("home/Library/Preferences/com.example.editor.plist", "p");
        // The fields are the app path, no requested identifier, the case's token, and two related
        // items: the cache deleted outright and the preferences file sent to the Trash.
        UninstallRequest request{
            app,
            std::nullopt,
            c.token,
            {{env.home() + "/Library/Caches/com.example.editor", RemovalMethod::Delete},
             {env.home() + "/Library/Preferences/com.example.editor.plist", RemovalMethod::Trash}}};
        auto sink = std::make_shared<RecordingSink>();
        const auto report =
            apps::uninstall_job(request, ProgressHandle(new_cancel_flag(), sink), kQuickWait);
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ(report->app_path, app);
        EXPECT_EQ(report->status, UninstallStatus::Uninstalled);
        EXPECT_EQ(report->removed_with, c.removed_with);
        EXPECT_EQ(report->message, c.message);
        EXPECT_FALSE(fs::exists(app));
        EXPECT_FALSE(fs::exists(app + ".log")) << "brew ran with a refused token";
        // The bundle row comes first, then the related items in request order.
        EXPECT_EQ(removed_paths(*report), (std::vector<std::string>{app, request.related[0].path,
                                                                    request.related[1].path}));
        EXPECT_TRUE(report->report.failed.empty());
        const auto& bundle_row = report->report.removed[0];
        // A bundle Homebrew removed is recorded as a Delete; in every other case it is recorded as
        // going to the Trash.
        EXPECT_EQ(bundle_row.method, c.removed_with == RemovedWith::Homebrew
                                         ? RemovalMethod::Delete
                                         : RemovalMethod::Trash);
        EXPECT_EQ(bundle_row.bytes, size);
        // With Homebrew, the Delete rows are the bundle and the cache (removed[1]), so freed_bytes
        // = size + cache bytes. Otherwise the Trash rows are the bundle and the preferences file
        // (removed[2]), so trashed_bytes = size + preferences bytes.
        if (c.removed_with == RemovedWith::Homebrew) {
            EXPECT_EQ(report->report.freed_bytes, size + report->report.removed[1].bytes);
        } else {
            EXPECT_EQ(report->report.trashed_bytes, size + report->report.removed[2].bytes);
        }
        // The first phase reported must be "uninstalling", and "removing support files" must
        // appear somewhere after it.
        const auto phases = sink->phases();
        EXPECT_EQ(phases.front(), "uninstalling");
        EXPECT_NE(std::find(phases.begin(), phases.end(), "removing support files"), phases.end());
    }
}

// Each request is refused with a CommandError rather than a report, and afterwards every bundle is
// checked to still be on disk.
TEST(UninstallJob, RefusedRequests) {
    IsolatedEnv env;
    // The identifier matches the job's own only when case is ignored, so this refusal shows the
    // comparison ignores case.
    const std::string own = make_bundle(env, "Renamed", "COM.VANTOREL.MAC");
    const std::string unreadable = make_bundle(env, "Unreadable", "");
    const std::string garbled = make_bundle(env, "Garbled", "");
    // Overwrites the Garbled plist with truncated XML, so its identifier cannot be read.
    env.dir().write("apps/Garbled.app/Contents/Info.plist", "<plist><dict><key>");
    env.dir().write("system/System/Applications/Calc.app/Contents/Info.plist",
                    info_plist("com.apple.calc"));
    // A bundle under the fixture's system root, which must be refused as protected.
    const std::string system_app = env.system_root() + "/System/Applications/Calc.app";
    struct Case {
        UninstallRequest request;
        CommandError error;
    };
    // Relative paths, paths containing "..", names without a ".app" extension, a bare ".app" and
    // the empty string are all invalid, each echoing the path in its message. Paths under /Library
    // and the system root are protected. The job's own identifier is refused even when it comes
    // only from the request.
    const std::vector<Case> cases{
        {{"Applications/Editor.app"},
         CommandError::invalid("Applications/Editor.app is not an app")},
        {{"/Applications/../Editor.app"},
         CommandError::invalid("/Applications/../Editor.app is not an app")},
        {{"/Applications/Editor"}, CommandError::invalid("/Applications/Editor is not an app")},
        {{"/Applications/.app"}, CommandError::invalid("/Applications/.app is not an app")},
        {{""}, CommandError::invalid(" is not an app")},
        {{"/Library/Foo.app"},
         {CommandErrorKind::ProtectedPath, "/Library/Foo.app is protected and was left untouched"}},
        {{own}, CommandError::invalid("Vantorel cannot uninstall itself")},
        {{unreadable, "com.vantorel.MAC"},
         CommandError::invalid("Vantorel cannot uninstall itself")},
        // A bundle that reads no identifier is not the app the request names by one.
        {{unreadable, "com.example.unreadable"},
         CommandError::invalid("Unreadable is an app without an identifier, not the app "
                               "com.example.unreadable that was chosen, and was left untouched")},
        {{garbled, "com.example.garbled"},
         CommandError::invalid("Garbled is an app without an identifier, not the app "
                               "com.example.garbled that was chosen, and was left untouched")},
        {{system_app},
         {CommandErrorKind::ProtectedPath, system_app + " is protected and was left untouched"}},
    };
    for (const Case& c : cases) {
        // A silent progress handle, because only the result matters here.
        const auto report = apps::uninstall_job(c.request, ProgressHandle::silent(), kQuickWait);
        ASSERT_FALSE(report) << c.request.app_path;
        EXPECT_EQ(report.error(), c.error);
    }
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(unreadable));
    // The full 20000 bytes remain, so the garbled bundle was not even partly removed.
    EXPECT_EQ(fs::file_size(garbled + "/Contents/Resources/data"), 20000u);
    EXPECT_TRUE(fs::exists(system_app));
    // Any case of the extension passes; a bundle already gone is not reported as uninstalled,
    // and the support files ticked for it are still removed.
    env.dir().write("home/Library/Logs/Editor/log", "l");
    // The bundle path does not exist, but its uppercase ".APP" still passes the extension check.
    const auto gone =
        apps::uninstall_job({"/Applications/Editor.APP",
                             std::nullopt,
                             std::nullopt,
                             {{env.home() + "/Library/Logs/Editor", RemovalMethod::Delete}}},
                            ProgressHandle::silent(), kQuickWait);
    // A missing bundle is a successful call with a Failed status, not a CommandError.
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_EQ(gone->status, UninstallStatus::Failed);
    EXPECT_EQ(gone->removed_with, std::nullopt);
    EXPECT_EQ(gone->message, "Editor.APP could not be found, so it was not uninstalled");
    // The related folder is removed even though the bundle was not.
    EXPECT_EQ(removed_paths(*gone), std::vector<std::string>{env.home() + "/Library/Logs/Editor"});
}

// Running bundles are asked to quit first. Only one that actually ends is removed; otherwise
// nothing is removed and the related cache is kept.
TEST(UninstallJob, RunningApplications) {
    IsolatedEnv env;
    env.dir().write("home/Library/Caches/x/c", "c");
    // Shared by every case below, which is why each case writes the cache file again.
    const RemovalItem related{env.home() + "/Library/Caches/x", RemovalMethod::Delete};
    {
        SCOPED_TRACE("ends on SIGTERM");
        const std::string app = make_bundle(env, "Quits", "com.example.quits");
        // This copy keeps the default SIGTERM handling, so asking it to quit ends it.
        RunningCopy run(app, false);
        auto sink = std::make_shared<RecordingSink>();
        // The wait ends as soon as the program is gone; its length only stops a hung run.
        const auto report = apps::uninstall_job({app, std::nullopt, std::nullopt, {related}},
                                                ProgressHandle(new_cancel_flag(), sink),
                                                apps::QuitWait{12'000, 10});
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ(report->status, UninstallStatus::Uninstalled);
        // Reaps the child, showing the quit request ended the program.
        EXPECT_TRUE(run.ended());
        // Quitting is reported before anything else, and the first update names the bundle path.
        EXPECT_EQ(sink->phases().front(), "quitting");
        EXPECT_EQ(sink->updates.front().current, app);
        EXPECT_FALSE(fs::exists(app));
    }
    struct Case {
        std::string label;
        std::string name;
        std::string plist_id;
        std::optional<std::string> request_id;
        std::string message;
    };
    // The three outcomes are a program that ignores the request, a bundle with no identifier to
    // ask by, and an identifier the quit request rejects. Each gives its own message.
    const std::vector<Case> cases{
        {"ignores SIGTERM", "Stubborn", "com.example.stubborn", std::nullopt,
         "Stubborn is still running, maybe waiting for you to save something. Quit it, then try "
         "again."},
        {"no identifier", "Anonymous", "", std::nullopt,
         "Anonymous is running. Quit it, then try again."},
        {"identifier not valid", "Odd", "com.example;odd", std::nullopt,
         "Vantorel could not ask Odd to quit. Quit it, then try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string app = make_bundle(env, c.name, c.plist_id);
        // The first block's successful uninstall removed this cache, so it is written again for
        // the cases that expect it to survive.
        env.dir().write("home/Library/Caches/x/c", "c");
        // Only "ignores SIGTERM" ignores the signal. The other two keep default handling, so their
        // survival at the check below shows they were never signalled.
        RunningCopy run(app, c.label == "ignores SIGTERM");
        const auto started = std::chrono::steady_clock::now();
        const auto report = apps::uninstall_job({app, c.request_id, std::nullopt, {related}},
                                                ProgressHandle::silent(), kQuickWait);
        ASSERT_TRUE(report) << report.error().message;
        EXPECT_EQ(report->status, UninstallStatus::Failed);
        EXPECT_EQ(report->message, c.message);
        EXPECT_EQ(report->removed_with, std::nullopt);
        // Nothing is removed or reported as failed, because support files are left alone while the
        // app still runs.
        EXPECT_TRUE(report->report.removed.empty());
        EXPECT_TRUE(report->report.failed.empty());
        EXPECT_TRUE(fs::exists(app));
        EXPECT_TRUE(fs::exists(related.path));
        // The program must still be running one second later.
        EXPECT_FALSE(run.ended(std::chrono::seconds(1))) << "signalled";
        // Only the ignoring program makes the job wait out the full quit wait; the test expects at
        // least 32 × 10 = 320 ms to have passed.
        if (c.label == "ignores SIGTERM") {
            EXPECT_GE(std::chrono::steady_clock::now() - started,
                      std::chrono::milliseconds(32 * 10));
        }
    }
}

// Cancelling during the quit wait ends the job with a Cancelled error and leaves the running
// bundle in place.
TEST(UninstallJob, CancelDuringTheWait) {
    IsolatedEnv env;
    const std::string app = make_bundle(env, "Stubborn", "com.example.stubborn");
    RunningCopy run(app, true);
    const auto flag = new_cancel_flag();
    // Stopped as it starts quitting: the wait that follows is the first to see it.
    auto sink = std::make_shared<RecordingSink>();
    // The flag is set from inside the progress callback the moment the "quitting" phase is
    // reported, before the wait begins.
    sink->on_report = [flag](const ProgressUpdate& update) {
        if (update.phase == "quitting") flag->store(true);
    };
    const auto report =
        apps::uninstall_job({app}, ProgressHandle(flag, sink), apps::QuitWait{32, 50});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), CommandError::cancelled());
    EXPECT_TRUE(fs::exists(app));
}

// Cancelling after the bundle is gone keeps that removal and stops only the remaining support
// files.
TEST(UninstallJob, StopAfterTheBundleWentKeepsIt) {
    IsolatedEnv env;
    const std::string app = make_bundle(env, "Editor", "com.example.editor");
    env.dir().write("home/Library/Caches/com.example.editor/c", "c");
    const std::string cache = env.home() + "/Library/Caches/com.example.editor";
    const auto flag = new_cancel_flag();
    auto sink = std::make_shared<RecordingSink>();
    // The flag is set when the support-file phase starts, which comes after the bundle has already
    // gone to the Trash.
    sink->on_report = [flag](const ProgressUpdate& update) {
        if (update.phase == "removing support files") flag->store(true);
    };
    const auto report =
        apps::uninstall_job({app, std::nullopt, std::nullopt, {{cache, RemovalMethod::Delete}}},
                            ProgressHandle(flag, sink), kQuickWait);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->status, UninstallStatus::Uninstalled);
    EXPECT_EQ(report->removed_with, RemovedWith::Trash);
    // Only the bundle counts as removed. The cache shows up as a failure of kind Cancelled and
    // stays on disk.
    EXPECT_EQ(removed_paths(*report), std::vector<std::string>{app});
    ASSERT_EQ(report->report.failed.size(), 1u);
    EXPECT_EQ(report->report.failed[0].path, cache);
    EXPECT_EQ(report->report.failed[0].kind, CommandErrorKind::Cancelled);
    EXPECT_TRUE(fs::exists(cache));
}

// The valid shapes are a bare name using letters, digits, "-", "@", "+", "_" and "." and exactly
// three "/"-separated parts. Empty tokens, a leading "-" or ".", blanks, ";", two or four parts,
// an empty or dot-led part, ".." and ".rb" or ".json" endings are all refused.
TEST(CheckCaskToken, Shapes) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"firefox", true},
        {"visual-studio-code", true},
        {"temurin@17", true},
        {"owner/tap/name", true},
        {"c++-tool_1.2", true},
        {"", false},
        {"-x", false},
        {"a b", false},
        {"tok;en", false},
        {"a/b", false},
        {"/abs/path", false},
        {"a/b/c/d", false},
        {"owner//name", false},
        {"owner/.tap/name", false},
        {"../x/y", false},
        {".hidden", false},
        {"cask.rb", false},
        {"cask.json", false},
        {"owner/tap/cask.rb", false},
    };
    for (const auto& [token, ok] : cases) {
        const auto checked = apps::check_cask_token(token);
        EXPECT_EQ(checked.has_value(), ok) << token;
        // Every refusal carries the same invalid-input message, with the token echoed.
        if (!ok) {
            EXPECT_EQ(checked.error(),
                      CommandError::invalid(token + " is not a Homebrew cask name"));
        }
    }
}

TEST(QuitScript, TextAndIdentifierCheck) {
    // The identifier is placed inside double quotes in the script text, which is why a quote
    // inside an identifier must be refused.
    EXPECT_EQ(apps::quit_script("com.example.Editor"),
              "tell application id \"com.example.Editor\" to quit");
    // The empty string, an embedded quote, a blank and a non-ASCII character are each refused as
    // not a bundle identifier.
    for (const std::string& bad :
         std::vector<std::string>{"", "com.example\" to quit", "com example", "é.x"}) {
        const auto asked = apps::ask_app_to_quit(bad, "/nowhere/X.app");
        ASSERT_FALSE(asked) << bad;
        EXPECT_EQ(asked.error(), CommandError::invalid(bad + " is not a bundle identifier"));
    }
    // A well-formed identifier for an app that is not running still counts as success.
    EXPECT_TRUE(apps::ask_app_to_quit("com.example.none", "/nowhere/X.app"));
}

// As an unprivileged user: a bundle in a folder of root's ("needs-admin", nothing touched)
// and one in a folder this user may not enter (cannot be examined: "failed", never "gone").
TEST(UninstallJobAsUser, RefusedBundles) {
    // Runs only inside the child process started by UnprivilegedUser, which sets FIXTURE and the
    // user's environment.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    // FIXTURE is the parent's fixture folder, with the layout the parent built.
    const std::string root = std::getenv("FIXTURE");
    const std::string related = root + "/open/leftover";
    // The bundle sits in a folder the parent left owned by root, so the user cannot remove it. The
    // result is a NeedsAdmin status with a failed row, and nothing is touched, including the
    // related file.
    const auto owned = apps::uninstall_job(
        {root + "/owned/Editor.app", std::nullopt, std::nullopt, {{related, RemovalMethod::Trash}}},
        ProgressHandle::silent(), kQuickWait);
    ASSERT_TRUE(owned) << owned.error().message;
    EXPECT_EQ(owned->status, UninstallStatus::NeedsAdmin);
    EXPECT_EQ(owned->message, "Editor belongs to an administrator");
    ASSERT_EQ(owned->report.failed.size(), 1u);
    EXPECT_EQ(owned->report.failed[0].path, root + "/owned/Editor.app");
    EXPECT_EQ(owned->report.failed[0].kind, CommandErrorKind::NeedsAdmin);
    EXPECT_TRUE(fs::exists(root + "/owned/Editor.app"));
    EXPECT_TRUE(fs::exists(related));

    // "sealed" has mode 0700 and a different owner, so this user cannot look inside it.
    const std::string hidden = root + "/sealed/Editor.app";
    const auto sealed =
        apps::uninstall_job({hidden, std::nullopt, "editor", {{related, RemovalMethod::Trash}}},
                            ProgressHandle::silent(), kQuickWait);
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->status, UninstallStatus::Failed);
    EXPECT_EQ(sealed->message, hidden + ": Permission denied (os error 13)");
    EXPECT_EQ(sealed->removed_with, std::nullopt);
    EXPECT_TRUE(sealed->report.removed.empty());
    EXPECT_TRUE(fs::exists(related));
    EXPECT_FALSE(fs::exists(root + "/open/brew-ran"));

    // Homebrew runs and leaves the bundle where it can no longer be examined: not "gone".
    const std::string mine = root + "/mine/Editor.app";
    const auto after_brew =
        apps::uninstall_job({mine, std::nullopt, "editor", {{related, RemovalMethod::Trash}}},
                            ProgressHandle::silent(), kQuickWait);
    ASSERT_TRUE(after_brew) << after_brew.error().message;
    EXPECT_TRUE(fs::exists(root + "/open/brew-ran"));
    // A bundle that can no longer be examined is reported as Failed with the OS error, never as
    // gone, and related files are kept.
    EXPECT_EQ(after_brew->status, UninstallStatus::Failed);
    EXPECT_EQ(after_brew->message, mine + ": Permission denied (os error 13)");
    EXPECT_EQ(after_brew->removed_with, std::nullopt);
    EXPECT_TRUE(after_brew->report.removed.empty());
    EXPECT_TRUE(fs::exists(related));
}

// Builds the fixture as root, hands some folders to ids 65534, and reruns this binary as an
// unprivileged user to run only UninstallJobAsUser.
TEST(UninstallJob, UnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    IsolatedEnv env;
    const auto& d = env.dir();
    // Mode 0755 lets the other user get through the fixture folder to reach its subfolders.
    fs::permissions(d.path(), fs::perms(0755));
    d.write("owned/Editor.app/Contents/Info.plist", info_plist("com.example.editor"));
    d.write("sealed/Editor.app/Contents/Info.plist", info_plist("com.example.editor"));
    // Root keeps "sealed" at mode 0700, so the child cannot enter it.
    fs::permissions(d / "sealed", fs::perms(0700));
    d.write("open/leftover", "x");
    d.write("mine/Editor.app/Contents/Info.plist", info_plist("com.example.editor"));
    d.mkdir("user/home/.local/share");
    // Hands over "user" and "mine" first, and then every entry inside each of them. "owned" and
    // "sealed" stay with root.
    for (const char* folder : {"user", "mine"}) {
        if (::chown((d / folder).c_str(), 65534, 65534) != 0)
            GTEST_SKIP() << "cannot hand the folders over";
    }
    for (const auto& each : fs::recursive_directory_iterator(d / "mine")) {
        if (::chown(each.path().c_str(), 65534, 65534) != 0)
            GTEST_SKIP() << "cannot hand the folders over";
    }
    for (const auto& each : fs::recursive_directory_iterator(d / "user")) {
        if (::chown(each.path().c_str(), 65534, 65534) != 0)
            GTEST_SKIP() << "cannot hand the home over";
    }
    // The user also needs "open" and its leftover, so the related file is one it could remove.
    if (::chown((d / "user").c_str(), 65534, 65534) != 0 ||
        ::chown((d / "open").c_str(), 65534, 65534) != 0 ||
        ::chown((d / "open/leftover").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "cannot hand the folders over";
    // The stand-in brew, which must never run for a bundle that cannot be examined.
    env.link_host_tool("chmod");
    env.write_tool("brew", "#!/bin/sh\nchmod 000 " + (d / "mine").string() + "\necho ran > " +
                               (d / "open/brew-ran").string() + "\n");
    // The child gets its own HOME, XDG_DATA_HOME and TMPDIR under "user", so everything it writes
    // lands in folders it owns.
    const auto run =
        testing::rerun_self(testing::as_nobody(), "UninstallJobAsUser.*",
                            {{"FIXTURE", d.str()},
                             {"HOME", (d / "user/home").string()},
                             {"XDG_DATA_HOME", (d / "user/home/.local/share").string()},
                             {"TMPDIR", (d / "user").string()}});
    // The child's own skip is passed up as a skip, not as a failure.
    if (run.skipped()) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(d / "owned/Editor.app/Contents/Info.plist"));
    // Restores access to "mine" so root can check that the bundle is still there.
    fs::permissions(d / "mine", fs::perms(0755));
    EXPECT_TRUE(fs::exists(d / "mine/Editor.app/Contents/Info.plist"));
}

}  // namespace
}  // namespace vantorel
