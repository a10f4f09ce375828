// The archive area: request checks and names, the entry list, the ZIP writer and the read-back,
// each archive written here checked by unzip, 7z and Python's zipfile as well.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/create.h"
#include "archive/entries.h"
#include "archive/names.h"
#include "archive/tree_names.h"
#include "archive/verify.h"
#include "archive/zip_writer.h"
#include "base/fd.h"
#include "fsutil/delete.h"
#include "platform/largest_file.h"
#include "platform/writing_mark.h"
#include "scanner/scan.h"
#include "support/deep_chain.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace vantorel::archive {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedEnv;
using testing::RecordingSink;
using testing::TempDir;

// ---------------------------------------------------------------------------------------
// Outside readers.

struct ShellRun {
    int status = -1;
    std::string output;
};

ShellRun run_shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    run.status = ::pclose(pipe);
    return run;
}

std::string sh_quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Tests every member with Python's zipfile (what `python3 -m zipfile -t` does), reads each one
// back and compares it with the file system under `base`: folders and their modes, file
// contents and modes, link targets. Names are bytes. Prints the problems, "members N", then one
// line per member: name, method, flag bits, date_time. One run per archive: starting Python is
// the dearest part of these checks on a busy machine.
constexpr std::string_view kZipCheck = R"PY(
import os, stat, sys, zipfile
archive, base = sys.argv[1], os.fsencode(sys.argv[2])
problems = []
with zipfile.ZipFile(archive) as zf:
    bad = zf.testzip()
    if bad is not None:
        problems.append('corrupt member %r' % bad)
    members = zf.infolist()
    for info in members:
        raw = info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        path = base + b'/' + raw.rstrip(b'/')
        mode = info.external_attr >> 16
        try:
            st = os.lstat(path)
        except OSError as error:
            problems.append('%r: %s' % (raw, error)); continue
        if stat.S_IFMT(mode) != stat.S_IFMT(st.st_mode):
            problems.append('%r: type %o, on disk %o' % (raw, mode, st.st_mode)); continue
        if stat.S_ISLNK(mode):
            if zf.read(info) != os.readlink(path):
                problems.append('%r: link target differs' % raw)
            continue
        if stat.S_IMODE(mode) != stat.S_IMODE(st.st_mode):
            problems.append('%r: mode %o, on disk %o' % (raw, mode, st.st_mode))
        if stat.S_ISREG(mode):
            with zf.open(info) as inside, open(path, 'rb') as outside:
                while True:
                    a = inside.read(1 << 20); b = outside.read(1 << 20)
                    if a != b:
                        problems.append('%r: contents differ' % raw); break
                    if not a: break
for problem in problems: print(problem)
print('members %d' % len(members))
for i in members: print(i.filename, i.compress_type, i.flag_bits & 6, *i.date_time)
)PY";

// The archive passes unzip's and 7z's tests and zipfile's, and reads back byte-exact against
// the folders under `base`. Gives zipfile's line per member (name, method, flag bits,
// date_time).
std::string expect_sound_archive(const fs::path& archive, const fs::path& base,
                                 std::size_t members) {
    const TempDir scratch;
    std::ofstream(scratch / "check.py") << kZipCheck;
    const ShellRun unzip = run_shell("unzip -tqq " + sh_quoted(archive));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const ShellRun seven = run_shell("7z t -bd " + sh_quoted(archive));
    EXPECT_EQ(seven.status, 0) << seven.output;
    EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos) << seven.output;
    const ShellRun check = run_shell("python3 " + sh_quoted(scratch / "check.py") + " " +
                                     sh_quoted(archive) + " " + sh_quoted(base));
    const std::string head = fmt::format("members {}\n", members);
    EXPECT_TRUE(check.output.starts_with(head)) << check.output;
    return check.output.starts_with(head) ? check.output.substr(head.size()) : std::string();
}

// The archive `request` asks for, made without progress reports.
Result<ArchiveResult> archived(const ArchiveRequest& request) {
    return create_archive(request, fsutil::SafetyContext::current(), ProgressHandle::silent());
}

ProgressHandle handle_with(const std::shared_ptr<RecordingSink>& sink) {
    return ProgressHandle(new_cancel_flag(), sink);
}

// The phases in the order they came, a phase repeated by its progress updates counted once.
std::vector<std::string> phase_order(RecordingSink& sink) {
    std::vector<std::string> order;
    for (std::string& phase : sink.phases())
        if (order.empty() || order.back() != phase) order.push_back(std::move(phase));
    return order;
}

std::vector<std::string> names_of(const EntryList& list) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.entries.size(); ++i) names.push_back(entry_name(list, i));
    return names;
}

// ---------------------------------------------------------------------------------------
// Checks and names.

TEST(ArchiveNames, FileNames) {
    struct Case {
        std::string_view given;
        std::string_view expected;  // empty: refused
    };
    const Case cases[] = {
        {"  Backup  ", "Backup.zip"},
        {"Backup.zip ", "Backup.zip"},
        {"notes.ZiP", "notes.ZiP"},
        {"\u00a0Caf\u00e9\u3000", "Caf\u00e9.zip"},
        {"a/b", ""},
        {"a:b", ""},
        {".zip", ""},
        {".hidden", ""},
        {"   ", ""},
        {"", ""},
        {std::string_view("a\0b", 3), ""},
    };
    for (const auto& c : cases) {
        const auto name = check_archive_file_name(c.given);
        if (c.expected.empty()) {
            ASSERT_FALSE(name) << c.given;
            EXPECT_EQ(name.error(),
                      CommandError::invalid("Use a file name without slashes or colons that does "
                                            "not start with a dot"));
        } else {
            EXPECT_EQ(name.value_or("refused"), c.expected) << c.given;
        }
    }
}

TEST(ArchiveNames, SuggestionsAndSuffixes) {
    TempDir dir;
    dir.write("X 2026-12-12.zip", "");
    dir.write("X 2026-12-12 2.zip", "");
    fs::create_symlink(dir / "nowhere", dir / "Y 2026-12-12.zip");
    EXPECT_EQ(suggested_archive_name("X", "2026-12-12", dir.str()), "X 2026-12-12 3.zip");
    EXPECT_EQ(suggested_archive_name("X", "2026-12-12", std::nullopt), "X 2026-12-12.zip");
    // A dangling link takes the name too.
    EXPECT_EQ(suggested_archive_name("Y", "2026-12-12", dir.str()), "Y 2026-12-12 2.zip");
    // A folder holding a NUL byte is no folder to look in (cut at the NUL, it would name one
    // where every name stands).
    EXPECT_EQ(suggested_archive_name("X", "2026-12-12", dir.str() + std::string("\0/x", 3)),
              "X 2026-12-12.zip");

    const std::pair<std::string_view, std::string_view> stripped[] = {
        {"Backup.zip", "Backup"},
        {"Backup.ZIP", "Backup"},
        {"Backup.Zip", "Backup.Zip"},
        {"a.zip.zip", "a"},
    };
    for (const auto& [name, expected] : stripped) EXPECT_EQ(strip_zip_suffixes(name), expected);

    const std::string stamp = local_date_stamp();
    ASSERT_EQ(stamp.size(), 10u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[7], '-');
}

TEST(ArchiveNames, FolderChecks) {
    TempDir dir;
    dir.write("file.txt", "x");
    dir.mkdir("folder");
    struct Case {
        std::string path;
        CommandErrorKind kind;
        std::string message;
    };
    const std::string file = (dir / "file.txt").string();
    const std::string with_nul = dir.str() + std::string("/folder\0x", 9);
    const Case cases[] = {
        {"Documents", CommandErrorKind::Invalid, "Documents is not a full path to a folder"},
        {"", CommandErrorKind::Invalid, " is not a full path to a folder"},
        {file, CommandErrorKind::NotFound, file + " is not a folder Vantorel can read"},
        {dir.str() + "/missing", CommandErrorKind::NotFound,
         dir.str() + "/missing is not a folder Vantorel can read"},
        // Never cut at the NUL (which would name the folder).
        {with_nul, CommandErrorKind::NotFound,
         dir.str() + "/folder\\u0000x is not a folder Vantorel can read"},
    };
    for (const auto& c : cases) {
        const auto checked = check_folder_path(c.path);
        ASSERT_FALSE(checked) << c.path;
        EXPECT_EQ(checked.error().kind, c.kind) << c.path;
        if (c.path != with_nul) {
            EXPECT_EQ(checked.error().message, c.message);
        }
    }
    EXPECT_EQ(check_folder_path(dir.str() + "/folder").value_or(""), dir.str() + "/folder");
}

TEST(ArchiveNames, StoredExtensionsAndDosTimes) {
    EXPECT_EQ(kStoredExtensions.size(), 37u);
    const std::pair<std::string_view, bool> extensions[] = {
        {"a.JPG", true}, {"a.tar.gz", true},   {"a.txt", false},  {".png", false},
        {"png", false},  {"a.png.txt", false}, {"a.\xff", false}, {"a.Numbers", true},
    };
    for (const auto& [name, stored] : extensions)
        EXPECT_EQ(is_stored_extension(name), stored) << name;

    const testing::ScopedEnv tz("TZ", "EST5");
    ::tzset();
    const std::uint32_t epoch = 0x21u << 16;
    struct Case {
        std::int64_t seconds;
        std::uint32_t expected;
    };
    const Case times[] = {
        {157'766'400, epoch},         // 1975-01-01 UTC
        {-1'000'000'000'000, epoch},  // out of any calendar the zone rules know
        {315'550'800 + 3600 * 5, 0x210000u | (5u << 11)},  // 1980-01-01 05:00 local
        // 2020-06-01 12:00:01 UTC is 07:00:00 local, two-second steps rounding down.
        {1'591'012'801, ((40u << 9 | 6u << 5 | 1u) << 16) | (7u << 11)},
        {4'354'905'600, epoch},  // 2108-01-02 UTC: 2108-01-01 in the zone
    };
    for (const auto& c : times) EXPECT_EQ(dos_date_time(c.seconds), c.expected) << c.seconds;
}

// ---------------------------------------------------------------------------------------
// Entry lists.

TEST(ArchiveEntries, OrderKindsAndLinks) {
    TempDir dir;
    dir.write("T/a/x", "xx");
    dir.write("T/b", "bbb");
    dir.write("T/c/y", "y");
    fs::create_directory_symlink(dir / "T/a", dir / "T/d");
    const auto list =
        list_entries((dir / "T").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(names_of(*list),
              (std::vector<std::string>{"T/", "T/a/", "T/b", "T/c/", "T/d", "T/a/x", "T/c/y"}));
    EXPECT_EQ(list->source_bytes, 6u);
    EXPECT_EQ(list->entries[4].kind, EntryKind::Symlink);
    EXPECT_EQ(list->entries[4].link_target, (dir / "T/a").string());
    EXPECT_EQ(list->entries[2].length, 3u);

    // A linked source lists the folder behind it under the link's own name.
    fs::create_directory_symlink(dir / "T/c", dir / "L");
    const auto linked =
        list_entries((dir / "L").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(linked);
    EXPECT_EQ(names_of(*linked), (std::vector<std::string>{"L/", "L/y"}));

    // "/x/.." is named after the folder it means, never "..".
    const auto dotted =
        list_entries((dir / "T/c/..").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(dotted);
    EXPECT_EQ(entry_name(*dotted, 0), "T/");
    EXPECT_EQ(source_top_name((dir / "T/c/..").string()), "T");
    EXPECT_EQ(source_top_name((dir / "T/.").string()), "T");

    dir.mkdir("empty");
    const auto empty =
        list_entries((dir / "empty").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(empty);
    EXPECT_EQ(names_of(*empty), std::vector<std::string>{"empty/"});
    EXPECT_EQ(empty->source_bytes, 0u);
}

// Names made in list order, each from the one before, are the entries' own names; taken in
// another order they are too.
TEST(ArchiveEntries, NamesInListOrder) {
    TempDir dir;
    dir.write("T/a/b/c/x", "x");
    dir.write("T/a/y", "y");
    dir.mkdir("T/a/b/f");
    dir.write("T/d/e/z", "z");
    dir.write("T/w", "w");
    const auto list =
        list_entries((dir / "T").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->entries.size(), 11u);
    EntryNames in_order(*list);
    for (std::size_t i = 0; i < list->entries.size(); ++i)
        EXPECT_EQ(in_order.name(i), entry_name(*list, i)) << i;
    EntryNames backwards(*list);
    for (std::size_t i = list->entries.size(); i-- > 0;)
        EXPECT_EQ(backwards.name(i), entry_name(*list, i)) << i;
}

TEST(ArchiveEntries, RebuildableOutputLeftOutOnRequest) {
    TempDir dir;
    dir.write("P/package.json", "{}");
    dir.write("P/node_modules/left/index.js", "x");
    dir.write("P/src/main.js", "x");
    const std::string source = (dir / "P").string();
    const auto kept = list_entries(source, Rebuildable::Include, ProgressHandle::silent());
    const auto left = list_entries(source, Rebuildable::LeaveOut, ProgressHandle::silent());
    ASSERT_TRUE(kept && left);
    EXPECT_EQ(kept->entries.size(), 7u);
    EXPECT_EQ(names_of(*left),
              (std::vector<std::string>{"P/", "P/package.json", "P/src/", "P/src/main.js"}));
}

TEST(ArchiveEntries, NamesAreBytes) {
    TempDir dir;
    dir.write("N/caf\xe9", "latin");
    dir.write("N/caf\xc3\xa9", "utf8");
    const auto list =
        list_entries((dir / "N").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(list);
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"N/", "N/caf\xc3\xa9", "N/caf\xe9"}));
}

TEST(ArchiveEntries, CancelledBeforeTheFirstFolder) {
    TempDir dir;
    dir.write("T/a", "a");
    const ProgressHandle progress(new_cancel_flag(), std::make_shared<SilentSink>());
    progress.cancel_flag()->store(true);
    const auto list = list_entries((dir / "T").string(), Rebuildable::Include, progress);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), CommandError::cancelled());
}

TEST(ArchiveAsUser, UnreadableFolderAndFileFailTheArchive) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string root = std::getenv("FIXTURE");
    const auto listed = list_entries(root + "/T", Rebuildable::Include, ProgressHandle::silent());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, CommandErrorKind::PermissionDenied);
    EXPECT_EQ(listed.error().message, root + "/T/sealed: Permission denied (os error 13)");

    ArchiveRequest request{
        .source = root + "/F", .destination_dir = root + "/out", .file_name = "f"};
    const auto made = archived(request);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, CommandErrorKind::PermissionDenied);
    EXPECT_EQ(made.error().message, root + "/F/secret: Permission denied (os error 13)");
    EXPECT_FALSE(fs::exists(root + "/out/f.zip"));
}

TEST(ArchiveEntries, UnreadableAsUnprivilegedUser) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    dir.write("T/sealed/inner", "x");
    dir.write("T/open", "x");
    fs::permissions(dir / "T/sealed", fs::perms::none);
    dir.write("F/secret", "x");
    dir.write("F/plain", "x");
    fs::permissions(dir / "F/secret", fs::perms::none);
    dir.mkdir("out");
    fs::permissions(dir / "out", fs::perms(0777));
    const auto prefix =
        ::geteuid() == 0 ? vantorel::testing::as_nobody() : std::vector<std::string>{};
    const auto run =
        vantorel::testing::rerun_self(prefix, "ArchiveAsUser.*", {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
}

TEST(ArchiveInMountNamespace, MountedVolumeIsLeftOut) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    if (::mount("tmpfs", (root + "/T/volume").c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    std::ofstream(root + "/T/volume/inside") << "x";
    const auto list = list_entries(root + "/T", Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(list);
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"T/", "T/kept"}));
}

TEST(ArchiveEntries, MountedVolumeIsLeftOut) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("T/volume");
    dir.write("T/kept", "x");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.MountedVolumeIsLeftOut", {{"FIXTURE", dir.str()}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// Another user's FUSE mount made without allow_other refuses even root everything but the
// question whether it is a mount (the file system is served by nobody here: every other
// question is refused before it could be asked). The archive leaves it out and names it as it
// does any volume inside, and the estimate passes it over.
TEST(ArchiveInMountNamespace, AnotherUsersFuseMountIsLeftOut) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    const std::string mount_point = root + "/T/fm";
    const UniqueFd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!fuse.valid()) GTEST_SKIP() << "no /dev/fuse here";
    const std::string options =
        fmt::format("fd={},rootmode=40000,user_id=65534,group_id=65534", fuse.get());
    if (::mount("vantorel-test", mount_point.c_str(), "fuse", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a FUSE file system here";
    struct stat st {};
    EXPECT_NE(::stat(mount_point.c_str(), &st), 0);
    EXPECT_EQ(errno, EACCES);

    const auto list = list_entries(root + "/T", Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(names_of(*list), (std::vector<std::string>{"T/", "T/kept"}));
    EXPECT_EQ(list->left_out, (std::vector<LeftOut>{{mount_point, LeftOutKind::MountedVolume}}));
    const auto measured = measure_source(root + "/T", false, ProgressHandle::silent());
    ASSERT_TRUE(measured) << measured.error().message;
    EXPECT_EQ(measured->tree.nodes[0].files, 1u);
    const ArchiveRequest request{
        .source = root + "/T", .destination_dir = root + "/out", .file_name = "t", .verify = true};
    const auto made = archived(request);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->entries, 2u);
    EXPECT_EQ(made->left_out_count, 1u);
    EXPECT_EQ(::umount2(mount_point.c_str(), MNT_DETACH), 0);
}

TEST(ArchiveEntries, AnotherUsersFuseMountIsLeftOut) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("T/fm");
    dir.mkdir("out");
    dir.write("T/kept", "x");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.AnotherUsersFuseMountIsLeftOut",
        {{"FIXTURE", dir.str()}});
    if (run.skipped()) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

// The archive leaves a volume inside the source out; moving the source to the Trash afterwards
// would take the volume along, mounted in the Trash, so the source stays and the report says
// why.
TEST(ArchiveInMountNamespace, SourceHoldingAVolumeStaysOutOfTheTrash) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    const std::string source = root + "/home/photos-2019";
    if (::mount("tmpfs", (source + "/camera-card").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    std::ofstream(source + "/camera-card/DCIM.jpg") << "on the card";
    const ArchiveRequest request{.source = source,
                                 .destination_dir = root + "/out",
                                 .file_name = "photos",
                                 .trash_source_after = true};
    const auto made = archived(request);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(made->removal);
    EXPECT_TRUE(made->removal->removed.empty());
    ASSERT_EQ(made->removal->failed.size(), 1u);
    EXPECT_EQ(made->removal->failed[0],
              (FailedItem{source, CommandErrorKind::Invalid,
                          source + " was not moved to the Trash: the archive does not hold " +
                              source + "/camera-card, a volume mounted inside it"}));
    EXPECT_EQ(made->left_out,
              (std::vector<LeftOut>{{source + "/camera-card", LeftOutKind::MountedVolume}}));
    EXPECT_EQ(made->left_out_count, 1u);
    EXPECT_EQ(vantorel::testing::read_file(source + "/camera-card/DCIM.jpg"), "on the card");
    EXPECT_TRUE(fs::exists(source + "/day-one.jpg"));
    ::umount((source + "/camera-card").c_str());
}

/// Runs `command` through the shell; true when it succeeded.
bool ran(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A btrfs subvolume inside the source has a device of its own without being mounted there.
// The archive leaves it out, names it, and the source stays out of the Trash; the estimate
// measures what the archive holds.
TEST(ArchiveInMountNamespace, SourceHoldingASubvolumeStaysOutOfTheTrash) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    const std::string image = root + "/btrfs.img";
    const std::string volume = root + "/btrfs";
    { std::ofstream(image).close(); }
    fs::resize_file(image, 128u << 20);
    if (!ran("mkfs.btrfs -q " + image)) GTEST_SKIP() << "cannot make a btrfs image here";
    if (!ran(fmt::format("mount -o loop -t btrfs {} {}", image, volume)))
        GTEST_SKIP() << "cannot mount a btrfs image here";
    const std::string project = volume + "/project";
    fs::create_directory(project);
    std::ofstream(project + "/notes.txt") << "notes";
    ASSERT_TRUE(ran(fmt::format("btrfs subvolume create {}/data", project)));
    std::ofstream(project + "/data/only-copy.txt") << "the only copy";

    const ArchiveRequest request{.source = project,
                                 .destination_dir = root + "/out",
                                 .file_name = "project",
                                 .trash_source_after = true};
    const auto made = archived(request);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(made->verified);
    EXPECT_EQ(made->entries, 2u);
    EXPECT_EQ(made->left_out,
              (std::vector<LeftOut>{{project + "/data", LeftOutKind::OwnFileSystem}}));
    ASSERT_TRUE(made->removal);
    EXPECT_TRUE(made->removal->removed.empty());
    EXPECT_EQ(made->removal->failed,
              (std::vector<FailedItem>{
                  {project, CommandErrorKind::Invalid,
                   project + " was not moved to the Trash: the archive does not hold " + project +
                       "/data, a subvolume with a file system of its own"}}));
    EXPECT_EQ(vantorel::testing::read_file(project + "/data/only-copy.txt"), "the only copy");
    EXPECT_EQ(vantorel::testing::read_file(project + "/notes.txt"), "notes");
    const ShellRun listing = run_shell("unzip -Z1 " + sh_quoted(made->archive_path));
    EXPECT_EQ(listing.output, "project/\nproject/notes.txt\n");

    // The estimate's measure holds what the archive holds.
    scanner::ScanOptions options;
    options.small_file_threshold = scanner::kFoldEveryFile;
    options.logical_sizes = true;
    const auto tree = scanner::scan_folder(project, options, ProgressHandle::silent());
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->nodes[0].bytes, made->source_bytes);
    ::umount2(volume.c_str(), MNT_DETACH);
}

TEST(CreateArchive, SourceHoldingASubvolumeStaysOutOfTheTrash) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("btrfs");
    dir.mkdir("out");
    dir.mkdir("home");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.SourceHoldingASubvolumeStaysOutOfTheTrash",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a btrfs image here";
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(CreateArchive, SourceHoldingAVolumeStaysOutOfTheTrash) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.write("home/photos-2019/day-one.jpg", std::string(3000, 'p'));
    dir.mkdir("home/photos-2019/camera-card");
    dir.mkdir("out");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.SourceHoldingAVolumeStaysOutOfTheTrash",
        {{"FIXTURE", dir.str()}, {"HOME", dir.str() + "/home"}, {"XDG_DATA_HOME", ""}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(dir / "home/photos-2019/day-one.jpg"));
    EXPECT_TRUE(fs::exists(dir / "out/photos.zip"));
}

// A volume mounted on a folder of the source after it was listed, while the archive is written:
// the archive stops, says the folder changed, and leaves nothing behind.
TEST(ArchiveInMountNamespace, MountMadeWhileTheArchiveIsWritten) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    const std::string sub = root + "/T/sub";
    ArchiveHooks hooks;
    bool mounted = false;
    hooks.after_create = [&](const std::string&) {
        mounted = ::mount("tmpfs", sub.c_str(), "tmpfs", 0, nullptr) == 0;
    };
    const ArchiveRequest request{
        .source = root + "/T", .destination_dir = root + "/out", .file_name = "t", .verify = true};
    const auto made =
        create_archive(request, fsutil::SafetyContext::current(), ProgressHandle::silent(), hooks);
    if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              (CommandError{CommandErrorKind::Io,
                            sub + ": the folder changed while it was being archived"}));
    EXPECT_TRUE(fs::is_empty(root + "/out"));
    ::umount2(sub.c_str(), MNT_DETACH);
}

TEST(CreateArchive, MountMadeWhileTheArchiveIsWrittenSaysTheFolderChanged) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.write("T/sub/file", "listed before the mount");
    dir.write("T/top", "x");
    dir.mkdir("out");
    const auto run = vantorel::testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.MountMadeWhileTheArchiveIsWritten",
        {{"FIXTURE", dir.str()}});
    if (run.skipped()) GTEST_SKIP() << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(ArchiveInMountNamespace, DestinationBoundFromInsideTheSource) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    const auto bind = [&](const std::string& from, const std::string& to) {
        return ::mount((root + from).c_str(), (root + to).c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    if (!bind("/P/src", "/bound") || !bind("/P", "/whole") || !bind("/elsewhere", "/plain"))
        GTEST_SKIP() << "cannot bind a folder here";
    struct Case {
        std::string destination;
        bool refused;
    };
    const Case cases[] = {
        {root + "/bound", true},             // a folder of the source, shown at another place
        {root + "/whole/src/deeper", true},  // below the source shown at another place
        {root + "/plain", false},            // another folder, bound too
    };
    for (const auto& c : cases) {
        const ArchiveRequest request{
            .source = root + "/P", .destination_dir = c.destination, .file_name = "p"};
        const auto made = archived(request);
        if (c.refused) {
            ASSERT_FALSE(made) << c.destination;
            EXPECT_EQ(made.error(), CommandError::invalid(
                                        "Pick a destination outside the folder you are archiving"));
            EXPECT_FALSE(fs::exists(c.destination + "/p.zip"));
        } else {
            EXPECT_TRUE(made) << c.destination << ": " << made.error().message;
        }
    }
    EXPECT_FALSE(fs::exists(root + "/P/src/p.zip"));
    EXPECT_TRUE(fs::exists(root + "/elsewhere/p.zip"));
}

TEST(CreateArchive, DestinationBoundFromInsideTheSourceIsRefused) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.write("P/src/main.c", "int main(void) { return 0; }\n");
    dir.mkdir("P/src/deeper");
    for (const char* folder : {"bound", "whole", "plain", "elsewhere"}) dir.mkdir(folder);
    const auto run = vantorel::testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.DestinationBoundFromInsideTheSource",
        {{"FIXTURE", dir.str()}});
    if (run.skipped()) GTEST_SKIP() << "cannot bind a folder here";
    EXPECT_EQ(run.status, 0) << run.output;
}

// ---------------------------------------------------------------------------------------
// Writing and reading back.

struct Fixture {
    TempDir dir;
    fs::path source() const { return dir / "Project"; }
    fs::path out() const { return dir / "out"; }
    Fixture() {
        dir.write("Project/notes.txt", std::string(5000, 'n'));
        dir.write("Project/photo.JPG", std::string(3000, 'j'));
        dir.write("Project/src/main.c", "int main(void) { return 0; }\n");
        dir.mkdir("Project/empty");
        fs::create_symlink("src/main.c", dir / "Project/link");
        fs::permissions(dir / "Project/src/main.c", fs::perms(0750));
        dir.mkdir("out");
    }
    ArchiveRequest request(std::string name = "Backup") const {
        return {.source = source().string(),
                .destination_dir = out().string(),
                .file_name = std::move(name)};
    }
};

TEST(CreateArchive, LevelsChooseStoredOrDeflated) {
    Fixture f;
    struct Case {
        Level level;
        std::string_view txt;  // method and flag bits of notes.txt
    };
    const Case cases[] = {{Level::Store, "0 0"},
                          {Level::Fast, "8 6"},
                          {Level::Balanced, "8 0"},
                          {Level::Small, "8 2"}};
    int n = 0;
    for (const auto& c : cases) {
        auto request = f.request(fmt::format("level{}", n++));
        request.level = c.level;
        request.verify = true;
        const auto made = archived(request);
        ASSERT_TRUE(made) << made.error().message;
        EXPECT_TRUE(made->verified);
        EXPECT_EQ(made->entries, 7u);
        EXPECT_EQ(made->source_bytes, 5000u + 3000u + 29u);
        const std::string members = expect_sound_archive(made->archive_path, f.dir.path(), 7);
        EXPECT_NE(members.find(fmt::format("Project/notes.txt {} ", c.txt)), std::string::npos)
            << members;
        EXPECT_NE(members.find("Project/photo.JPG 0 0 "), std::string::npos) << members;
    }
}

// Sets the file-mode mask for its lifetime.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// The finished archive has the permission bits 0666 less the file-mode mask; while its data is
// written under the hidden name, only its owner may read it.
TEST(CreateArchive, ModeFollowsTheFileModeMask) {
    Fixture f;
    struct Case {
        mode_t mask;
        mode_t archive;
    };
    const Case cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}, {027, 0640}};
    for (const auto& c : cases) {
        const std::string name = fmt::format("mask{:03o}", c.mask);
        mode_t while_writing = 07777;
        auto sink = std::make_shared<RecordingSink>();
        sink->on_report = [&](const ProgressUpdate& update) {
            if (update.phase != "writing" || while_writing != 07777) return;
            for (const auto& entry : fs::directory_iterator(f.out())) {
                struct stat st {};
                if (entry.path().filename().string().starts_with("." + name) &&
                    ::lstat(entry.path().c_str(), &st) == 0)
                    while_writing = st.st_mode & 07777;
            }
        };
        auto request = f.request(name);
        request.verify = true;
        const ScopedUmask mask(c.mask);
        const auto made =
            create_archive(request, fsutil::SafetyContext::current(), handle_with(sink));
        ASSERT_TRUE(made) << made.error().message;
        struct stat st {};
        ASSERT_EQ(::stat(made->archive_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.archive) << name;
        EXPECT_EQ(while_writing, 0600u) << name;
    }
}

TEST(CreateArchive, ExtractsByteExactWithUnzip) {
    Fixture f;
    f.dir.write("Project/big.bin", [] {
        // Above one chunk, compressible but not trivial, so the joined chunks are exercised.
        std::string data;
        for (std::uint32_t i = 0; data.size() < kChunkBytes * 3 + 12345; ++i)
            data += fmt::format("{} {}\n", i, i * 2654435761u);
        return data;
    }());
    f.dir.write("Project/caf\xe9.txt", "latin-1 name");
    auto request = f.request();
    request.verify = true;
    const auto made = archived(request);
    ASSERT_TRUE(made) << made.error().message;
    expect_sound_archive(made->archive_path, f.dir.path(), 9);
    const ShellRun unzip = run_shell(
        "mkdir -p " + sh_quoted(f.dir / "x") + " && cd " + sh_quoted(f.dir / "x") +
        " && unzip -qq " + sh_quoted(made->archive_path) + " && diff -r --no-dereference " +
        sh_quoted(f.source()) + " Project && stat -c %a Project/src/main.c");
    EXPECT_EQ(unzip.output, "750\n");
}

TEST(CreateArchive, ResultFiguresAndTrash) {
    IsolatedEnv env;
    TempDir& dir = const_cast<TempDir&>(env.dir());
    dir.write("home/Folder/a.txt", "aaaa");
    dir.mkdir("home/Folder/only-empty");
    dir.mkdir("home/out");
    const std::string source = env.home() + "/Folder";

    auto sink = std::make_shared<RecordingSink>();
    ArchiveRequest plain{
        .source = source, .destination_dir = env.home() + "/out", .file_name = "plain"};
    const auto made = create_archive(plain, fsutil::SafetyContext::current(), handle_with(sink));
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(phase_order(*sink), (std::vector<std::string>{"preparing", "writing"}));
    EXPECT_FALSE(made->verified);
    EXPECT_FALSE(made->removal);
    EXPECT_EQ(made->archive_path, env.home() + "/out/plain.zip");
    EXPECT_EQ(made->archive_bytes, fs::file_size(made->archive_path));
    EXPECT_DOUBLE_EQ(made->ratio, static_cast<double>(made->archive_bytes) / 4.0);
    expect_sound_archive(made->archive_path, env.home(), 3);

    // Asking for the Trash verifies first, then moves the source there.
    auto trashing = std::make_shared<RecordingSink>();
    ArchiveRequest trash = plain;
    trash.file_name = "trash";
    trash.trash_source_after = true;
    const auto moved =
        create_archive(trash, fsutil::SafetyContext::current(), handle_with(trashing));
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_TRUE(moved->verified);
    ASSERT_TRUE(moved->removal);
    ASSERT_EQ(moved->removal->removed.size(), 1u);
    EXPECT_EQ(moved->removal->removed[0].path, source);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_TRUE(fs::exists(env.home() + "/.local/share/Trash/files/Folder/a.txt"));
    // The removal executor's own phases follow.
    const auto phases = phase_order(*trashing);
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.begin() + 4),
              (std::vector<std::string>{"preparing", "writing", "verifying", "trashing"}));
    EXPECT_EQ(phases.back(), "done");

    dir.mkdir("home/Empty/one");
    dir.mkdir("home/Bare");
    ArchiveRequest empty{.source = env.home() + "/Empty",
                         .destination_dir = env.home() + "/out",
                         .file_name = "empty"};
    const auto folders =
        create_archive(empty, fsutil::SafetyContext::current(), ProgressHandle::silent());
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->source_bytes, 0u);
    EXPECT_EQ(folders->ratio, 1.0);
    EXPECT_EQ(folders->entries, 2u);
    empty.source = env.home() + "/Bare";
    empty.file_name = "bare";
    empty.verify = true;
    const auto bare =
        create_archive(empty, fsutil::SafetyContext::current(), ProgressHandle::silent());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->entries, 1u);
    expect_sound_archive(bare->archive_path, env.home(), 1);
}

// Asked to move the source to the Trash, the archive moves it only when the folder still holds
// exactly what was written; anything that changed meanwhile is in no archive.
TEST(CreateArchive, TrashKeepsASourceThatChanged) {
    IsolatedEnv env;
    TempDir& dir = const_cast<TempDir&>(env.dir());
    dir.mkdir("home/out");
    struct Case {
        std::string_view name;
        std::function<void(const std::string& folder)> change;  // null: nothing changes
    };
    const auto set_mtime = [](const std::string& path, std::time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const Case cases[] = {
        {"added", [](const std::string& folder) { std::ofstream(folder + "/new.txt") << "new"; }},
        {"rewritten",  // same length, a later time
         [&](const std::string& folder) {
             std::ofstream(folder + "/a.txt") << "bbbb";
             set_mtime(folder + "/a.txt", 1'700'000'100);
         }},
        {"replaced",  // another file put in its place with the same length and time
         [&](const std::string& folder) {
             std::ofstream(folder + "/swap") << "cccc";
             set_mtime(folder + "/swap", 1'700'000'000);
             fs::rename(folder + "/swap", folder + "/a.txt");
         }},
        {"unchanged", nullptr},
    };
    for (const auto& c : cases) {
        const std::string source = env.home() + "/" + std::string(c.name);
        dir.write(fmt::format("home/{}/a.txt", c.name), "aaaa");
        dir.write(fmt::format("home/{}/sub/b.txt", c.name), "b");
        set_mtime(source + "/a.txt", 1'700'000'000);
        auto sink = std::make_shared<RecordingSink>();
        bool changed = false;
        sink->on_report = [&](const ProgressUpdate& update) {
            if (update.phase == "verifying" && c.change && !changed) {
                changed = true;
                c.change(source);
            }
        };
        const ArchiveRequest request{.source = source,
                                     .destination_dir = env.home() + "/out",
                                     .file_name = std::string(c.name),
                                     .trash_source_after = true};
        const auto made =
            create_archive(request, fsutil::SafetyContext::current(), handle_with(sink));
        ASSERT_TRUE(made) << c.name << ": " << made.error().message;
        EXPECT_TRUE(made->verified);
        EXPECT_TRUE(fs::exists(made->archive_path)) << c.name;
        ASSERT_TRUE(made->removal) << c.name;
        if (c.change) {
            EXPECT_TRUE(made->removal->removed.empty()) << c.name;
            EXPECT_EQ(made->removal->failed,
                      (std::vector<FailedItem>{
                          {source, CommandErrorKind::Io,
                           source + " changed while it was being archived, so it was not moved "
                                    "to the Trash"}}))
                << c.name;
            EXPECT_TRUE(fs::exists(source + "/a.txt")) << c.name;
        } else {
            ASSERT_EQ(made->removal->removed.size(), 1u);
            EXPECT_FALSE(fs::exists(source));
        }
    }
}

// A listed file that changes before its turn fails the archive and leaves nothing behind:
// what it holds now is no longer what was listed, and reading it must neither take more than
// was listed nor wait for another program.
TEST(CreateArchive, FilesChangedUnderTheWriter) {
    Fixture f;
    f.dir.write("Project/long.txt", std::string(kChunkBytes + 4096, 'l'));
    struct Case {
        std::string_view name;
        std::string file;
        std::function<void(const std::string& path)> change;
    };
    const auto grow = [](const std::string& path) {
        fs::resize_file(path, std::uint64_t{1} << 30);
    };
    const Case cases[] = {
        {"small-grew", "notes.txt", grow},
        {"chunked-grew", "long.txt", grow},
        {"fifo", "notes.txt",
         [](const std::string& path) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
         }},
    };
    for (const auto& c : cases) {
        const std::string path = (f.source() / c.file).string();
        auto sink = std::make_shared<RecordingSink>();
        sink->on_report = [&](const ProgressUpdate& update) {
            if (update.phase == "writing" && update.done == 0) c.change(path);
        };
        const auto made = create_archive(f.request(std::string(c.name)),
                                         fsutil::SafetyContext::current(), handle_with(sink));
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error(),
                  CommandError::io(path, "the file changed while it was being archived"))
            << c.name;
        EXPECT_FALSE(fs::exists(f.out() / (std::string(c.name) + ".zip"))) << c.name;
        fs::remove(path);
        f.dir.write("Project/" + c.file, c.file == "long.txt" ? std::string(kChunkBytes + 4096, 'l')
                                                              : std::string(5000, 'n'));
    }
    EXPECT_TRUE(fs::is_empty(f.out()));
}

TEST(CreateArchive, DestinationRefusals) {
    Fixture f;
    f.dir.write("file", "x");
    fs::create_directory_symlink(f.source() / "src", f.dir / "into-source");
    f.dir.write("out/Backup.zip", "taken");
    const std::string today = local_date_stamp();
    f.dir.write(fmt::format("out/Backup {}.zip", today), "taken");
    struct Case {
        std::string destination;
        std::string file_name;
        CommandError error;
    };
    const std::string file = (f.dir / "file").string();
    const Case cases[] = {
        {"", "a", {CommandErrorKind::NotFound, " is not a folder Vantorel can write to"}},
        {"out", "a", {CommandErrorKind::NotFound, "out is not a folder Vantorel can write to"}},
        {file, "a", {CommandErrorKind::NotFound, file + " is not a folder Vantorel can write to"}},
        {f.source().string(), "a",
         CommandError::invalid("Pick a destination outside the folder you are archiving")},
        {(f.source() / "src").string(), "a",
         CommandError::invalid("Pick a destination outside the folder you are archiving")},
        {(f.dir / "into-source").string(), "a",
         CommandError::invalid("Pick a destination outside the folder you are archiving")},
        {f.out().string(), ".a",
         CommandError::invalid(
             "Use a file name without slashes or colons that does not start with a dot")},
        {f.out().string(), "Backup.zip",
         CommandError::invalid(
             fmt::format("Backup.zip already exists there. Try Backup {} 2.zip.", today))},
    };
    for (const auto& c : cases) {
        auto request = f.request(c.file_name);
        request.destination_dir = c.destination;
        const auto made = archived(request);
        ASSERT_FALSE(made) << c.destination;
        EXPECT_EQ(made.error(), c.error) << c.destination;
    }
    EXPECT_EQ(fs::directory_entry(f.out()).exists(), true);
    EXPECT_EQ(std::distance(fs::directory_iterator(f.out()), {}), 2);
}

// Whatever stops the work after the file exists, nothing is left at the target.
TEST(CreateArchive, FailuresLeaveNothingBehind) {
    Fixture f;
    struct Case {
        std::string_view name;
        std::string_view cancel_at;  // phase whose start cancels
        bool remove_file;            // notes.txt vanishes once writing starts
        bool flip_byte;
        CommandErrorKind kind;
        std::string message;
    };
    const std::string notes = (f.source() / "notes.txt").string();
    const Case cases[] = {
        {"cancel-writing", "writing", false, false, CommandErrorKind::Cancelled, "Cancelled"},
        {"cancel-verifying", "verifying", false, false, CommandErrorKind::Cancelled, "Cancelled"},
        {"deleted", "", true, false, CommandErrorKind::NotFound,
         f.source().string() + ": the folder changed while it was being archived"},
        {"flipped", "", false, true, CommandErrorKind::Io,
         "Project/photo.JPG did not verify (Invalid checksum); the archive was removed"},
    };
    for (const auto& c : cases) {
        auto sink = std::make_shared<RecordingSink>();
        const ProgressHandle progress = handle_with(sink);
        sink->on_report = [&](const ProgressUpdate& update) {
            if (update.phase == c.cancel_at) progress.cancel_flag()->store(true);
            if (c.remove_file && update.phase == "writing" && fs::exists(notes)) fs::remove(notes);
        };
        ArchiveHooks hooks;
        if (c.flip_byte) {
            hooks.after_write = [](const std::string& path) {
                std::string bytes = testing::read_file(path);
                const auto at = bytes.find(std::string(3000, 'j'));
                ASSERT_NE(at, std::string::npos);
                std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
                    .seekp(static_cast<std::streamoff>(at + 100))
                    .put('k');
            };
        }
        auto request = f.request(std::string(c.name));
        request.verify = true;
        const auto made =
            create_archive(request, fsutil::SafetyContext::current(), progress, hooks);
        ASSERT_FALSE(made) << c.name;
        EXPECT_EQ(made.error(), (CommandError{c.kind, c.message})) << c.name;
        EXPECT_FALSE(fs::exists(f.out() / (std::string(c.name) + ".zip"))) << c.name;
        if (c.remove_file) f.dir.write("Project/notes.txt", std::string(5000, 'n'));
    }
    EXPECT_TRUE(fs::is_empty(f.out()));
}

// A Stop is answered before the unfinished archive's blocks are freed: its name is gone by
// then, and its last descriptor closes afterwards on a thread of its own (a large file's close
// waits while the system frees its blocks).
TEST(CreateArchive, StopIsAnsweredBeforeTheUnfinishedArchiveIsFreed) {
    Fixture f;
    for (const std::string_view phase : {"writing", "verifying"}) {
        auto sink = std::make_shared<RecordingSink>();
        const ProgressHandle progress = handle_with(sink);
        sink->on_report = [&](const ProgressUpdate& update) {
            if (update.phase == phase) progress.cancel_flag()->store(true);
        };
        std::atomic<bool> answered{false};
        std::atomic<bool> closed_after_answer{false};
        std::atomic<int> closes{0};
        ArchiveHooks hooks;
        hooks.before_discarded_close = [&] {
            closed_after_answer =
                testing::wait_until([&] { return answered.load(); }, std::chrono::seconds(30));
            ++closes;
        };
        auto request = f.request("stopped");
        request.verify = true;
        const auto made =
            create_archive(request, fsutil::SafetyContext::current(), progress, hooks);
        answered = true;
        ASSERT_FALSE(made) << phase;
        EXPECT_EQ(made.error(), CommandError::cancelled()) << phase;
        EXPECT_TRUE(fs::is_empty(f.out())) << phase;
        ASSERT_TRUE(testing::wait_until([&] { return closes.load() == 1; })) << phase;
        EXPECT_TRUE(closed_after_answer) << phase;
    }
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

bool is_writing_name(const std::string& name, std::string_view archive) {
    return name.starts_with(fmt::format(".{}.vantorel-", archive)) &&
           name.size() == archive.size() + 17;
}

// Something takes the archive's name while it is being written or read back: it stays as it
// is, the archive is refused as on a name taken from the start, and nothing else is left. The
// archive is written under a hidden name of its own meanwhile.
TEST(CreateArchive, NameTakenDuringTheWorkIsNeverReplaced) {
    Fixture f;
    const std::string today = local_date_stamp();
    for (const std::string_view taken_at : {"writing", "verifying"}) {
        const std::string file = "Backup.zip";
        const fs::path target = f.out() / file;
        std::vector<std::string> seen_while_writing;
        auto sink = std::make_shared<RecordingSink>();
        sink->on_report = [&](const ProgressUpdate& update) {
            if (seen_while_writing.empty() && update.phase == "writing")
                seen_while_writing = names_in(f.out());
            if (update.phase == taken_at && !fs::exists(target))
                std::ofstream(target) << "the user's";
        };
        auto request = f.request("Backup");
        request.verify = true;
        const auto made =
            create_archive(request, fsutil::SafetyContext::current(), handle_with(sink));
        ASSERT_EQ(seen_while_writing.size(), 1u) << taken_at;
        EXPECT_TRUE(is_writing_name(seen_while_writing[0], file)) << seen_while_writing[0];
        ASSERT_FALSE(made) << taken_at;
        EXPECT_EQ(made.error(), CommandError::invalid(fmt::format(
                                    "Backup.zip already exists there. Try Backup {}.zip.", today)))
            << taken_at;
        EXPECT_EQ(testing::read_file(target.string()), "the user's") << taken_at;
        EXPECT_EQ(names_in(f.out()), std::vector<std::string>{"Backup.zip"}) << taken_at;
        fs::remove(target);
    }
}

// The hidden name is "." + the file name + ".vantorel-" + six characters. Where that would pass
// the 255 bytes a name may have, the file name in it is cut to 238 bytes, back to the start of
// a character it would split; the archive still takes its whole name.
TEST(CreateArchive, HiddenNameOfALongNameFitsAndKeepsWholeCharacters) {
    Fixture f;
    const std::string e_acute = "\xc3\xa9";
    const std::string clef = "\xf0\x9d\x84\x9e";
    std::string two_byte;  // 'x' then two-byte characters, each starting at an odd byte
    for (two_byte = "x"; two_byte.size() < 251;) two_byte += e_acute;
    struct Case {
        std::string name;  // without ".zip"
        std::size_t kept;  // bytes of the file name at the head of the hidden name
    };
    const Case cases[] = {
        {std::string(234, 'a'), 238},                                // fits exactly: 255
        {std::string(235, 'b'), 238},                                // one byte over
        {std::string(237, 'c') + e_acute, 237},                      // é across the cut
        {std::string(236, 'd') + e_acute, 238},                      // é just before it
        {std::string(235, 'e') + clef + std::string(12, 'f'), 235},  // 4 bytes, 255 in all
        {two_byte, 237},                                             // 255 in all
    };
    for (const auto& c : cases) {
        const std::string file = c.name + ".zip";
        ASSERT_LE(file.size(), 255u);
        std::vector<std::string> seen_while_writing;
        auto sink = std::make_shared<RecordingSink>();
        sink->on_report = [&](const ProgressUpdate& update) {
            if (seen_while_writing.empty() && update.phase == "writing")
                seen_while_writing = names_in(f.out());
        };
        auto request = f.request(c.name);
        request.verify = true;
        const auto made =
            create_archive(request, fsutil::SafetyContext::current(), handle_with(sink));
        ASSERT_TRUE(made) << made.error().message;
        EXPECT_EQ(names_in(f.out()), std::vector<std::string>{file});
        ASSERT_EQ(seen_while_writing.size(), 1u) << c.kept;
        const std::string& hidden = seen_while_writing[0];
        const std::string head = "." + file.substr(0, c.kept) + ".vantorel-";
        EXPECT_EQ(hidden.size(), head.size() + 6) << hidden;
        EXPECT_LE(hidden.size(), 255u) << hidden;
        EXPECT_TRUE(hidden.starts_with(head)) << hidden;
        EXPECT_TRUE(std::ranges::all_of(hidden.substr(head.size()), [](char ch) {
            return std::isalnum(ch) != 0;
        })) << hidden;
        fs::remove(f.out() / file);
    }
}

// A clock that moves 100 ms at every reading, so that every update passes the throttle.
std::uint64_t hurried_clock() {
    static std::atomic<std::uint64_t> now{0};
    return now += 100'000'000;
}

// The child of KillDuringTheWriteLeavesNoArchive: archives the folder it is given and, once
// file data is being written, marks that and waits to be killed.
TEST(ArchiveInFreshProcess, WritesUntilKilled) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the child of a kill test";
    const std::string marker = std::getenv("VANTOREL_TEST_KILL_MARKER");
    auto sink = std::make_shared<RecordingSink>();
    sink->on_report = [&](const ProgressUpdate& update) {
        if (update.phase != "writing" || update.bytes == 0) return;
        std::ofstream(marker) << "writing";
        for (;;) ::pause();
    };
    const ArchiveRequest request{.source = std::getenv("VANTOREL_TEST_KILL_SOURCE"),
                                 .destination_dir = std::getenv("VANTOREL_TEST_KILL_DESTINATION"),
                                 .file_name = "src",
                                 .level = Level::Store};
    (void)create_archive(request, fsutil::SafetyContext::current(),
                         ProgressHandle(new_cancel_flag(), sink, &hurried_clock));
    FAIL() << "the archive was finished before the kill";
}

// The process is killed while the archive is half written: nothing carries the archive's name
// (only a hidden file of ours does), and the next try is not refused.
TEST(CreateArchive, KillDuringTheWriteLeavesNoArchive) {
    TempDir dir;
    std::mt19937 random(7);
    for (const char* name : {"src/a.bin", "src/b.bin", "src/c.bin"}) {
        std::string data(std::size_t{4} << 20, '\0');
        for (char& byte : data) byte = static_cast<char>(random());
        dir.write(name, data);
    }
    dir.mkdir("out");
    const fs::path marker = dir / "writing";
    const pid_t child =
        testing::start_self("ArchiveInFreshProcess.WritesUntilKilled",
                            {{"VANTOREL_TEST_KILL_MARKER", marker.string()},
                             {"VANTOREL_TEST_KILL_SOURCE", (dir / "src").string()},
                             {"VANTOREL_TEST_KILL_DESTINATION", (dir / "out").string()}});
    ASSERT_GT(child, 0);
    bool exited = false;
    const bool marked = testing::wait_until([&] {
        exited = exited || ::waitpid(child, nullptr, WNOHANG) == child;
        return exited || fs::exists(marker);
    });
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(marked && !exited) << "the child never reached the writing";

    const auto names = names_in(dir / "out");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out/src.zip")));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(is_writing_name(names[0], "src.zip")) << names[0];
    // The killed write marked its file, where the file system keeps such marks.
    const bool keeps_marks = [&] {
        std::ofstream(dir / "probe") << "";
        const UniqueFd probe(::open((dir / "probe").c_str(), O_RDWR | O_CLOEXEC));
        return platform::set_writing_mark(probe.get());
    }();
    {
        const UniqueFd leftover(::open((dir / "out" / names[0]).c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(platform::has_writing_mark(leftover.get()), keeps_marks);
    }

    const ArchiveRequest again{.source = (dir / "src").string(),
                               .destination_dir = (dir / "out").string(),
                               .file_name = "src",
                               .verify = true};
    const auto made =
        create_archive(again, fsutil::SafetyContext::current(), ProgressHandle::silent());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(made->verified);
    expect_sound_archive(dir / "out/src.zip", fs::path(dir.str()), 4);
    // What the killed write left went with the next write of the same archive; without its
    // mark it could not be told from a user's file, and stays.
    const std::vector<std::string> left = keeps_marks
                                              ? std::vector<std::string>{"src.zip"}
                                              : std::vector<std::string>{names[0], "src.zip"};
    EXPECT_EQ(names_in(dir / "out"), left);
}

// Only what a killed write of the same archive left is tidied: a file another write still
// holds, another archive's, a folder of the same shape and the user's own file of that shape
// stay.
TEST(CreateArchive, AbandonedWritesOfTheSameArchiveAreTidied) {
    Fixture f;
    const fs::path abandoned = f.out() / ".Backup.zip.vantorel-aaaaaa";
    const fs::path held = f.out() / ".Backup.zip.vantorel-bbbbbb";
    const fs::path other = f.out() / ".Other.zip.vantorel-cccccc";
    const fs::path folder = f.out() / ".Backup.zip.vantorel-dddddd";
    const fs::path users = f.out() / ".Backup.zip.vantorel-MyNote";
    for (const fs::path& path : {abandoned, held, other}) std::ofstream(path) << "partial";
    std::ofstream(users) << "the user's";
    for (const fs::path& path : {abandoned, held, other}) {
        const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!platform::set_writing_mark(fd.get()))
            GTEST_SKIP() << "this file system keeps no marks";
    }
    fs::create_directory(folder);
    UniqueFd holder(::open(held.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    const auto made =
        create_archive(f.request(), fsutil::SafetyContext::current(), ProgressHandle::silent());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(names_in(f.out()),
              (std::vector<std::string>{
                  ".Backup.zip.vantorel-MyNote", ".Backup.zip.vantorel-bbbbbb",
                  ".Backup.zip.vantorel-dddddd", ".Other.zip.vantorel-cccccc", "Backup.zip"}));
    EXPECT_EQ(testing::read_file(users.string()), "the user's");
    const UniqueFd archive(::open((f.out() / "Backup.zip").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(platform::has_writing_mark(archive.get()));
}

// A file this write could not lock (something else held it when it was made) carries no
// writing mark: another write's tidying, once that lock is gone, never takes it for a killed
// write's while it is still written, and the archive is named as usual.
TEST(CreateArchive, AFileItCannotLockIsNeverMarkedNorTidied) {
    Fixture f;
    {
        std::ofstream(f.dir / "probe") << "";
        const UniqueFd probe(::open((f.dir / "probe").c_str(), O_RDWR | O_CLOEXEC));
        if (!platform::set_writing_mark(probe.get()))
            GTEST_SKIP() << "this file system keeps no marks";
    }
    UniqueFd holder;
    bool marked = true;
    bool survived_a_tidy = false;
    ArchiveHooks hooks;
    hooks.after_create = [&](const std::string& path) {
        holder = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    };
    hooks.after_write = [&](const std::string& path) {
        marked = platform::has_writing_mark(holder.get());
        holder.reset();
        // Another write of the same archive tidies, then stops.
        auto sink = std::make_shared<RecordingSink>();
        const ProgressHandle other = handle_with(sink);
        sink->on_report = [&](const ProgressUpdate& update) {
            if (update.phase == "writing") other.cancel_flag()->store(true);
        };
        const auto stopped = create_archive(f.request(), fsutil::SafetyContext::current(), other);
        EXPECT_EQ(stopped.error(), CommandError::cancelled());
        survived_a_tidy = fs::exists(path);
    };
    auto request = f.request();
    request.verify = true;
    const auto made =
        create_archive(request, fsutil::SafetyContext::current(), ProgressHandle::silent(), hooks);
    EXPECT_FALSE(marked);
    EXPECT_TRUE(survived_a_tidy);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(names_in(f.out()), std::vector<std::string>{"Backup.zip"});
    expect_sound_archive(f.out() / "Backup.zip", f.dir.path(), 7);
}

// The drive's largest file is below the least the archive can take (files stored as they are,
// here a sparse film of 5 GB): refused before anything is written, in words naming the limit;
// a folder whose files may shrink is written.
TEST(CreateArchive, ADriveThatCannotHoldTheArchiveIsToldBeforeWriting) {
    TempDir dir;
    dir.mkdir("Film");
    {
        std::ofstream film(dir / "Film/film.mp4");
        film << "x";
    }
    fs::resize_file(dir / "Film/film.mp4", 5'000'000'000);
    dir.write("Text/notes.txt", std::string(5000, 'n'));
    dir.mkdir("out");
    struct LimitReset {
        ~LimitReset() { platform::set_largest_file_for_testing(std::nullopt); }
    } reset;
    platform::set_largest_file_for_testing((std::uint64_t{1} << 32) - 1);
    const auto request = [&](std::string folder, Level level) {
        return ArchiveRequest{.source = (dir / folder).string(),
                              .destination_dir = (dir / "out").string(),
                              .file_name = "Backup",
                              .level = level};
    };
    const std::string refusal = fmt::format(
        "The drive holding {} cannot hold a file larger than 4 GB", (dir / "out").string());
    for (const Level level : {Level::Store, Level::Balanced}) {
        auto sink = std::make_shared<RecordingSink>();
        const auto made = create_archive(request("Film", level), fsutil::SafetyContext::current(),
                                         handle_with(sink));
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().kind, CommandErrorKind::Io);
        EXPECT_EQ(made.error().message, refusal);
        EXPECT_EQ(phase_order(*sink), std::vector<std::string>{"preparing"});
        EXPECT_TRUE(fs::is_empty(dir / "out"));
        EXPECT_EQ(fs::file_size(dir / "Film/film.mp4"), 5'000'000'000u);
    }
    // 5,000 bytes of text stored as they are do not reach a limit of 4,100.
    platform::set_largest_file_for_testing(4'100);
    const auto stored = create_archive(request("Text", Level::Store),
                                       fsutil::SafetyContext::current(), ProgressHandle::silent());
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message,
              fmt::format("The drive holding {} cannot hold a file larger than 4.0 KB",
                          (dir / "out").string()));
    const auto deflated =
        create_archive(request("Text", Level::Balanced), fsutil::SafetyContext::current(),
                       ProgressHandle::silent());
    ASSERT_TRUE(deflated) << deflated.error().message;
}

// The child of AWriteTheDriveRefusesForItsSizeSaysSo: files may grow to 64 KiB in it, and the
// signal that limit sends is ignored, so a write beyond it fails EFBIG as on a FAT drive.
TEST(ArchiveInFreshProcess, WriteRefusedForItsSize) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the child";
    const std::string root = std::getenv("FIXTURE");
    ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
    const struct rlimit limit { 64 << 10, 64 << 10 };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const ArchiveRequest request{.source = root + "/Photos",
                                 .destination_dir = root + "/out",
                                 .file_name = "Backup",
                                 .verify = true};
    const auto made = archived(request);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, CommandErrorKind::Io);
    EXPECT_EQ(made.error().message,
              fmt::format("The drive holding {}/out cannot hold a file this large", root));
}

TEST(CreateArchive, AWriteTheDriveRefusesForItsSizeSaysSo) {
    TempDir dir;
    std::mt19937 random(11);
    std::string photo(std::size_t{200} << 10, '\0');
    for (char& byte : photo) byte = static_cast<char>(random());
    dir.write("Photos/photo.jpg", photo);
    dir.mkdir("out");
    const auto run = testing::rerun_self({}, "ArchiveInFreshProcess.WriteRefusedForItsSize",
                                         {{"FIXTURE", dir.str()}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(run.skipped()) << run.output;
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    EXPECT_EQ(testing::read_file((dir / "Photos/photo.jpg").string()), photo);
}

// Real drives: a tmpfs, for which the C library guesses 32 bits as for every type it does not
// know, sets no limit; a FAT drive is given 32 bits, which FAT holds up to 4 GiB less one
// byte, and a sparse film of 5 GB is refused before anything is written.
TEST(ArchiveInMountNamespace, FatDriveRefusesAFileOverFourGigabytes) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    if (::mount("tmpfs", (root + "/tmpfs").c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_EQ(platform::largest_file_bytes(root + "/tmpfs"), std::nullopt);
    ::umount2((root + "/tmpfs").c_str(), MNT_DETACH);
    const ShellRun mounted = run_shell("mkfs.vfat -C " + root + "/fat.img 8192 >/dev/null && " +
                                       "mount -o loop " + root + "/fat.img " + root + "/fat");
    if (mounted.status != 0) GTEST_SKIP() << "cannot mount a FAT image here: " << mounted.output;
    EXPECT_EQ(platform::largest_file_bytes(root + "/fat"), (std::uint64_t{1} << 32) - 1);
    const ArchiveRequest request{
        .source = root + "/Film", .destination_dir = root + "/fat", .file_name = "Backup"};
    const auto made = archived(request);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message,
              fmt::format("The drive holding {}/fat cannot hold a file larger than 4 GB", root));
    EXPECT_TRUE(fs::is_empty(root + "/fat"));
    ::umount2((root + "/fat").c_str(), MNT_DETACH);
}

TEST(CreateArchive, FatDriveRefusesAFileOverFourGigabytes) {
    const auto wrapper = testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.mkdir("Film");
    std::ofstream(dir / "Film/film.mp4") << "x";
    fs::resize_file(dir / "Film/film.mp4", 5'000'000'000);
    dir.mkdir("fat");
    dir.mkdir("tmpfs");
    const auto run = testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.FatDriveRefusesAFileOverFourGigabytes",
        {{"FIXTURE", dir.str()}});
    ASSERT_EQ(run.status, 0) << run.output;
    if (run.skipped()) GTEST_SKIP() << run.output;
}

// On a tmpfs (which keeps user extended attributes since Linux 6.6) and on a ramfs (which
// keeps none): the archive is written and named on both, and carries no writing mark once
// named; what a killed write left goes where the mark could be kept, and a user's own file of
// the same shape stays on both.
TEST(ArchiveInMountNamespace, AbandonedWritesOnFileSystemsWithAndWithoutMarks) {
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only in the mount namespace";
    const std::string root = std::getenv("FIXTURE");
    for (const char* type : {"tmpfs", "ramfs"}) {
        const std::string out = root + "/" + type;
        if (::mount(type, out.c_str(), type, 0, nullptr) != 0)
            GTEST_SKIP() << "cannot mount a " << type << " here";
        const std::string leftover = out + "/.Backup.zip.vantorel-aaaaaa";
        const std::string users = out + "/.Backup.zip.vantorel-MyNote";
        std::ofstream(users) << "the user's";
        bool marked = false;
        {
            std::ofstream(leftover) << "partial";
            const UniqueFd fd(::open(leftover.c_str(), O_RDWR | O_CLOEXEC));
            marked = platform::set_writing_mark(fd.get());
        }
        if (std::string_view(type) == "ramfs") {
            EXPECT_FALSE(marked);
        }
        const ArchiveRequest request{
            .source = root + "/Project", .destination_dir = out, .file_name = "Backup"};
        const auto made = archived(request);
        ASSERT_TRUE(made) << type << ": " << made.error().message;
        EXPECT_EQ(testing::read_file(users), "the user's") << type;
        EXPECT_EQ(fs::exists(leftover), !marked) << type;
        const UniqueFd archive(::open((out + "/Backup.zip").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(archive.valid()) << type;
        EXPECT_FALSE(platform::has_writing_mark(archive.get())) << type;
        ::umount(out.c_str());
    }
}

TEST(CreateArchive, AbandonedWritesOnFileSystemsWithAndWithoutMarks) {
    const auto wrapper = testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    TempDir dir;
    dir.write("Project/notes.txt", std::string(5000, 'n'));
    dir.mkdir("tmpfs");
    dir.mkdir("ramfs");
    const auto run = testing::rerun_self(
        wrapper, "ArchiveInMountNamespace.AbandonedWritesOnFileSystemsWithAndWithoutMarks",
        {{"FIXTURE", dir.str()}});
    if (run.skipped()) GTEST_SKIP() << "cannot mount a tmpfs or a ramfs here";
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST(CreateArchive, LocalTimesUnderTheZone) {
    const testing::ScopedEnv tz("TZ", "EST5");
    TempDir dir;
    dir.write("T/old", "1975");
    dir.write("T/new", "2020");
    dir.mkdir("out");
    const auto set_time = [&](const char* name, std::time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    set_time("T/old", 157'766'400);    // 1975-01-01 UTC
    set_time("T/new", 1'591'012'800);  // 2020-06-01 12:00 UTC, 07:00 in the zone
    ArchiveRequest request{.source = (dir / "T").string(),
                           .destination_dir = (dir / "out").string(),
                           .file_name = "t"};
    const auto made = archived(request);
    ASSERT_TRUE(made);
    const std::string members = expect_sound_archive(made->archive_path, dir.path(), 3);
    EXPECT_NE(members.find("T/old 8 0 1980 1 1 0 0 0\n"), std::string::npos) << members;
    EXPECT_NE(members.find("T/new 8 0 2020 6 1 7 0 0\n"), std::string::npos) << members;
}

// ---------------------------------------------------------------------------------------
// The writer and its read-back, called directly.

// Writes the archive of `list` at `level` into the new file `path`.
Result<WrittenZip> write_archive(const EntryList& list, const std::string& path, Level level) {
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return std::unexpected(CommandError::from_io(path, errno));
    return write_zip(fd.get(), list, level, ProgressHandle::silent());
}

// The changes to the archive of `list` at `archive` that its read-back lets pass: each byte in
// `ranges` (from, to) changed in turn, in place, by each of `masks` (xor) and, when it is not
// zero already, to zero, then given back.
std::vector<std::string> changed_bytes_that_pass(
    const std::string& archive, const EntryList& list, const WrittenZip& written,
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
    const std::vector<std::uint8_t>& masks) {
    std::vector<std::string> passed;
    const UniqueFd fd(::open(archive.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    for (const auto& [from, to] : ranges) {
        for (std::uint64_t at = from; at < to; ++at) {
            std::uint8_t sound = 0;
            EXPECT_EQ(::pread(fd.get(), &sound, 1, static_cast<off_t>(at)), 1);
            std::vector<std::uint8_t> values;
            for (const std::uint8_t mask : masks) values.push_back(sound ^ mask);
            if (sound != 0) values.push_back(0);
            for (const std::uint8_t value : values) {
                EXPECT_EQ(::pwrite(fd.get(), &value, 1, static_cast<off_t>(at)), 1);
                if (verify_zip(archive, list, written, ProgressHandle::silent()))
                    passed.push_back(fmt::format("byte {} {:#04x} as {:#04x}", at, sound, value));
            }
            EXPECT_EQ(::pwrite(fd.get(), &sound, 1, static_cast<off_t>(at)), 1);
        }
    }
    return passed;
}

// Past 65,535 entries the end records move to ZIP64. Folder entries carry no data, so the
// writer reaches the count from a list alone, without 70,000 files on disk; one real file after
// them shows that data still reads back behind them.
TEST(CreateArchive, SeventyThousandEntriesUseZip64Records) {
    TempDir dir;
    const std::string text = "after every folder";
    dir.write("T/last.txt", text);
    EntryList list;
    list.root = (dir / "T").string();
    auto top = platform::open_walk_fd(AT_FDCWD, list.root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(top);
    ASSERT_TRUE(keep_top(list, std::move(*top), list.root));
    const auto folder = [&](std::uint32_t parent, std::string leaf) {
        list.entries.push_back({.parent = parent,
                                .leaf = leaf,
                                .kind = EntryKind::Directory,
                                .link_target = {},
                                .modified = 1'700'000'000,
                                .mode = 040755,
                                .name_bytes = static_cast<std::uint32_t>(leaf.size() + 3)});
    };
    folder(kNoIndex, "T");
    for (int i = 0; i < 70'000; ++i) folder(0, fmt::format("{:05}", i));
    list.entries.push_back({.parent = 0,
                            .leaf = "last.txt",
                            .kind = EntryKind::File,
                            .length = text.size(),
                            .link_target = {},
                            .modified = 1'700'000'000,
                            .mode = 0100644,
                            .name_bytes = 10});
    list.source_bytes = text.size();
    const std::string archive = (dir / "many.zip").string();
    const auto written = write_archive(list, archive, Level::Balanced);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(written->entries.size(), 70'002u);
    const auto verified = verify_zip(archive, list, *written, ProgressHandle::silent());
    EXPECT_TRUE(verified) << verified.error().message;
    // Every byte of the end records, the ZIP64 ones included, is what was written.
    const auto end_bytes =
        zip_end_records(70'002, written->directory_offset, written->directory_bytes).size();
    EXPECT_EQ(end_bytes, 56u + 20u + 22u);
    EXPECT_EQ(changed_bytes_that_pass(archive, list, *written,
                                      {{written->file_bytes - end_bytes, written->file_bytes}},
                                      {0x01, 0x80, 0xFF}),
              std::vector<std::string>{});

    const std::string contents = testing::read_file(archive);
    EXPECT_NE(contents.find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
    EXPECT_NE(contents.find("PK\x06\x07"), std::string::npos) << "no ZIP64 end locator";
    const ShellRun unzip = run_shell("unzip -tqq " + sh_quoted(archive));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const ShellRun seven = run_shell("7z t -bd " + sh_quoted(archive));
    EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos) << seven.output;
    const ShellRun module = run_shell(
        "python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(len(z.infolist()), z.read('T/last.txt').decode())\" " +
        sh_quoted(archive));
    EXPECT_EQ(module.output, "70002 " + text + "\n");
}

// Whether the local header at `offset` carries ZIP64 sizes.
bool local_header_has_zip64(const std::string& archive, std::uint64_t offset) {
    std::ifstream in(archive, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string head(30 + 4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (!head.starts_with("PK\x03\x04")) return false;
    const auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(head[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(head[at + 1])) << 8;
    };
    const unsigned name_length = u16(26);
    const unsigned extra_length = u16(28);
    return extra_length >= 20 && u16(30 + name_length) == 0x0001;
}

// Sparse files on either side of the threshold, deflated (so the archive stays small), in one
// archive: the writer and its read-back go through every byte, 7z tests every byte, and unzip
// and zipfile open each member through its local header and read its first bytes.
TEST(CreateArchive, LargeFileFlagFromFourBillionBytes) {
    TempDir dir;
    dir.mkdir("out");
    struct Case {
        std::string_view name;
        std::uint64_t length;
        bool zip64;
    };
    const Case cases[] = {{"below.bin", 3'999'999'999, false}, {"at.bin", 4'000'000'000, true}};
    for (const auto& c : cases) {
        const fs::path path = dir.write("S/" + std::string(c.name), "HEAD");
        fs::resize_file(path, c.length);
        std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
            .seekp(static_cast<std::streamoff>(c.length - 4))
            .write("TAIL", 4);
    }
    const auto list =
        list_entries((dir / "S").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->source_bytes, 7'999'999'999u);
    const std::string archive_path = (dir / "out" / "large.zip").string();
    const auto written = write_archive(*list, archive_path, Level::Fast);
    ASSERT_TRUE(written) << written.error().message;
    const auto verified = verify_zip(archive_path, *list, *written, ProgressHandle::silent());
    EXPECT_TRUE(verified) << verified.error().message;
    // The ZIP64 sizes of the large file's local header and directory record are compared
    // byte for byte as well: a change to any byte of them fails the read-back, before the
    // data behind them is read.
    const std::size_t at_index = 1;
    ASSERT_EQ(entry_name(*list, at_index), "S/at.bin");
    const ZipEntryHeader& at = written->entries[at_index];
    ASSERT_TRUE(at.zip64_local);
    const std::uint64_t at_central =
        written->directory_offset + zip_central_record_bytes(2, written->entries[0]);
    EXPECT_EQ(
        changed_bytes_that_pass(archive_path, *list, *written,
                                {{at.local_offset, at.local_offset + zip_local_header_bytes(8, at)},
                                 {at_central, at_central + zip_central_record_bytes(8, at)}},
                                {0xFF}),
        std::vector<std::string>{});

    const ShellRun seven = run_shell("7z t -bd " + sh_quoted(archive_path));
    EXPECT_NE(seven.output.find("Everything is Ok"), std::string::npos) << seven.output;
    // name, local header offset, length and first bytes of each member, as zipfile reads them.
    const ShellRun listed = run_shell(
        "python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.header_offset, i.file_size, z.open(i).read(4).decode())\" " +
        sh_quoted(archive_path));
    for (const auto& c : cases) {
        const std::string member = "S/" + std::string(c.name);
        const auto at = listed.output.find(member + " ");
        ASSERT_NE(at, std::string::npos) << listed.output;
        std::istringstream line(listed.output.substr(at + member.size()));
        std::uint64_t offset = 0, length = 0;
        std::string first;
        line >> offset >> length >> first;
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(first, "HEAD") << c.name;
        EXPECT_EQ(local_header_has_zip64(archive_path, offset), c.zip64) << c.name;
        const ShellRun unzip =
            run_shell("unzip -p " + sh_quoted(archive_path) + " " + member + " | head -c 4");
        EXPECT_EQ(unzip.output, "HEAD") << c.name;
    }
}

TEST(VerifyZip, ReaderErrorsInTheirForms) {
    TempDir dir;
    dir.write("not.zip", "plain text, no archive here");
    const EntryList list;
    const WrittenZip written{.entries = {ZipEntryHeader{}}};
    const auto bad =
        verify_zip((dir / "not.zip").string(), list, written, ProgressHandle::silent());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, CommandErrorKind::Io);
    EXPECT_TRUE(bad.error().message.starts_with("invalid Zip archive: ")) << bad.error().message;
    const auto missing =
        verify_zip((dir / "gone.zip").string(), list, written, ProgressHandle::silent());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CommandErrorKind::NotFound);
}

// A folder holding a file, an empty file, an empty folder, a link, a name that is not UTF-8,
// nested folders and a file long enough to be written in chunks (its local header completed
// after its data), listed and written as the archive does.
struct SmallArchive {
    TempDir dir;
    EntryList list;
    WrittenZip written;
    std::string path;
    std::string sound;
    SmallArchive() {
        dir.write("S/file.txt", std::string(20'000, 'a') + "end");
        dir.write("S/empty", "");
        dir.mkdir("S/hollow");
        fs::create_symlink("file.txt", dir / "S/link");
        dir.write("S/caf\xe9.txt", "latin-1");
        dir.write("S/deep/er/x.txt", "x");
        dir.write("S/big.log", std::string(kChunkBytes + 100'000, 'g'));
        auto listed =
            list_entries((dir / "S").string(), Rebuildable::Include, ProgressHandle::silent());
        EXPECT_TRUE(listed) << listed.error().message;
        list = std::move(*listed);
        path = (dir / "s.zip").string();
        auto made = write_archive(list, path, Level::Balanced);
        EXPECT_TRUE(made) << made.error().message;
        written = std::move(*made);
        sound = testing::read_file(path);
    }
    // Where entry `index`'s local header lies.
    [[nodiscard]] std::pair<std::uint64_t, std::uint64_t> local_header(std::size_t index) const {
        const ZipEntryHeader& header = written.entries[index];
        return {
            header.local_offset,
            header.local_offset + zip_local_header_bytes(entry_name(list, index).size(), header)};
    }
    [[nodiscard]] std::size_t index_of(std::string_view name) const {
        const std::vector<std::string> names = names_of(list);
        return static_cast<std::size_t>(std::ranges::find(names, name) - names.begin());
    }
};

// The read-back compares every header byte with what was written: a change to any byte of any
// local header, of the central directory or of the end records fails it (each byte is changed
// to its complement and to zero; the comparison is byte for byte, so any other change fails
// alike).
// unzip, 7z and Python's zipfile read the sound archive back whole.
TEST(VerifyZip, EveryChangedHeaderByteFails) {
    const SmallArchive a;
    ASSERT_EQ(a.list.entries.size(), 10u);
    ASSERT_GT(a.written.entries[a.index_of("S/big.log")].size, kChunkBytes);
    EXPECT_TRUE(verify_zip(a.path, a.list, a.written, ProgressHandle::silent()));
    expect_sound_archive(a.path, a.dir.path(), 10);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> headers;
    for (std::size_t i = 0; i < a.list.entries.size(); ++i) headers.push_back(a.local_header(i));
    headers.emplace_back(a.written.directory_offset, a.written.file_bytes);
    std::uint64_t header_bytes = 0;
    for (const auto& [from, to] : headers) header_bytes += to - from;
    EXPECT_GT(header_bytes, 900u);
    EXPECT_EQ(changed_bytes_that_pass(a.path, a.list, a.written, headers, {0xFF}),
              std::vector<std::string>{});
}

// Damage beyond one byte: in an entry's data, a name, the entry count, a file cut short or
// grown, a header rewrite that never reached the file, one member listed twice in place of
// another.
TEST(VerifyZip, DamageInEveryPart) {
    const SmallArchive a;
    const std::string& sound = a.sound;
    const std::size_t data_at = a.local_header(a.index_of("S/file.txt")).second;
    const std::size_t big_at = a.local_header(a.index_of("S/big.log")).first;
    const std::size_t b_name_at = a.local_header(a.index_of("S/empty")).first + 30;
    const std::size_t end_at = sound.rfind("PK\x05\x06");
    ASSERT_NE(end_at, std::string::npos);
    // The directory's records of two entries whose names take the same bytes.
    const auto record_at = [&](std::string_view name) {
        return sound.find(name, a.written.directory_offset) - 46;
    };
    const std::size_t empty_record = record_at("S/empty");
    const std::size_t deep_record = record_at("S/deep/");
    ASSERT_EQ(sound.substr(empty_record, 4), std::string("PK\x01\x02", 4));
    ASSERT_EQ(sound.substr(deep_record, 4), std::string("PK\x01\x02", 4));
    const std::size_t record_bytes = 46 + 7;
    struct Case {
        std::string_view label;
        std::function<void(std::string&)> damage;
        std::string message;
    };
    const Case cases[] = {
        {"data", [&](std::string& bytes) { bytes[data_at + 4] ^= 0x55; },
         "S/file.txt did not verify"},
        {"local name", [&](std::string& bytes) { bytes[b_name_at + 2] = 'c'; },
         "invalid Zip archive: Invalid local file header"},
        {"entry count", [&](std::string& bytes) { bytes[end_at + 10] = 12; },
         "The archive holds 12 entries instead of 10"},
        {"cut short", [&](std::string& bytes) { bytes.resize(bytes.size() - 10); },
         "invalid Zip archive: "},
        {"grown", [&](std::string& bytes) { bytes.push_back('\0'); }, "invalid Zip archive: "},
        {"header rewrite lost",
         [&](std::string& bytes) { std::fill_n(bytes.begin() + big_at + 14, 12, '\0'); },
         "invalid Zip archive: Invalid local file header"},
        {"listed twice",
         [&](std::string& bytes) {
             bytes.replace(deep_record, record_bytes, sound.substr(empty_record, record_bytes));
         },
         "invalid Zip archive: Invalid central directory file header"},
    };
    for (const Case& c : cases) {
        std::string bytes = sound;
        c.damage(bytes);
        const fs::path damaged = a.dir / "damaged.zip";
        std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
        const auto verified =
            verify_zip(damaged.string(), a.list, a.written, ProgressHandle::silent());
        ASSERT_FALSE(verified) << c.label;
        EXPECT_EQ(verified.error().kind, CommandErrorKind::Io) << c.label;
        EXPECT_TRUE(verified.error().message.starts_with(c.message))
            << c.label << ": " << verified.error().message;
    }
}

// ---------------------------------------------------------------------------------------
// Depth.

// A chain far deeper than a whole path can reach goes into the archive whole, and outside
// readers take it back.
TEST(CreateArchive, ChainBelowThePathLimitArchivedAndReadBack) {
    TempDir dir;
    dir.mkdir("out");
    const fs::path top = dir / "chain";
    constexpr int kLevels = 5000;
    vantorel::testing::make_bare_chain(top, kLevels, 3000);
    const ArchiveRequest request{.source = top.string(),
                                 .destination_dir = (dir / "out").string(),
                                 .file_name = "chain",
                                 .verify = true};
    const auto made = archived(request);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(made->verified);
    EXPECT_EQ(made->entries, kLevels + 2u);
    EXPECT_EQ(made->source_bytes, 3000u);
    // unzip shortens names past its own limit of 4,096 bytes, with a warning for each, and
    // still tests every member's data: each reads "OK", none "bad".
    const ShellRun unzip = run_shell(
        "unzip -t " + sh_quoted(made->archive_path) +
        " 2>&1 | grep -v 'filename too long--truncating' | awk '/ OK$/ { ok++ } /bad|At least one "
        "error/ { bad++ } END { print ok + 0, bad + 0 }'");
    EXPECT_EQ(unzip.output, fmt::format("{} 0\n", kLevels + 2));
    const ShellRun module = run_shell(
        "python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "names = z.namelist()\n"
        "deepest = 'chain/' + 'd/' * int(sys.argv[2]) + 'f'\n"
        "print(z.testzip(), len(names), names[-1] == deepest, z.read(deepest) == b'x' * 3000)\" " +
        sh_quoted(made->archive_path) + " " + std::to_string(kLevels));
    EXPECT_EQ(module.output, fmt::format("None {} True True\n", kLevels + 2));
    EXPECT_TRUE(vantorel::testing::remove_chain(top));
}

// The estimate counts what the archive holds besides data: every entry's headers with its
// whole name, twice. In a deep chain the names take thousands of times what the files hold, and
// an archive that stores its files takes exactly what the estimate says.
TEST(ArchiveEstimate, CountsTheNamesTheArchiveHolds) {
    TempDir dir;
    dir.mkdir("out");
    const fs::path top = dir / "chain";
    constexpr int kLevels = 3000;
    vantorel::testing::make_bare_chain(top, kLevels, 100);
    dir.write("chain/a.txt", "ten bytes!");
    dir.write("chain/d/b.bin", std::string(300, 'b'));
    fs::create_symlink("a.txt", top / "d" / "link");
    const auto measured = measure_source(top.string(), false, ProgressHandle::silent());
    ASSERT_TRUE(measured) << measured.error().message;
    const std::uint64_t data = 10 + 300 + 100 + 5;  // the link's data is its target
    EXPECT_EQ(measured->tree.nodes[0].bytes, data);
    EXPECT_GT(measured->zip_bytes, 10'000 * data);
    const ArchiveRequest request{.source = top.string(),
                                 .destination_dir = (dir / "out").string(),
                                 .file_name = "chain",
                                 .level = Level::Store,
                                 .verify = true};
    const auto made = archived(request);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->archive_bytes, measured->zip_bytes);
    EXPECT_TRUE(vantorel::testing::remove_chain(top));
}

// Past 4 GiB the estimate counts the ZIP64 fields too: a large file's sizes in its local header
// and directory record, the offsets of the entries that lie past 4 GiB, and the ZIP64 end
// records. The figures follow the records' layout: 30 bytes of local header and 46 of
// directory record with the name, 20 and 20 for a large file's sizes, 12 for an offset, 98 for
// the end records with their ZIP64 forms.
TEST(ArchiveEstimate, CountsZip64FieldsPastFourGigabytes) {
    TempDir dir;
    dir.write("S/a.txt", "a");
    const fs::path big = dir.write("S/big.bin", "");
    fs::resize_file(big, 4'400'000'000);
    dir.write("S/c.txt", "cc");
    dir.write("S/d.txt", "ddd");
    const auto measured = measure_source((dir / "S").string(), false, ProgressHandle::silent());
    ASSERT_TRUE(measured) << measured.error().message;
    const std::uint64_t data = 1 + 4'400'000'000 + 2 + 3;
    const std::uint64_t local = (30 + 2) + (30 + 7) + (30 + 9 + 20) + (30 + 7) + (30 + 7);
    const std::uint64_t central = (46 + 2) + (46 + 7) + (46 + 9 + 20) + 2 * (46 + 7 + 12);
    EXPECT_EQ(measured->zip_bytes, data + local + central + 98);
    const auto list =
        list_entries((dir / "S").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(list);
    EXPECT_EQ(stored_zip_bytes(*list), measured->zip_bytes);

    // Below 4 GiB the same layout is what a stored archive takes, byte for byte.
    dir.write("T/file.txt", "some text");
    dir.mkdir("T/hollow");
    fs::create_symlink("file.txt", dir / "T/link");
    const auto small =
        list_entries((dir / "T").string(), Rebuildable::Include, ProgressHandle::silent());
    ASSERT_TRUE(small);
    const auto written = write_archive(*small, (dir / "t.zip").string(), Level::Store);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(stored_zip_bytes(*small), written->file_bytes);
    EXPECT_EQ(fs::file_size(dir / "t.zip"), written->file_bytes);
}

// Builds `levels` folders named `folder` below `top` (created) and the file `file` at the
// bottom, from open folders.
void make_named_chain(const fs::path& top, int levels, const std::string& folder,
                      const std::string& file) {
    fs::create_directories(top);
    UniqueFd here(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(here.valid());
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(here.get(), folder.c_str(), 0755), 0) << level;
        here = UniqueFd(::openat(here.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(here.valid()) << level;
    }
    const UniqueFd out(::openat(here.get(), file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(out.valid());
    ASSERT_EQ(::write(out.get(), "deep", 4), 4);
}

// A zip entry's name holds 65,535 bytes: an entry whose name reaches that goes in, one byte more
// is refused before anything is written, and the estimate refuses a folder or a file past it in
// the same words. Folders of 255 bytes: "T/" then 256 bytes a level.
TEST(CreateArchive, NamesUpToTheZipLimit) {
    const std::string folder(255, 'n');
    struct Case {
        std::string_view label;
        int levels;
        std::size_t file_name_bytes;
        std::string_view refused_bytes;  // empty: archived
    };
    const Case cases[] = {
        {"file name at the limit", 255, 253, ""},
        {"file name one byte past it", 255, 254, "65,536"},
        {"folder name past it", 256, 1, "65,538"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.mkdir("out");
        const fs::path top = dir / "T";
        make_named_chain(top, c.levels, folder, std::string(c.file_name_bytes, 'f'));
        const ArchiveRequest request{.source = top.string(),
                                     .destination_dir = (dir / "out").string(),
                                     .file_name = "t",
                                     .verify = true};
        const auto made = archived(request);
        const auto estimated = measure_source(top.string(), false, ProgressHandle::silent());
        if (c.refused_bytes.empty()) {
            ASSERT_TRUE(made) << c.label << ": " << made.error().message;
            EXPECT_TRUE(estimated) << c.label;
            const ShellRun module = run_shell(
                "python3 -c \"import sys, zipfile\n"
                "z = zipfile.ZipFile(sys.argv[1])\n"
                "last = z.infolist()[-1]\n"
                "print(z.testzip(), len(last.filename.encode()), z.read(last))\" " +
                sh_quoted(made->archive_path));
            EXPECT_EQ(module.output, "None 65535 b'deep'\n") << c.label;
        } else {
            ASSERT_FALSE(made) << c.label;
            EXPECT_EQ(made.error().kind, CommandErrorKind::Invalid) << c.label;
            EXPECT_TRUE(made.error().message.starts_with("T/" + std::string(46, 'n') + "\u2026"))
                << made.error().message;
            EXPECT_TRUE(made.error().message.ends_with(fmt::format(
                " cannot go into a zip archive: its name there would take {} bytes, and a zip "
                "entry's name holds at most 65,535",
                c.refused_bytes)))
                << made.error().message;
            EXPECT_TRUE(fs::is_empty(dir / "out")) << c.label;
            ASSERT_FALSE(estimated) << c.label;
            EXPECT_EQ(estimated.error(), made.error()) << c.label;
        }
        EXPECT_TRUE(vantorel::testing::remove_chain(top)) << c.label;
    }
}

std::string repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out.append(text);
    return out;
}

// A chain deeper than any zip entry's name can reach is refused, by the archive and the
// estimate in the same words, at the first folder past the limit ("chain/" then "d/" a level:
// 65,536 bytes at level 32,765), before anything is written.
TEST(CreateArchive, ChainPastTheZipLimitRefusedBeforeWriting) {
    TempDir dir;
    dir.mkdir("out");
    const fs::path top = dir / "chain";
    // Deeper than the limit by thousands of levels; what lies below the limit is never reached.
    vantorel::testing::make_bare_chain(top, 40'000, 10);
    const ArchiveRequest request{.source = top.string(),
                                 .destination_dir = (dir / "out").string(),
                                 .file_name = "chain",
                                 .trash_source_after = true};
    const auto made = archived(request);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(),
              CommandError::invalid(
                  "chain/" + repeated("d/", 21) + "\u2026" + repeated("d/", 24) +
                  " cannot go into a zip archive: its name there would take 65,536 bytes, and a "
                  "zip entry's name holds at most 65,535"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    scanner::ScanOptions options;
    options.small_file_threshold = scanner::kFoldEveryFile;
    options.logical_sizes = true;
    const auto tree = scanner::scan_folder(top.string(), options, ProgressHandle::silent());
    ASSERT_TRUE(tree);
    const auto estimated = check_tree_names(*tree, "chain");
    ASSERT_FALSE(estimated);
    EXPECT_EQ(estimated.error(), made.error());
    EXPECT_TRUE(fs::exists(top));
    // The delete walk takes the chain away in a fraction of the time rm takes.
    const UniqueFd parent(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_FALSE(fsutil::delete_entry(parent.get(), "chain").failure);
}

// At a desktop's open-file limit a folder of thousands of folders, each with folders below it,
// is archived whole: the folders kept open for reaching what they hold stay within the limit,
// and all of them are closed once the archive is done. Each file has its own content, so a
// file read from the wrong folder would not pass.
TEST(CreateArchive, ThousandsOfFoldersAtADesktopOpenFileLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit desktop = saved;
    desktop.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    TempDir dir;
    dir.mkdir("out");
    constexpr int kFolders = 3000;
    for (int i = 0; i < kFolders; ++i)
        dir.write(fmt::format("T/f{:04}/a/b/file", i), fmt::format("file {} of T", i));
    const ArchiveRequest request{.source = (dir / "T").string(),
                                 .destination_dir = (dir / "out").string(),
                                 .file_name = "t",
                                 .verify = true};
    const auto made = archived(request);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->entries, 1u + 4u * kFolders);
    EXPECT_EQ(platform::walk_fds_open(), 0u);
    // Every member compared with the file it came from.
    expect_sound_archive(made->archive_path, dir.path(), made->entries);
}

// Once the walks' descriptors run short, a deep chain is still reached folder by folder from
// the one above it, never by its whole run of names from the last folder held: listing and
// writing open each folder about once, however deep (a walk that went by names would open
// some thirty folders for each). The chain reads back whole.
TEST(CreateArchive, DeepChainOpensEachFolderOnceWhenDescriptorsRunShort) {
    TempDir dir;
    dir.mkdir("out");
    const fs::path top = dir / "chain";
    constexpr int kLevels = 3000;
    vantorel::testing::make_bare_chain(top, kLevels, 100);
    platform::set_walk_fd_keep_limit_for_testing(8);
    const std::uint64_t opened_before = platform::walk_fds_opened();
    const ArchiveRequest request{.source = top.string(),
                                 .destination_dir = (dir / "out").string(),
                                 .file_name = "chain",
                                 .verify = true};
    const auto made = archived(request);
    const std::uint64_t opened = platform::walk_fds_opened() - opened_before;
    platform::set_walk_fd_keep_limit_for_testing(0);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->entries, kLevels + 2u);
    EXPECT_LE(opened, 3u * kLevels);
    EXPECT_EQ(platform::walk_fds_open(), 0u);
    const ShellRun module = run_shell(
        "python3 -c \"import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(z.testzip(), len(z.namelist()), z.read('chain/' + 'd/' * 3000 + 'f') == b'x' * "
        "100)\" " +
        sh_quoted(made->archive_path));
    EXPECT_EQ(module.output, fmt::format("None {} True\n", kLevels + 2));
    EXPECT_TRUE(vantorel::testing::remove_chain(top));
}

}  // namespace
}  // namespace vantorel::archive
