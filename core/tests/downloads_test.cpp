// The Downloads scan: kinds by extension, dates added (a stand-in metadata tool, the birth
// time, a date in the future), the system installers, the Downloads folder that
// user-dirs.dirs names, and the final progress.

#include "downloads/downloads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fsutil/dates.h"
#include "fsutil/guard.h"
#include "platform/file_kinds.h"
#include "platform/file_times.h"
#include "platform/user_dirs.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using downloads::DownloadKind;
using testing::IsolatedEnv;

// Each case checks download_kind on a name and whether it is a directory. The kind follows the
// last extension, matched regardless of case, so "archive.tar.gz" is an archive and
// "backup.zip.part" is other. A directory named "photos.zip" is still a folder, while "Foo.app" is
// an installer as a directory or a file. A name that is only a leading dot plus text, one with a
// trailing dot, or one with no dot gives other. In a path only the last component counts, so
// "/d/x.pdf/README" is other.
TEST(DownloadKind, ByLastExtension) {
    struct Case {
        std::string_view name;
        bool directory;
        DownloadKind kind;
    };
    for (const Case& c : std::vector<Case>{
             {"Foo.app", true, DownloadKind::Installer},
             {"Foo.app", false, DownloadKind::Installer},
             {"photos.zip", true, DownloadKind::Folder},
             {"Stuff", true, DownloadKind::Folder},
             {"IMG_0001.HEIC", false, DownloadKind::Image},
             {"notes.MD", false, DownloadKind::Document},
             {"disc.ISO", false, DownloadKind::Installer},
             {"archive.tar.gz", false, DownloadKind::Archive},
             {"x.7Z", false, DownloadKind::Archive},
             {"backup.zip.part", false, DownloadKind::Other},
             {"clip.webm", false, DownloadKind::Video},
             {"song.opus", false, DownloadKind::Audio},
             {".bashrc", false, DownloadKind::Other},
             {"name.", false, DownloadKind::Other},
             {"README", false, DownloadKind::Other},
             {"/d/x.y/report.pdf", false, DownloadKind::Document},
             {"/d/x.pdf/README", false, DownloadKind::Other},
             {"..", true, DownloadKind::Folder},
         })
        EXPECT_EQ(downloads::download_kind(c.name, c.directory), c.kind) << c.name;
}

// An installer is what installs software on the system the build is for: Linux packages,
// AppImages, Flatpak and Snap bundles on Linux; disk images and packages on macOS.
TEST(DownloadKind, InstallersAreWhatInstallsSoftwareHere) {
    // Each name's expected kind under the Linux table and under the macOS table, whichever the
    // build uses.
    struct Case {
        std::string_view name;
        DownloadKind on_linux;
        DownloadKind on_macos;
    };
    constexpr auto kInstaller = DownloadKind::Installer;
    constexpr auto kOther = DownloadKind::Other;
    // Both tables, whichever system the build is for; then this build's follows its own.
    const auto kind_by = [](std::string_view table, std::string_view name) {
        // With no dot, rfind gives npos and npos + 1 wraps to zero, so the whole name is taken as
        // the extension.
        std::string extension(name.substr(name.rfind('.') + 1));
        std::ranges::transform(extension, extension.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The table is read as words separated by single spaces. Padding the table and the
        // extension with a space makes only a whole word match, never part of a longer entry.
        const std::string padded = " " + std::string(table) + " ";
        return padded.find(" " + extension + " ") != std::string::npos ? DownloadKind::Installer
                                                                       : DownloadKind::Other;
    };
    // The build must use exactly one of the two tables; the assertion stops the test if its table
    // is neither.
    const bool linux_table =
        platform::installer_extensions() == platform::kLinuxInstallerExtensions;
    ASSERT_TRUE(linux_table ||
                platform::installer_extensions() == platform::kMacosInstallerExtensions);
    // "iso" sits in both tables, while "tool.deb.part" is other on both because only the last
    // extension counts.
    for (const Case& c : std::vector<Case>{
             {"tool_1.0_amd64.DEB", kInstaller, kOther},
             {"tool-1.0.x86_64.rpm", kInstaller, kOther},
             {"Editor-2.1-x86_64.AppImage", kInstaller, kOther},
             {"org.example.App.flatpakref", kInstaller, kOther},
             {"org.example.App.flatpak", kInstaller, kOther},
             {"tool_42.snap", kInstaller, kOther},
             {"debian-12.iso", kInstaller, kInstaller},
             {"setup.DMG", kOther, kInstaller},
             {"Tool.pkg", kOther, kInstaller},
             {"Xcode_16.xip", kOther, kInstaller},
             {"tool.deb.part", kOther, kOther},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kind_by(platform::kLinuxInstallerExtensions, c.name), c.on_linux);
        EXPECT_EQ(kind_by(platform::kMacosInstallerExtensions, c.name), c.on_macos);
        // The real classifier must agree with whichever table this build was found to use.
        EXPECT_EQ(downloads::download_kind(c.name, false), linux_table ? c.on_linux : c.on_macos);
    }
}

// Answers like `mdls -raw -name kMDItemDateAdded`: one value per path, each ended by a NUL.
constexpr std::string_view kMdls = R"(#!/bin/sh
shift 3
for p in "$@"; do
  case "${p##*/}" in
    old*) printf '%s\0' '2020-01-01 00:00:00 +0000' ;;
    future*) printf '%s\0' '2099-01-01 00:00:00 +0000' ;;
    *) printf '%s\0' '(null)' ;;
  esac
done
)";

// Runs the whole scan against an isolated home and keeps the scan's final progress update for the
// tests that check it.
class DownloadsScan : public ::testing::Test {
protected:
    // Builds the places from the isolated home and scans them at `now`, given in Unix seconds,
    // recording every progress update. On failure the expectation fails and an empty result comes
    // back, so later checks fail rather than crash.
    downloads::DownloadsScanResult scan(std::int64_t now) {
        auto sink = std::make_shared<testing::RecordingSink>();
        auto result = downloads::scan_downloads(downloads::downloads_places(env.home()), now,
                                                ProgressHandle(new_cancel_flag(), sink));
        EXPECT_TRUE(result);
        // Reads the last recorded update, so each scan is expected to report at least once.
        last = sink->updates.back();
        return result ? std::move(*result) : downloads::DownloadsScanResult{};
    }

    IsolatedEnv env;
    // The final progress update of the latest scan call.
    ProgressUpdate last;
};

// Keys the items by name. std::map orders them by byte value, which fixes the listing order
// whatever order the scan used.
std::map<std::string, downloads::DownloadItem> by_name(
    const std::vector<downloads::DownloadItem>& items) {
    std::map<std::string, downloads::DownloadItem> named;
    for (const auto& item : items) named[item.name] = item;
    return named;
}

TEST_F(DownloadsScan, EntriesKindsDatesAndInstallers) {
    // The script answers each path by its file name: names starting "old" get a 2020 date, names
    // starting "future" a 2099 date, and the rest no date.
    env.write_system_tool(platform::SystemTool::Mdls, kMdls);
    const auto& d = env.dir();
    d.write("home/Downloads/old-setup.iso", std::string(9000, 'd'));
    d.write("home/Downloads/future.zip", std::string(5000, 'z'));
    d.write("home/Downloads/fresh.pdf", "p");
    // ".partial" is listed while ".DS_Store" and ".localized" are left out, as the expected names
    // below show.
    d.write("home/Downloads/.partial", "h");
    d.write("home/Downloads/.DS_Store", "x");
    d.write("home/Downloads/.localized", "");
    // A bundle folder with a ".app" name, to check that such a directory counts as an installer.
    d.write("home/Downloads/Tool.app/Contents/MacOS/Tool", "t");
    d.mkdir("home/Downloads/photos.zip");
    // A symlink to a directory, named like a video. Its kind comes from its name, and it is not
    // reported as a directory, so the link is not followed.
    fs::create_directory_symlink(env.home() + "/Downloads/photos.zip",
                                 env.home() + "/Downloads/link.mov");
    // Of these three, only "Install macOS Sonoma.app" is listed as a system installer. The Xcode
    // installer and the name starting with a lowercase "install" are not.
    d.write("system/Applications/Install macOS Sonoma.app/Contents/Info.plist", "i");
    d.write("system/Applications/Install Xcode.app/Contents/Info.plist", "i");
    d.write("system/Applications/install macOS lower.app/Contents/Info.plist", "i");

    const std::int64_t now = *fsutil::rfc3339_to_unix("2026-01-01T00:00:00Z");
    const auto result = scan(now);
    EXPECT_EQ(result.folder, env.home() + "/Downloads");
    auto items = by_name(result.items);
    std::vector<std::string> names;
    for (const auto& [name, _] : items) names.push_back(name);
    // The names are in byte order, where "." and capitals come before lowercase letters.
    EXPECT_EQ(names, (std::vector<std::string>{".partial", "Tool.app", "fresh.pdf", "future.zip",
                                               "link.mov", "old-setup.iso", "photos.zip"}));

    const auto& old = items["old-setup.iso"];
    EXPECT_EQ(old.kind, DownloadKind::Installer);
    EXPECT_EQ(old.added_at, "2020-01-01T00:00:00+00:00");
    // From 2020-01-01 to 2026-01-01 there are 366 + 365 + 365 + 365 + 366 + 365 = 2192 whole days.
    EXPECT_EQ(old.age_days, 2192u);
    // The size is the space the file takes on disk, not its 9000-byte length.
    EXPECT_EQ(old.bytes, testing::allocated_bytes(env.home() + "/Downloads/old-setup.iso"));
    EXPECT_TRUE(old.modified_at.has_value());
    // Added in the future: no negative age.
    EXPECT_EQ(items["future.zip"].added_at, "2099-01-01T00:00:00+00:00");
    EXPECT_EQ(items["future.zip"].age_days, 0u);
    // No date added: the birth time where the file system keeps one, else none.
    const std::string fresh = env.home() + "/Downloads/fresh.pdf";
    const auto born = platform::birth_time(fresh);
    // With no date from the tool, added_at is the birth time in RFC 3339 form where the file
    // system records one, and empty otherwise.
    EXPECT_EQ(items["fresh.pdf"].added_at,
              born ? fsutil::unix_to_rfc3339(*born) : std::optional<std::string>());
    EXPECT_EQ(items["Tool.app"].kind, DownloadKind::Installer);
    EXPECT_TRUE(items["Tool.app"].is_directory);
    EXPECT_EQ(items["photos.zip"].kind, DownloadKind::Folder);
    EXPECT_EQ(items["link.mov"].kind, DownloadKind::Video);
    EXPECT_FALSE(items["link.mov"].is_directory);

    ASSERT_EQ(result.system_installers.size(), 1u);
    EXPECT_EQ(result.system_installers[0].name, "Install macOS Sonoma.app");
    EXPECT_EQ(result.system_installers[0].kind, DownloadKind::Installer);
    EXPECT_EQ(result.system_installers[0].path,
              env.system_root() + "/Applications/Install macOS Sonoma.app");

    std::uint64_t total = 0;
    for (const auto& item : result.items) total += item.bytes;
    // Items come sorted by size, largest first.
    for (std::size_t i = 1; i < result.items.size(); ++i)
        EXPECT_GE(result.items[i - 1].bytes, result.items[i].bytes);
    EXPECT_GT(result.system_installers[0].bytes, 0u);
    // The total is the Downloads items plus the system installers.
    EXPECT_EQ(result.total_bytes, total + result.system_installers[0].bytes);
    // The last update counts the Downloads items only; its bytes hold the installers too.
    EXPECT_EQ(last.phase, "done");
    EXPECT_EQ(last.done, result.items.size());
    EXPECT_EQ(last.total, result.items.size());
    EXPECT_EQ(last.bytes, result.total_bytes);
}

// A folder named with "." and ".." lists its entries under its normalised path, which the
// guard takes for removal.
TEST_F(DownloadsScan, FolderNamedWithDotsListsRemovablePaths) {
    // The configured path goes through "x", which does not exist, and ends in "."; normalised as
    // text, it resolves to the home's Fetched folder.
    env.dir().write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/x/../Fetched/.\"\n");
    env.dir().write("home/Fetched/a.txt", "a");
    const auto result = scan(0);
    EXPECT_EQ(result.folder, env.home() + "/Fetched");
    ASSERT_EQ(result.items.size(), 1u);
    EXPECT_EQ(result.items[0].path, env.home() + "/Fetched/a.txt");
    // The listed item's path must be accepted by the removal guard for a user-chosen removal; on
    // refusal, the guard's message is shown.
    const auto verdict = fsutil::check_removable(fsutil::SafetyContext::for_home(env.home()),
                                                 result.items[0].path, RemovalScope::UserChosen);
    EXPECT_TRUE(verdict) << verdict.error().message;
}

TEST_F(DownloadsScan, WithoutAgeDateTheModificationTimeCounts) {
    // No metadata tool here; an entry whose birth time is unknown ages from its change time.
    const std::string path = env.dir().write("home/Downloads/a.txt", "a").string();
    const auto born = platform::birth_time(path);
    const std::int64_t changed = *fsutil::rfc3339_to_unix("2025-12-01T00:00:00Z");
    // Access and modification times are both set to one instant. The file is regular, so
    // AT_SYMLINK_NOFOLLOW has no effect here.
    const timespec times[2] = {{changed, 0}, {changed, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    // Ten days and five seconds after the change, so an age counted in whole days from it is 10.
    const std::int64_t now = changed + 10 * 86'400 + 5;
    const auto result = scan(now);
    ASSERT_EQ(result.items.size(), 1u);
    const auto& item = result.items[0];
    EXPECT_EQ(item.modified_at, "2025-12-01T00:00:00+00:00");
    if (born) {
        EXPECT_EQ(item.added_at, fsutil::unix_to_rfc3339(*born));
        EXPECT_EQ(item.age_days, 0u);  // born after `now`
    } else {
        // With no birth time, added_at stays empty and the age comes from the modification time.
        EXPECT_EQ(item.added_at, std::nullopt);
        EXPECT_EQ(item.age_days, 10u);
    }
}

TEST_F(DownloadsScan, AbsentFoldersAndCancellation) {
    // The isolated home has no Downloads folder and no installers are set up, so the scan succeeds
    // with nothing in it.
    const auto result = scan(0);
    EXPECT_TRUE(result.items.empty());
    EXPECT_TRUE(result.system_installers.empty());
    EXPECT_EQ(result.total_bytes, 0u);

    // The flag is raised before the call, so collection ends with the Cancelled kind and the fixed
    // message "Cancelled".
    const CancelFlag flag = new_cancel_flag();
    flag->store(true);
    auto cancelled = downloads::collect_download_items(
        {env.home()}, 0, ProgressHandle(flag, std::make_shared<SilentSink>()));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, CommandErrorKind::Cancelled);
    EXPECT_EQ(cancelled.error().message, "Cancelled");
}

// A Downloads folder the user may not read is not an empty one: the scan says it could not
// list it (a refusal, told in the platform's words), and a missing folder is still just empty.
TEST(DownloadsScanUnread, ClosedFolderIsToldApart) {
    IsolatedEnv env;
    testing::TempDir dir;
    dir.write("home/Downloads/setup.dmg", std::string(5000, 'x'));
    dir.write("home/Applications/.keep", "");
    const std::string home = dir.str() + "/home";
    // The temporary folder and the home are opened to 0755 so another user can reach Downloads.
    // Downloads itself, at 0700, stays closed to every user but its owner.
    fs::permissions(dir.path(), fs::perms(0755));
    // As root, every file is given to root. The child, run as another user through as_nobody, is
    // then refused like any other user.
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
    }
    fs::permissions(home, fs::perms(0755));
    fs::permissions(home + "/Downloads", fs::perms(0700));
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    // Reruns this test binary limited to the DownloadsScanAsUser tests, with FIXTURE set to the
    // home. The child must exit 0 and must not have skipped them.
    const auto run = testing::rerun_self(prefix, "DownloadsScanAsUser.*", {{"FIXTURE", home}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;

    // Listed through, or missing: nothing to tell.
    fs::permissions(home + "/Downloads", fs::perms(0755));
    // With Downloads reopened, both a readable folder and a missing one leave folder_unread unset.
    for (const std::string& downloads : {home + "/Downloads", home + "/Nowhere"}) {
        auto result = downloads::scan_downloads({downloads, home + "/Applications"}, 0,
                                                ProgressHandle::silent());
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->folder_unread, std::nullopt) << downloads;
    }
}

TEST(DownloadsScanAsUser, ClosedFolderIsUnread) {
    // Outside the child run this test skips, so it only takes effect through the rerun in
    // ClosedFolderIsToldApart.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string home = std::getenv("FIXTURE");
    auto result = downloads::scan_downloads({home + "/Downloads", home + "/Applications"}, 0,
                                            ProgressHandle::silent());
    ASSERT_TRUE(result) << result.error().message;
    // folder_unread holds a value and no item is listed, unlike the unset value that a missing
    // folder gives.
    EXPECT_EQ(result->folder_unread, std::optional<std::string>(""));
    EXPECT_TRUE(result->items.empty());
}

// Each case rewrites user-dirs.dirs with a comment line and one entry, or removes it, then checks
// the folder downloads_folder picks.
TEST(DownloadsFolder, UserDirsForms) {
    IsolatedEnv env;
    const std::string home = env.home();
    struct Case {
        std::optional<std::string_view> line;
        std::string expected;
    };
    // Only an absolute path or one under "$HOME/" is taken, normalised and without a trailing
    // slash. Every other entry gives the home's Downloads: a path that normalises to the home
    // itself, a relative path, "${HOME}", a command substitution, or a different key.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, home + "/Downloads"},
             {R"(XDG_DOWNLOAD_DIR="$HOME/Fetched")", home + "/Fetched"},
             {R"(XDG_DOWNLOAD_DIR="/srv/downloads/")", "/srv/downloads"},
             {R"(XDG_DOWNLOAD_DIR="$HOME")", home + "/Downloads"},
             {R"(XDG_DOWNLOAD_DIR="$HOME/")", home + "/Downloads"},
             {R"(XDG_DOWNLOAD_DIR="Fetched")", home + "/Downloads"},
             {R"(XDG_DOWNLOAD_DIR="${HOME}/x")", home + "/Downloads"},
             {R"x(XDG_DOWNLOAD_DIR="$(touch /tmp/pwned)")x", home + "/Downloads"},
             {R"(XDG_DESKTOP_DIR="$HOME/Desk")", home + "/Downloads"},
             {R"(XDG_DOWNLOAD_DIR="$HOME/x/../Fetched")", home + "/Fetched"},
             {R"(XDG_DOWNLOAD_DIR="/srv/./in/../downloads//")", "/srv/downloads"},
             {R"(XDG_DOWNLOAD_DIR="$HOME/x/..")", home + "/Downloads"},
         }) {
        // Removing the file first keeps one case's file from carrying into the next, including the
        // case that expects no file at all.
        fs::remove(home + "/.config/user-dirs.dirs");
        if (c.line)
            env.dir().write("home/.config/user-dirs.dirs",
                            "# made\n" + std::string(*c.line) + "\n");
        EXPECT_EQ(platform::downloads_folder(home), c.expected) << c.line.value_or("(no file)");
    }
}

}  // namespace
}  // namespace vantorel
