/*
 * Exercises the removal guard. Table tests build a SafetyContext from a home, a temporary folder
 * and a Trash that need not exist. Each path in a table gets one verdict per removal scope, and no
 * table test touches the disk. Fixture tests build a real tree with symbolic links and show that a
 * path's parent is resolved through links while the last component is judged as itself. The mount
 * and permission tests work in two halves. The parent half prepares folders and reruns this binary
 * under a wrapper, passing the tree through the FIXTURE variable. The child half skips itself
 * unless in_child_run reports it is that rerun.
 */
#include "fsutil/guard.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/protected.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::fsutil {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The order here fixes the column order of Verdicts::expected, because expect_table reads column s
// against kScopes[s].
constexpr RemovalScope kScopes[] = {RemovalScope::Automated, RemovalScope::UserChosen,
                                    RemovalScope::PhotosLibrary};

// One path and the verdict for each scope, in the order automated, user-chosen, Photos
// library: 'P' protected, '.' allowed.
struct Verdicts {
    std::string_view path;
    // Exactly three characters are read, one per scope; for example "P.." means protected for
    // automated removal only.
    std::string_view expected;
};

// For each row, checks every scope, expecting is_protected_path to be true exactly where the row
// has 'P'.
void expect_table(const SafetyContext& context, std::span<const Verdicts> rows) {
    for (const auto& row : rows) {
        for (std::size_t s = 0; s < 3; ++s) {
            const bool want = row.expected[s] == 'P';
            EXPECT_EQ(is_protected_path(context, row.path, kScopes[s]), want)
                << row.path << " with scope " << s;
        }
    }
}

// Each of these is refused as invalid under every scope with the same message. Paths with ".." are
// refused, and so are spellings that reduce to the root ("/", "/.", "//"). Relative and empty
// paths are refused, and so is a path holding a NUL byte.
TEST(CheckRemovable, RefusesPathsThatAreNotAbsoluteAndNormalised) {
    const SafetyContext context{"/Users/me", std::nullopt, std::nullopt};
    // The explicit length keeps the embedded NUL; constructing from the literal alone would stop
    // at it.
    const std::string with_nul("/Users/me/a\0b", 13);
    for (const std::string_view path :
         {std::string_view("/"), std::string_view("/Users/me/.."),
          std::string_view("relative/path"), std::string_view(""), std::string_view("/a/../b"),
          std::string_view("/."), std::string_view("//"), std::string_view(with_nul)}) {
        for (const RemovalScope scope : kScopes) {
            const auto result = check_removable(context, path, scope);
            ASSERT_FALSE(result) << path;
            EXPECT_EQ(result.error().kind, CommandErrorKind::Invalid);
            EXPECT_EQ(result.error().message,
                      std::string(path) + " is not an absolute, normalised path");
        }
    }
}

TEST(CheckRemovable, AcceptsNonNormalisedSpellingsOfAnAllowedPath) {
    // Single-dot components, doubled slashes and a trailing slash are tolerated, unlike "..". The
    // home here need not exist for the verdict.
    const SafetyContext context{"/nowhere/me", std::nullopt, std::nullopt};
    for (const std::string_view path : {"/nowhere/me/./x", "/nowhere//me/x/", "/nowhere/me/x/."})
        EXPECT_TRUE(check_removable(context, path, RemovalScope::Automated)) << path;
}

TEST(CheckRemovable, MessageShowsThePathAsGivenWithInvalidBytesReplaced) {
    const SafetyContext context{"/Users/me", std::nullopt, std::nullopt};
    // The message keeps the trailing slash as given, even though the path is judged as the
    // Documents folder.
    const auto result = check_removable(context, "/Users/me/Documents/", RemovalScope::UserChosen);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, CommandErrorKind::ProtectedPath);
    EXPECT_EQ(result.error().message, "/Users/me/Documents/ is protected and was left untouched");

    // The byte 0xFF is not valid UTF-8, and the message shows it as U+FFFD, encoded EF BF BD.
    const auto bad = check_removable(context, "rel\xff", RemovalScope::UserChosen);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "rel\xEF\xBF\xBD is not an absolute, normalised path");
}

// The tables as written for macOS, judged without touching the disk.
TEST(IsProtectedPath, MacTablesPerScope) {
    const SafetyContext context{"/Users/me", "/private/var/folders/ab/cd/T", std::nullopt};
    // Four kinds of rule appear. Some folders are protected only as themselves, while their
    // contents may go (/Applications, /Library/Caches, /Volumes, /private/tmp, another user's
    // home). Some protect their whole subtree (/usr, /System, /private/etc, .ssh), with /usr/local
    // carved back out. Names match by whole component and with exact case, as "/usrx" and
    // "documents" show. Cloud folders are protected only for automated removal. A Photos library
    // may be removed only under its own scope, and its insides never.
    constexpr Verdicts kRows[] = {
        {"/", "PPP"},
        {"/Applications", "PPP"},
        {"/Applications/", "PPP"},
        {"/Applications/Some.app", "..."},
        {"/Applications/Utilities", "PPP"},
        {"/Applications/Utilities/Some.app", "..."},
        {"/Library", "PPP"},
        {"/Library/Caches", "PPP"},
        {"/Library/Caches/com.example", "..."},
        {"/Library/Apple/usr/x", "PPP"},
        {"/Library/Keychains/System.keychain", "PPP"},
        {"/System/Library/Fonts/x.ttf", "PPP"},
        {"/Network", "PPP"},
        {"/Volumes", "PPP"},
        {"/Volumes/Backup/file", "..."},
        {"/cores", "PPP"},
        {"/opt/homebrew", "PPP"},
        {"/opt/homebrew/Cellar/x", "..."},
        {"/usr", "PPP"},
        {"/usr/bin/tool", "PPP"},
        {"/usrx", "..."},
        {"/usr/local", "PPP"},
        {"/usr/local/bin/tool", "..."},
        {"/private", "PPP"},
        {"/private/etc/hosts", "PPP"},
        {"/private/var/db/x", "PPP"},
        {"/private/var/vm/sleepimage", "PPP"},
        {"/private/var/folders/zz/other/T/x", "PPP"},
        {"/private/var/folders/ab/cd/T", "PPP"},
        {"/private/var/folders/ab/cd/T/item", "..."},
        {"/private/tmp", "PPP"},
        {"/private/tmp/x", "..."},
        {"/Users", "PPP"},
        {"/Users/Shared", "PPP"},
        {"/Users/other", "PPP"},
        {"/Users/other/anything", "..."},
        {"/Users/me", "PPP"},
        {"/Users/me/", "PPP"},
        {"/Users/me/Documents", "PPP"},
        {"/Users/me//./Documents", "PPP"},
        {"/Users/me/Documents/report.pdf", "..."},
        {"/Users/me/documents", "..."},
        {"/Users/me/Desktop", "PPP"},
        {"/Users/me/Downloads", "PPP"},
        {"/Users/me/Sites", "PPP"},
        {"/Users/me/.Trash", "PPP"},
        {"/Users/me/.Trash/old", "..."},
        {"/Users/me/.cache", "PPP"},
        {"/Users/me/.cache/pip", "..."},
        {"/Users/me/.config", "PPP"},
        {"/Users/me/.local", "PPP"},
        {"/Users/me/Library", "PPP"},
        {"/Users/me/Library/Caches", "PPP"},
        {"/Users/me/Library/Caches/com.example", "..."},
        {"/Users/me/Library/Application Support/App", "..."},
        {"/Users/me/.ssh", "PPP"},
        {"/Users/me/.ssh/id_ed25519", "PPP"},
        {"/Users/me/.gnupg/private-keys", "PPP"},
        {"/Users/me/Library/Mail/V10", "PPP"},
        {"/Users/me/Library/Safari/History.db", "PPP"},
        {"/Users/me/Library/Keychains/login.keychain-db", "PPP"},
        {"/Users/me/Library/Mobile Documents", "PPP"},
        {"/Users/me/Library/Mobile Documents/com~apple~CloudDocs/x", "P.."},
        {"/Users/me/Library/CloudStorage/Drive/x", "P.."},
        {"/Users/me/Pictures/Photos Library.photoslibrary", "PP."},
        {"/Users/me/Pictures/Photos Library.photoslibrary/database", "PPP"},
        {"/Users/me/Pictures/Photos Library.photoslibrary/a/b/c", "PPP"},
        {"/Users/me/Pictures/X.PHOTOSLIBRARY", "PP."},
        {"/Users/me/Pictures/.photoslibrary", "..."},
        {"/Users/me/Pictures/.photoslibrary/x", "..."},
        {"/Users/me/Pictures/Old.photoslibrary.zip", "..."},
    };
    expect_table(context, kRows);
}

#if defined(__linux__)
// This platform's own system locations, beside the tables above.
TEST(IsProtectedPath, LinuxRowsPerScope) {
    // The temporary folder sits under /tmp, so /tmp itself stays protected while its other entries
    // may go.
    const SafetyContext context{"/home/me", "/tmp/user-tmp", std::nullopt};
    // /etc, /boot, /srv, /proc, /sys, /run and /dev are protected with their subtrees. /var/cache,
    // /var/tmp, /mnt, /media and /opt are protected only as themselves. Under .local/share, the
    // folder itself, the Trash and keyrings are protected, while an app's own folder there may go.
    constexpr Verdicts kRows[] = {
        {"/etc", "PPP"},
        {"/etc/hosts", "PPP"},
        {"/etc/ssh/sshd_config", "PPP"},
        {"/boot/vmlinuz", "PPP"},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", "PPP"},
        {"/lib64/ld-linux-x86-64.so.2", "PPP"},
        {"/var", "PPP"},
        {"/var/lib/dpkg/status", "PPP"},
        {"/var/log/syslog", "PPP"},
        {"/var/cache", "PPP"},
        {"/var/cache/apt/archives/x.deb", "..."},
        {"/var/tmp", "PPP"},
        {"/var/tmp/build-1", "..."},
        {"/root", "PPP"},
        {"/root/.bashrc", "PPP"},
        {"/proc/1/environ", "PPP"},
        {"/sys/kernel", "PPP"},
        {"/run/user/1000/x", "PPP"},
        {"/srv", "PPP"},
        {"/srv/www/index.html", "PPP"},
        {"/dev/shm/x", "PPP"},
        {"/home", "PPP"},
        {"/home/other", "PPP"},
        {"/home/other/notes.txt", "..."},
        {"/home/me", "PPP"},
        {"/home/me/Documents", "PPP"},
        {"/home/me/.local/share", "PPP"},
        {"/home/me/.local/share/Trash", "PPP"},
        {"/home/me/.local/share/Trash/files/old", "..."},
        {"/home/me/.local/share/keyrings/login.keyring", "PPP"},
        {"/home/me/.local/share/some-app", "..."},
        {"/home/me/.cache/pip", "..."},
        {"/mnt", "PPP"},
        {"/mnt/disk/file", "..."},
        {"/media", "PPP"},
        {"/media/me", "PPP"},
        {"/media/me/USB/file", "..."},
        {"/opt", "PPP"},
        {"/opt/some-app", "..."},
        {"/snap", "PPP"},
        {"/lost+found", "PPP"},
        {"/tmp", "PPP"},
        {"/tmp/user-tmp", "PPP"},
        {"/tmp/user-tmp/x", "..."},
        {"/tmp/other", "..."},
        {"/usr/local", "PPP"},
        {"/usr/local/bin/tool", "..."},
    };
    expect_table(context, kRows);
}

// The administrator's home folder is protected whole, except when it is the current home: then
// it is judged as the home, like any other.
TEST(IsProtectedPath, RootsHomeIsTheHomeWhenItIsTheCurrentOne) {
    // Here the home is /root, so its contents get the ordinary home rules: caches such as .npm may
    // go, while .ssh and the Trash's info files stay protected.
    const SafetyContext root{"/root", "/tmp/user-tmp", "/root/.local/share/Trash"};
    constexpr Verdicts kAsRoot[] = {
        {"/root", "PPP"},
        {"/root/.npm/_cacache", "..."},
        {"/root/.cache", "PPP"},
        {"/root/.cache/pip", "..."},
        {"/root/.ssh/id_ed25519", "PPP"},
        {"/root/Documents", "PPP"},
        {"/root/Documents/report.pdf", "..."},
        {"/root/.local/share/Trash/info/a.trashinfo", "PPP"},
        {"/root/.local/share/Trash/files/a", "..."},
        {"/home/me/.npm", "..."},
        {"/etc/hosts", "PPP"},
    };
    expect_table(root, kAsRoot);
    // Anyone else's home, and a home somewhere inside /root, leave the rest of /root protected.
    const SafetyContext other{"/root/sub/me", std::nullopt, std::nullopt};
    constexpr Verdicts kInside[] = {
        {"/root", "PPP"},
        {"/root/sub", "PPP"},
        {"/root/.npm", "PPP"},
        {"/root/sub/me/.npm", "..."},
    };
    expect_table(other, kInside);
    const SafetyContext user{"/home/me", std::nullopt, std::nullopt};
    // "/rootx/y" shows that the /root rule matches whole components only.
    constexpr Verdicts kOther[] = {{"/root/.npm/_cacache", "PPP"}, {"/rootx/y", "..."}};
    expect_table(user, kOther);
    // A home that holds /root (the root folder as the home) makes none of it the home.
    const SafetyContext whole{"/", std::nullopt, std::nullopt};
    constexpr Verdicts kWhole[] = {
        {"/root", "PPP"},
        {"/root/.ssh", "PPP"},
        {"/root/.ssh/id_ed25519", "PPP"},
        {"/root/.npm/_cacache", "PPP"},
        {"/rootx/y", "..."},
    };
    expect_table(whole, kWhole);
}
#endif

// Places that depend on the user (the home folder, the temporary folder, the Trash in use)
// wherever they lie, with every folder that holds one of them; the Trash keeps its two
// folders and its info files, while what lies in files/ may go.
TEST(IsProtectedPath, UserPlacesTheFoldersHoldingThemAndTheTrash) {
    // All three user places lie outside the usual system folders, so their protection comes from
    // the context alone.
    const SafetyContext context{"/exports/users/me/home", "/scratch/me/tmp", "/data/xdg/Trash"};
    // Every ancestor of a user place is protected as itself, while its other children are not;
    // "/exports/users/mine" shows that the match is by whole component. In the Trash, the folder,
    // files/, info/, info's contents and the bookings folder are protected, and only entries below
    // files/ may go. Trash folders of other volumes are recognised by name: ".Trash", and
    // ".Trash-" followed by digits; ".Trash-x", a bare ".Trash-" and "old.Trash-1000" do not
    // count.
    constexpr Verdicts kRows[] = {
        {"/exports", "PPP"},
        {"/exports/users", "PPP"},
        {"/exports/users/me", "PPP"},
        {"/exports/users/me/", "PPP"},
        {"/exports/users/me/home", "PPP"},
        {"/exports/users/me/home/notes", "..."},
        {"/exports/users/me/other", "..."},
        {"/exports/users/mine", "..."},
        {"/exports/users/me/home/Library/Caches/app", "..."},
        {"/scratch", "PPP"},
        {"/scratch/me", "PPP"},
        {"/scratch/me/tmp", "PPP"},
        {"/scratch/me/tmp/x", "..."},
        {"/scratch/me/other", "..."},
        {"/data", "PPP"},
        {"/data/xdg", "PPP"},
        {"/data/xdg/Trash", "PPP"},
        {"/data/xdg/Trash/files", "PPP"},
        {"/data/xdg/Trash/files/", "PPP"},
        {"/data/xdg/Trash/info", "PPP"},
        {"/data/xdg/Trash/info/a.trashinfo", "PPP"},
        {"/data/xdg/Trash/.vantorel-bookings/.vantorel-bookings-1-1", "PPP"},
        {"/data/xdg/Trash/files/a", "..."},
        {"/data/xdg/Trash/files/a/b", "..."},
        {"/data/xdg/Trash/files/info", "..."},
        {"/data/xdg/Trash/directorysizes", "..."},
        {"/data/xdg/other", "..."},
        // The Trash folders of other volumes, known by their names.
        {"/mnt/usb/.Trash", "PPP"},
        {"/mnt/usb/.Trash/1000", "PPP"},
        {"/mnt/usb/.Trash/1000/files", "PPP"},
        {"/mnt/usb/.Trash/1000/info", "PPP"},
        {"/mnt/usb/.Trash/1000/info/a.trashinfo", "PPP"},
        {"/mnt/usb/.Trash/1000/files/a", "..."},
        {"/mnt/usb/.Trash-1000", "PPP"},
        {"/mnt/usb/.Trash-1000/files", "PPP"},
        {"/mnt/usb/.Trash-1000/info", "PPP"},
        {"/mnt/usb/.Trash-1000/info/a.trashinfo", "PPP"},
        {"/mnt/usb/.Trash-1000/.vantorel-bookings", "PPP"},
        {"/mnt/usb/.Trash-1000/files/a", "..."},
        {"/mnt/usb/.Trash-1000/files/a/info", "..."},
        {"/mnt/usb/.Trash-x", "..."},
        {"/mnt/usb/.Trash-", "..."},
        {"/mnt/usb/old.Trash-1000", "..."},
    };
    expect_table(context, kRows);
}

TEST(IsProtectedPath, WithoutTemporaryFolderAllOfItsSystemTreeStaysProtected) {
    // Without a known temporary folder, none of /private/var/folders is carved out, so even a
    // user-chosen removal there is refused.
    const SafetyContext context{"/Users/me", std::nullopt, std::nullopt};
    EXPECT_TRUE(
        is_protected_path(context, "/private/var/folders/ab/cd/T/x", RemovalScope::UserChosen));
}

TEST(IsProtectedPath, NoHomeProtectsOnlyTheStandInFolder) {
    // "/var/empty" is the home that SafetyContext::for_home("") produces, as checked at the end of
    // CurrentReadsHomeAndTemporaryFolder, and it receives the home rules.
    const SafetyContext context{"/var/empty", "/tmp", std::nullopt};
    EXPECT_TRUE(is_protected_path(context, "/var/empty", RemovalScope::UserChosen));
    EXPECT_TRUE(is_protected_path(context, "/var/empty/Documents", RemovalScope::UserChosen));
    EXPECT_FALSE(is_protected_path(context, "/Users/me/Documents/x", RemovalScope::UserChosen));
}

TEST(IsPhotosLibraryPath, ExtensionInAnyCase) {
    // The extension is compared in any case and a trailing slash is allowed. The last component
    // must have a name before ".photoslibrary". A path inside a library, or one ending in "..",
    // does not count.
    for (const std::string_view yes : {"Photos Library.photoslibrary", "/a/X.PHOTOSLIBRARY",
                                       "/a/b.PhotosLibrary/", "a.b.photoslibrary"})
        EXPECT_TRUE(is_photos_library_path(yes)) << yes;
    for (const std::string_view no :
         {".photoslibrary", "/a/.photoslibrary", "/a/b.photoslibrary/x", "/a/b.photolibrary",
          "/a/photoslibrary", "/", "", "/a/b.photoslibrary/.."})
        EXPECT_FALSE(is_photos_library_path(no)) << no;
}

// is_under_any is true when the path equals or lies below home joined with one of the names,
// compared by whole components. The home may carry a trailing slash. A folder that merely holds a
// two-component name ("Library") does not match.
TEST(IsUnderAny, ByWholeComponents) {
    constexpr std::string_view kNames[] = {"Library/Mobile Documents", ".ssh"};
    EXPECT_TRUE(is_under_any("/h/me/.ssh", "/h/me", kNames));
    EXPECT_TRUE(is_under_any("/h/me/.ssh/id", "/h/me/", kNames));
    EXPECT_TRUE(is_under_any("/h/me/Library/Mobile Documents/x", "/h/me", kNames));
    EXPECT_FALSE(is_under_any("/h/me/.sshx", "/h/me", kNames));
    EXPECT_FALSE(is_under_any("/h/me/Library", "/h/me", kNames));
}

// The counts pin each table's size, so adding or removing an entry must be matched here. unique
// passes only if building a set loses nothing, which means the table has no repeated entry.
TEST(GuardTables, CountsAndNoRepeats) {
    EXPECT_EQ(kProtectedPaths.size(), 25u);
    EXPECT_EQ(kProtectedSubtrees.size(), 10u);
    EXPECT_EQ(kProtectedParents.size(), 3u);
    EXPECT_EQ(kProtectedHomeNames.size(), 15u);
    EXPECT_EQ(kProtectedHomeSubtrees.size(), 12u);
    EXPECT_EQ(kCloudStorageNames.size(), 2u);
    const auto unique = [](auto table) {
        return std::set<std::string_view>(table.begin(), table.end()).size() == table.size();
    };
    EXPECT_TRUE(unique(kProtectedPaths));
    EXPECT_TRUE(unique(kProtectedSubtrees));
    EXPECT_TRUE(unique(kProtectedHomeNames));
    EXPECT_TRUE(unique(kProtectedHomeSubtrees));
    EXPECT_TRUE(unique(platform::kLinuxProtectedPaths));
    EXPECT_TRUE(unique(platform::kLinuxProtectedSubtrees));
    EXPECT_TRUE(unique(platform::kLinuxSystemHomes));
    EXPECT_TRUE(unique(platform::kLinuxProtectedParents));
}

// A fixture tree with a home folder, a temporary folder and links into protected places.
class CheckRemovableOnDisk : public ::testing::Test {
protected:
    // realhome is reached through the link homelink, and links into /usr, /etc and /proc sit
    // beside or inside it. The context is built from the link, so for_home must resolve it, and
    // temp is set only afterwards.
    void SetUp() override {
        dir.mkdir("realhome/Documents");
        dir.mkdir("realhome/Library/Caches/app");
        dir.mkdir("tmp/sub");
        dir.write("realhome/Documents/report.pdf", "x");
        fs::create_directory_symlink(dir / "realhome", dir / "homelink");
        fs::create_directory_symlink("/usr", dir / "realhome/to-usr");
        fs::create_directory_symlink("/etc", dir / "to-etc");
        fs::create_directory_symlink("/proc", dir / "realhome/to-proc");
        context = SafetyContext::for_home((dir / "homelink").string());
        context.temp = (dir / "tmp").string();
    }

    // Joins relative to the temporary tree and judges it, by default as a user-chosen removal.
    Result<void> check(const std::string& relative,
                       RemovalScope scope = RemovalScope::UserChosen) const {
        return check_removable(context, (dir / relative).string(), scope);
    }

    TempDir dir;
    SafetyContext context;
};

TEST_F(CheckRemovableOnDisk, HomeIsResolvedThroughLinks) {
    // for_home stores the resolved target of the link, not the link path, and for_home_2 yields
    // the same home.
    EXPECT_EQ(context.home, (dir / "realhome").string());
    EXPECT_EQ(SafetyContext::for_home_2((dir / "homelink").string()).home, context.home);
}

TEST_F(CheckRemovableOnDisk, LinksIntoProtectedPlacesAreFollowedInTheParent) {
    struct Row {
        const char* relative;
        bool allowed;
    };
    // The link's parent is resolved, so the home rules apply through homelink and /usr's rules
    // apply through to-usr. A link as the last component is judged as itself. A missing parent is
    // not refused here.
    constexpr Row kRows[] = {
        {"homelink/Documents", false},  // home rules reached through a linked home
        {"homelink/Documents/report.pdf", true},
        {"homelink/Library/Caches", false},
        {"homelink/Library/Caches/app", true},
        {"realhome/to-usr/bin/ls", false},  // a link in the home folder into /usr
        {"to-etc/hosts", false},            // /etc reached through a link
        {"realhome/to-usr", true},          // the link itself is judged, not its target
        {"realhome/to-proc", true},         // a link to another volume is no mount point
        {"tmp", false},                     // the temporary folder itself
        {"tmp/sub", true},
        {"missing/parent/item", true},  // left for the removal to report
    };
    for (const auto& row : kRows) {
        const auto result = check(row.relative);
        EXPECT_EQ(static_cast<bool>(result), row.allowed) << row.relative;
        if (!result) {
            EXPECT_EQ(result.error().kind, CommandErrorKind::ProtectedPath);
            // The message names the path as given, with the link still in it, not the resolved
            // one.
            EXPECT_EQ(result.error().message,
                      (dir / row.relative).string() + " is protected and was left untouched");
        }
    }
}

// Judging many paths at once looks at each folder once; the answers are those of judging the
// paths one by one, whether folders are shared, linked, missing or protected.
TEST_F(CheckRemovableOnDisk, ManyPathsAnswerAsOneByOne) {
    std::vector<std::string> texts;
    for (const char* relative :
         {"homelink/Documents", "homelink/Documents/report.pdf", "homelink/Library/Caches",
          "homelink/Library/Caches/app", "realhome/Library/Caches/other", "realhome/to-usr/bin/ls",
          "to-etc/hosts", "realhome/to-usr", "realhome/to-proc", "tmp", "tmp/sub", "tmp/./sub/",
          "missing/parent/item", "missing/parent/other"})
        texts.push_back((dir / relative).string());
    // Refused spellings are mixed in to show that each gets an answer in its own slot rather than
    // stopping the batch.
    for (const char* odd : {"", "relative/item", "/", "/tmp/../etc"}) texts.emplace_back(odd);
    const std::vector<std::string_view> paths(texts.begin(), texts.end());
    for (const RemovalScope scope : {RemovalScope::UserChosen, RemovalScope::Automated}) {
        // removable_each returns one char per input in input order, nonzero meaning removable;
        // each answer must agree with check_removable on the same path.
        const std::vector<char> answers = removable_each(context, paths, scope);
        ASSERT_EQ(answers.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(answers[i] != 0, static_cast<bool>(check_removable(context, paths[i], scope)))
                << paths[i];
        }
    }
    // An empty batch yields an empty answer.
    EXPECT_TRUE(removable_each(context, {}, RemovalScope::Automated).empty());
}

TEST_F(CheckRemovableOnDisk, JudgeAnswersWithTheFolderItExamined) {
    // The real Documents folder is examined with stat, so its device and inode can be compared
    // with the parent identity that judge_removal reports.
    struct stat documents {};
    ASSERT_EQ(::stat((dir / "realhome/Documents").c_str(), &documents), 0);
    // The doubled and trailing slashes are dropped and the linked parent is resolved, giving the
    // real parent path, the last name and the parent's FileId built from st_dev and st_ino.
    const auto judged = judge_removal(context, (dir / "homelink/Documents//report.pdf/").string(),
                                      RemovalScope::UserChosen);
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->parent, (dir / "realhome/Documents").string());
    EXPECT_EQ(judged->name, "report.pdf");
    EXPECT_EQ(judged->parent_id, (FileId{documents.st_dev, documents.st_ino}));

    // A missing parent still judges successfully; the parent is the path as joined, and parent_id
    // is empty.
    const auto missing =
        judge_removal(context, (dir / "missing/parent/item").string(), RemovalScope::UserChosen);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->parent, (dir / "missing/parent").string());
    EXPECT_EQ(missing->name, "item");
    EXPECT_FALSE(missing->parent_id);
}

TEST(SafetyContext, CurrentReadsHomeAndTemporaryFolder) {
    TempDir dir;
    dir.mkdir("home");
    dir.mkdir("tmp");
    fs::create_directory_symlink(dir / "tmp", dir / "tmplink");
    {
        // The trailing slash on HOME is dropped, and TMPDIR, given through a link, is stored
        // resolved.
        ScopedEnv home("HOME", (dir / "home").string() + "/");
        ScopedEnv tmp("TMPDIR", (dir / "tmplink").string());
        const auto context = SafetyContext::current();
        EXPECT_EQ(context.home, (dir / "home").string());
        EXPECT_EQ(context.temp, (dir / "tmp").string());
    }
    {
        // A relative or empty HOME counts as unset; a temporary folder that cannot be resolved
        // is absent.
        ScopedEnv home("HOME", "relative/home");
        ScopedEnv tmp("TMPDIR", (dir / "missing").string());
        const auto context = SafetyContext::current();
        // The test checks only that some absolute home replaces the relative one, not which path
        // it is.
        EXPECT_EQ(context.home.front(), '/');
        EXPECT_NE(context.home, "relative/home");
        EXPECT_FALSE(context.temp);
    }
    {
        // The Trash in use, resolved: XDG_DATA_HOME's when set, else the home folder's.
        dir.mkdir("data/Trash");
        fs::create_directory_symlink(dir / "data", dir / "datalink");
        ScopedEnv home("HOME", (dir / "home").string());
        // XDG_DATA_HOME is resolved through its link, and for_home reads it too, not only current.
        ScopedEnv data("XDG_DATA_HOME", (dir / "datalink").string());
        EXPECT_EQ(SafetyContext::current().trash, (dir / "data/Trash").string());
        EXPECT_EQ(SafetyContext::for_home((dir / "home").string()).trash,
                  (dir / "data/Trash").string());
        // Passing nullopt unsets the variable for this scope, so the Trash falls back to the
        // home's .local/share/Trash.
        ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(SafetyContext::current().trash, (dir / "home/.local/share/Trash").string());
    }
    // An empty home becomes "/var/empty", while a home that does not exist is kept as given rather
    // than resolved.
    EXPECT_EQ(SafetyContext::for_home("").home, "/var/empty");
    EXPECT_EQ(SafetyContext::for_home((dir / "gone").string()).home, (dir / "gone").string());
}

// Mount points, in a private mount namespace so the machine's mounts are untouched.
TEST(CheckRemovableInMountNamespace, MountRootsAreProtected) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    // FIXTURE is the tree that RefusesMountRoots created and passed to this rerun.
    const std::string root = std::getenv("FIXTURE");
    // If mounting is not permitted, the child skips, and the parent reports a skip rather than a
    // failure.
    if (::mount("none", (root + "/volume").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // A bind mount makes bound a mount point while source, which it shows, stays an ordinary
    // folder.
    ASSERT_EQ(
        ::mount((root + "/source").c_str(), (root + "/bound").c_str(), nullptr, MS_BIND, nullptr),
        0);
    ::mkdir((root + "/volume/inner").c_str(), 0755);
    const SafetyContext context{root + "/home", std::nullopt, std::nullopt};
    const auto volume = check_removable(context, root + "/volume", RemovalScope::UserChosen);
    ASSERT_FALSE(volume);
    EXPECT_EQ(volume.error().kind, CommandErrorKind::ProtectedPath);
    EXPECT_EQ(volume.error().message, root + "/volume is protected and was left untouched");
    // A trailing slash still names the mount root, and automated removal is refused too.
    EXPECT_FALSE(check_removable(context, root + "/volume/", RemovalScope::Automated));
    EXPECT_FALSE(check_removable(context, root + "/bound", RemovalScope::UserChosen));
    EXPECT_TRUE(check_removable(context, root + "/volume/inner", RemovalScope::UserChosen));
    EXPECT_TRUE(check_removable(context, root + "/source", RemovalScope::UserChosen));
    const std::vector<std::string> texts{root + "/volume", root + "/volume/", root + "/bound",
                                         root + "/volume/inner", root + "/source"};
    const std::vector<std::string_view> paths(texts.begin(), texts.end());
    // Batch answers in input order: the three mount roots are refused (0), inner and source are
    // allowed (1).
    EXPECT_EQ(removable_each(context, paths, RemovalScope::UserChosen),
              (std::vector<char>{0, 0, 0, 1, 1}));
}

TEST(CheckRemovable, RefusesMountRoots) {
    // An empty wrapper means the machine offers no private mount namespace.
    const auto wrapper = testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("volume");
    dir.mkdir("source");
    dir.mkdir("bound");
    // Reruns this binary through the wrapper, limited to the child tests, with FIXTURE pointing at
    // the prepared folders.
    const auto run =
        testing::rerun_self(wrapper, "CheckRemovableInMountNamespace.*", {{"FIXTURE", dir.str()}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// Refused access: the guard never fails because it may not look at a parent.
TEST(CheckRemovableAsUser, SealedParentIsJudgedUnresolved) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string root = std::getenv("FIXTURE");
    // The check is meaningful only if the parent really cannot be looked at, so the child stops
    // here otherwise.
    ASSERT_NE(::access((root + "/sealed/inner").c_str(), F_OK), 0) << "not refused";
    const SafetyContext context{root + "/home", std::nullopt, std::nullopt};
    // An unreadable parent is judged unresolved instead of failing the check.
    EXPECT_TRUE(check_removable(context, root + "/sealed/inner/item", RemovalScope::UserChosen));
    // The Photos-library rule needs only the path text, so it still refuses here.
    EXPECT_FALSE(check_removable(context, root + "/sealed/inner/x.photoslibrary/y",
                                 RemovalScope::UserChosen));
}

TEST(CheckRemovable, SealedParentAsUnprivilegedUser) {
    TempDir dir;
    dir.mkdir("sealed/inner");
    // dir stays traversable for an unprivileged user, while sealed has no permissions, so its
    // insides cannot be reached.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::permissions(dir / "sealed", fs::perms::none);
    // Root reads through any mode, so the check runs again as an unprivileged user.
    const auto prefix = ::geteuid() == 0 ? testing::as_nobody() : std::vector<std::string>{};
    const auto run =
        testing::rerun_self(prefix, "CheckRemovableAsUser.*", {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.status, 0) << run.output;
    // A skipped child would hide the check, so a skip counts as a failure here.
    EXPECT_FALSE(run.skipped()) << run.output;
}

}  // namespace
}  // namespace vantorel::fsutil
