// Photos libraries: the search and its order, the System Photo Library preference, the
// reading of a private copy of each database, the verdict, and the analysis job.

#include "photos/photos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "photos/database.h"
#include "photos/libraries.h"
#include "photos/verdict.h"
#include "platform/words.h"
#include "support/files.h"
#include "support/isolated_env.h"
#include "support/photos_fixture.h"
#include "support/rerun.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantorel::photos {
namespace {

namespace fs = std::filesystem;
using testing::AssetRow;
using testing::IsolatedEnv;
using testing::PhotosSchema;
using testing::ResourceRow;
using testing::TempDir;

// ---- Finding libraries ---------------------------------------------------------------------

struct HomeCase {
    // Label shown by SCOPED_TRACE when a case fails.
    std::string name;
    // Folders made under the home folder, relative to it.
    std::vector<std::string> folders;
    /// link path -> target, both relative to the home folder.
    std::map<std::string, std::string> links;
    // Regular files written under home with the content "x", to show that a file with a library's
    // name is not a library.
    std::vector<std::string> files;
    // Library paths relative to home, in the exact order find_photos_libraries must return them
    // once made absolute.
    std::vector<std::string> expected;
};

// Each case builds a fresh home and compares the whole ordered list. The expected lists show the
// search rules. The default "Pictures/Photos Library.photoslibrary" comes first. The search covers
// the home folder itself, Pictures, and one folder below Pictures ("Pictures/a/b/Deep" is missed),
// but no other folder of home ("Elsewhere/Real" is missed). Matching is case-insensitive on the
// extension and needs a stem ("Trip.PhotosLibrary" is kept, ".photoslibrary" is not). Only real
// folders count, never files or links.
TEST(FindPhotosLibraries, FixtureHomes) {
    const std::vector<HomeCase> cases{
        {"default first, then path order",
         {"Pictures/Photos Library.photoslibrary", "Pictures/Archive/Old.photoslibrary",
          "Family.photoslibrary"},
         {},
         {},
         {"Pictures/Photos Library.photoslibrary", "Family.photoslibrary",
          "Pictures/Archive/Old.photoslibrary"}},
        {"two folders down is not searched",
         {"Pictures/a/b/Deep.photoslibrary", "Pictures/a/Near.photoslibrary"},
         {},
         {},
         {"Pictures/a/Near.photoslibrary"}},
        {"links named like a library, and links to folders, are not followed",
         {"Elsewhere/Real.photoslibrary", "Elsewhere/Inner/Hidden.photoslibrary"},
         {{"Pictures/Linked.photoslibrary", "../Elsewhere/Real.photoslibrary"},
          {"Pictures/Shortcut", "../Elsewhere/Inner"}},
         {},
         {}},
        {"a dot-named entry, capitals, a file and no extension",
         {"Pictures/.photoslibrary", "Pictures/Trip.PhotosLibrary", "Pictures/photoslibrary",
          "Pictures/Trip.photoslibraryx"},
         {},
         {"Pictures/File.photoslibrary"},
         {"Pictures/Trip.PhotosLibrary"}},
        {"no default library: path order only",
         {"Zoo.photoslibrary", "Pictures/B.photoslibrary", "Pictures/A/C.photoslibrary",
          "Pictures/A.photoslibrary"},
         {},
         {},
         {"Pictures/A/C.photoslibrary", "Pictures/A.photoslibrary", "Pictures/B.photoslibrary",
          "Zoo.photoslibrary"}},
        {"no Pictures folder", {"Documents"}, {}, {}, {}},
    };
    // The remaining fields are listed in the order the fixture builds them: folders, then files,
    // then links, each within a new TempDir so no case sees another's entries.
    for (const HomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        for (const auto& folder : c.folders) home.mkdir(folder);
        for (const auto& file : c.files) home.write(file, "x");
        for (const auto& [link, target] : c.links) {
            // std::filesystem::create_directory_symlink does not make missing parents, so the
            // link's folder is made first.
            fs::create_directories((home / link).parent_path());
            // Targets such as "../Elsewhere/Real.photoslibrary" resolve from the link's own folder
            // (Pictures), so each link points at a real folder that the search must still not
            // reach.
            fs::create_directory_symlink(target, home / link);
        }
        std::vector<std::string> expected;
        // find_photos_libraries returns absolute paths, so each expected entry is joined onto this
        // case's home before comparing.
        for (const auto& relative : c.expected) expected.push_back((home / relative).string());
        // The comparison is of whole vectors, so order matters. In the path-order case
        // "Pictures/A/C.photoslibrary" precedes "Pictures/A.photoslibrary". The paths are compared
        // component by component, and the component "A" precedes "A.photoslibrary".
        EXPECT_EQ(find_photos_libraries(home.str()), expected);
    }
}

// is_photos_library checks the name and that a folder exists there. A trailing slash and any
// capitalisation of the extension are accepted. A path whose last component is "..", a missing
// folder and "/" are not, even though "A.photoslibrary/.." resolves to an existing folder.
TEST(IsPhotosLibrary, Names) {
    TempDir dir;
    dir.mkdir("A.photoslibrary");
    dir.mkdir("Trip.2019.PHOTOSLIBRARY");
    struct Case {
        std::string path;
        bool expected;
    };
    const std::vector<Case> cases{
        {dir.str() + "/A.photoslibrary", true},         {dir.str() + "/A.photoslibrary/", true},
        {dir.str() + "/Trip.2019.PHOTOSLIBRARY", true}, {dir.str() + "/A.photoslibrary/..", false},
        {dir.str() + "/Missing.photoslibrary", false},  {"/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_photos_library(c.path), c.expected) << c.path;
    // library_name strips only the final extension, whatever its case, so the earlier dot in
    // "Trip.2019" stays.
    EXPECT_EQ(library_name(dir.str() + "/Trip.2019.PHOTOSLIBRARY"), "Trip.2019");
    EXPECT_EQ(library_name("/home/u/Pictures/Photos Library.photoslibrary"), "Photos Library");
    // With nothing before the extension there is no stem to keep, so the whole name is returned
    // unchanged.
    EXPECT_EQ(library_name("/home/u/.photoslibrary"), ".photoslibrary");
}

// ---- The System Photo Library ----------------------------------------------------------------

std::string xml_preference(const std::string& value_element) {
    // Wraps one value element in an XML property list under SystemLibraryPath, so the XML cases
    // differ only in the value's type and text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>SystemLibraryPath</key>" +
           value_element + "</dict></plist>\n";
}

// Builds the same one-key dictionary with libplist and serialises it in binary form, giving the
// binary preference case its file content.
std::string binary_preference(const std::string& path) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "SystemLibraryPath", plist_new_string(path.c_str()));
    char* bytes = nullptr;
    std::uint32_t length = 0;
    // plist_to_bin allocates the output buffer, which is copied into the string and then released
    // with std::free.
    plist_to_bin(dict, &bytes, &length);
    // The length is passed explicitly because binary property lists contain NUL bytes that a
    // C-string constructor would stop at.
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(dict);
    return out;
}

TEST(SystemPhotoLibrary, PreferenceForms) {
    TempDir home;
    const fs::path library = home.mkdir("Pictures/Trips.photoslibrary");
    home.mkdir("Pictures/Photos Library.photoslibrary");
    // A link to the Trips library, used by the case that names the library through it.
    fs::create_directory_symlink(library, home / "TripsLink");
    const std::string lib = library.string();
    struct Case {
        std::string name;
        // Bytes written as the preference file.
        std::optional<std::string> file;  // nothing: no preference file
        // What system_photo_library_path must return.
        std::optional<std::string> expected;
        // Whether is_system_library must treat the Trips library as the System Photo Library for
        // this preference.
        bool trips_is_system;
    };
    const std::vector<Case> cases{
        {"binary", binary_preference(lib), lib, true},
        {"XML", xml_preference("<string>" + lib + "</string>"), lib, true},
        {"text", "{\n  SystemLibraryPath = \"" + lib + "\"; // set by the system\n}\n", lib, true},
        {"text, bare words", "{ Other = (1, 2,); SystemLibraryPath = /nowhere/x; }", "/nowhere/x",
         false},
        {"file URL with a trailing slash", xml_preference("<string>file://" + lib + "/</string>"),
         lib + "/", true},
        {"exactly file://", xml_preference("<string>file://</string>"), "", false},
        {"percent escapes stay", xml_preference("<string>file:///a%20b</string>"), "/a%20b", false},
        {"a number", xml_preference("<integer>7</integer>"), std::nullopt, false},
        {"a dictionary", xml_preference("<dict/>"), std::nullopt, false},
        {"a link to the library",
         xml_preference("<string>" + (home / "TripsLink").string() + "</string>"),
         (home / "TripsLink").string(), true},
        {"not a property list", "SystemLibraryPath", std::nullopt, false},
        {"no file", std::nullopt, std::nullopt, false},
    };
    // The default library is the System Photo Library only when the preference gives no value.
    const std::string default_library = (home / "Pictures/Photos Library.photoslibrary").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file so each case sees only its own. std::filesystem::remove
        // returns false for a missing file rather than throwing.
        fs::remove(home / kLibraryPreference);
        if (c.file) home.write(kLibraryPreference, *c.file);
        const auto path = system_photo_library_path(home.str());
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(is_system_library(lib, path, home.str()), c.trips_is_system);
        // Without a preference value the default library is the System Photo Library; with an
        // empty one, no library is.
        EXPECT_EQ(is_system_library(default_library, path, home.str()), !path.has_value());
    }
}

// ---- Reading the database --------------------------------------------------------------------

using Counts = PhotosCloudCounts;

// A default schema with the named columns left out of the fixture database, for cases that test a
// missing column.
PhotosSchema dropping(std::set<std::string> columns) {
    PhotosSchema schema;
    schema.dropped = std::move(columns);
    return schema;
}
// A default schema edited by the callback, for cases that rename or omit whole tables.
PhotosSchema shaped(const std::function<void(PhotosSchema&)>& change) {
    PhotosSchema schema;
    change(schema);
    return schema;
}
// Shorthand for a figure the analysis cannot work out from the schema it finds.
constexpr auto kNone = std::nullopt;

// One database shape together with the eight figures and the iCloud answer that
// analyze_photos_database must give for it.
struct SchemaCase {
    std::string name;
    PhotosSchema schema;
    std::vector<ResourceRow> resources;
    Counts expected;
    bool icloud;
};

// The same sample assets are written under each schema. The expected figures show which column
// feeds which figure. Without ZTRASHEDSTATE the first, second and fourth counts each grow by one,
// the fifth grows by 8000, and the last two are absent. Without ZREMOTEAVAILABILITY the fourth to
// sixth figures are absent. Without ZRECIPEID the fifth falls from 131000 to 3000. A missing asset
// table gives no figures and iCloud off.
TEST(AnalyzePhotosDatabase, SchemaCases) {
    IsolatedEnv env;
    const auto sample = testing::sample_resources();
    // A single resource row that the full schema matches to nothing. It shows that sums over no
    // rows are reported as 0, not as absent.
    const std::vector<ResourceRow> nothing_here{{2, 32000, 0, 1, 0, 1, 0}};
    const std::vector<SchemaCase> cases{
        {"every column", {}, sample, {3, 2, 1, 2, 131000, 4000, 1, 8000}, true},
        {"ZGENERICASSET",
         shaped([](PhotosSchema& s) { s.asset_table = "ZGENERICASSET"; }),
         sample,
         {3, 2, 1, 2, 131000, 4000, 1, 8000},
         true},
        {"no asset table",
         shaped([](PhotosSchema& s) { s.asset_table_present = false; }),
         sample,
         {},
         false},
        {"cloud GUID without local state",
         dropping({"ZCLOUDLOCALSTATE"}),
         sample,
         {3, 2, kNone, 2, 131000, 4000, 1, 8000},
         true},
        {"no ZTRASHEDSTATE",
         dropping({"ZTRASHEDSTATE"}),
         sample,
         {4, 3, 1, 3, 139000, 4000, kNone, kNone},
         true},
        {"no ZREMOTEAVAILABILITY",
         dropping({"ZREMOTEAVAILABILITY"}),
         sample,
         {3, 2, 1, kNone, kNone, kNone, 1, 8000},
         true},
        {"only ZDATASTORESUBTYPE",
         dropping({"ZRECIPEID"}),
         sample,
         {3, 2, 1, 2, 3000, 4000, 1, 8000},
         true},
        {"published rows counted without the column",
         dropping({"ZCLOUDBATCHPUBLISHDATE"}),
         sample,
         {4, 3, 1, 3, 147000, 4000, 1, 8000},
         true},
        {"no original columns",
         dropping({"ZRECIPEID", "ZDATASTORESUBTYPE"}),
         sample,
         {3, 2, 1, kNone, kNone, kNone, 1, kNone},
         true},
        {"no resource table",
         shaped([](PhotosSchema& s) { s.resource_table_present = false; }),
         sample,
         {3, 2, 1, kNone, kNone, kNone, 1, kNone},
         true},
        {"no original on this Mac: sums are 0", {}, nothing_here, {3, 2, 1, 0, 0, 0, 1, 0}, true},
    };
    for (const SchemaCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path library = dir / "L.photoslibrary";
        testing::write_photos_database(library / "database/Photos.sqlite", c.schema,
                                       testing::sample_assets(), c.resources);
        // The fixture leaves no write-ahead log, so these cases read the main file alone.
        ASSERT_FALSE(fs::exists(library / "database/Photos.sqlite-wal"));
        const DatabaseFindings findings = analyze_photos_database(library.string());
        EXPECT_EQ(findings.status, LibraryStatus::Ok);
        EXPECT_EQ(findings.counts, c.expected);
        EXPECT_EQ(findings.icloud_enabled, c.icloud);
        // The private copy in the isolated temporary folder is removed after every analysis, so
        // none remains between cases.
        EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
    }
}

// An open writer in WAL mode with automatic checkpoints off keeps the three inserted rows only in
// the "-wal" file. The expected {2, 1, 1, 1, 500, 0, 0, 0} can then be reached only if the private
// copy takes the log along with the main file.
TEST(AnalyzePhotosDatabase, CountsRowsThatExistOnlyInTheWriteAheadLog) {
    IsolatedEnv env;
    TempDir dir;
    const fs::path file = dir / "L.photoslibrary/database/Photos.sqlite";
    testing::write_photos_database(file, {}, {}, {});
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "INSERT INTO ZASSET VALUES (1, 0, NULL, 1, 'g1');"
                           "INSERT INTO ZASSET VALUES (2, 0, NULL, 0, NULL);"
                           "INSERT INTO ZINTERNALRESOURCE VALUES (1, 1, 500, 1, 1, 0, 1, 0);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Confirms the rows really sit in the log and that the shared-memory file exists before the
    // analysis runs.
    ASSERT_GT(fs::file_size(file.string() + "-wal"), 0u);
    ASSERT_TRUE(fs::exists(file.string() + "-shm"));

    const DatabaseFindings findings = analyze_photos_database((dir / "L.photoslibrary").string());
    EXPECT_EQ(findings.status, LibraryStatus::Ok);
    EXPECT_EQ(findings.counts, (Counts{2, 1, 1, 1, 500, 0, 0, 0}));
    // The writer is closed only after the analysis, because closing the last connection in WAL
    // mode checkpoints the log into the main file, which would hide what this test checks.
    sqlite3_close(writer);
    EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
}

// Missing libraries, missing or garbage databases, and a log that is a folder all read as
// DatabaseUnreadable with no figures. The iCloud answer still comes from a "resources/cpl" folder,
// which is the only difference in the second garbage case.
TEST(AnalyzePhotosDatabase, UnreadableLibraries) {
    IsolatedEnv env;
    TempDir dir;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        DatabaseFindings expected;
    };
    // Expected findings with iCloud off.
    const DatabaseFindings unreadable{LibraryStatus::DatabaseUnreadable, {}, false};
    // Expected findings when the "resources/cpl" folder is present.
    const DatabaseFindings unreadable_cloud{LibraryStatus::DatabaseUnreadable, {}, true};
    const std::vector<Case> cases{
        {"missing library", [](const fs::path&) {}, unreadable},
        {"no database file", [](const fs::path& l) { fs::create_directories(l / "database"); },
         unreadable},
        {"not a database",
         [](const fs::path& l) {
             fs::create_directories(l / "database");
             std::ofstream(l / "database/Photos.sqlite") << "not a database at all";
         },
         unreadable},
        {"not a database, iCloud folder present",
         [](const fs::path& l) {
             fs::create_directories(l / "database");
             fs::create_directories(l / "resources/cpl");
             std::ofstream(l / "database/Photos.sqlite") << "not a database at all";
         },
         unreadable_cloud},
        {"the write-ahead log is a folder",
         [](const fs::path& l) {
             testing::write_photos_database(l / "database/Photos.sqlite", {}, {}, {});
             // A folder where the write-ahead log belongs, beside a valid database.
             fs::create_directories(l / "database/Photos.sqlite-wal");
         },
         unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own library under the shared folder, named after the case.
        const fs::path library = dir / (c.name + ".photoslibrary");
        c.make(library);
        EXPECT_EQ(analyze_photos_database(library.string()), c.expected);
        EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
    }
}

// A named pipe where the database or a companion stands (put there by anyone) is never opened
// for a blocking read: the library reads as unreadable at once, and no private copy stays.
TEST(AnalyzePhotosDatabase, PipesInPlaceOfTheDatabaseAreNeverWaitedOn) {
    // The loop puts a named pipe in place of the database, then of each companion file, in turn.
    IsolatedEnv env;
    TempDir dir;
    for (const std::string name : {"Photos.sqlite", "Photos.sqlite-wal", "Photos.sqlite-shm"}) {
        SCOPED_TRACE(name);
        const fs::path library = dir / (name + ".photoslibrary");
        testing::write_healthy_library(library);
        const fs::path pipe = library / "database" / name;
        // The regular file written by the fixture is removed first, because mkfifo fails on an
        // existing path.
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        DatabaseFindings findings;
        EXPECT_FALSE(testing::stuck_on_pipes(
            {pipe}, [&] { findings = analyze_photos_database(library.string()); }));
        // The pipe must give DatabaseUnreadable with no figures and iCloud off, the same result as
        // a garbage database.
        EXPECT_EQ(findings, (DatabaseFindings{LibraryStatus::DatabaseUnreadable, {}, false}));
        EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
    }
}

// Unprivileged cases: run as uid 65534 in a child (CI runs as root, who may read anything).
TEST(AnalyzePhotosDatabaseAsUser, RefusedLibraryAndLog) {
    // This test body only runs inside the child started by RefusedLibraryAndLogAsUnprivilegedUser,
    // which sets FIXTURE and TMPDIR.
    if (!testing::in_child_run()) GTEST_SKIP() << "runs only as the unprivileged child";
    const std::string root = std::getenv("FIXTURE");
    // The folder is mode 0700 and owned by root, so uid 65534 cannot enter it, which is reported
    // as NeedsFullDiskAccess.
    const auto locked = analyze_photos_database(root + "/Locked.photoslibrary");
    EXPECT_EQ(locked, (DatabaseFindings{LibraryStatus::NeedsFullDiskAccess, {}, false}));
    // The database is readable, but the log beside it is mode 0600. A refused companion makes the
    // library unreadable rather than a matter of access.
    const auto log = analyze_photos_database(root + "/Log.photoslibrary");
    EXPECT_EQ(log, (DatabaseFindings{LibraryStatus::DatabaseUnreadable, {}, false}));
    // The control library, with the same modes as the others, must read fine, so the two refusals
    // above come only from the modes changed for them.
    const auto fine = analyze_photos_database(root + "/Fine.photoslibrary");
    EXPECT_EQ(fine.status, LibraryStatus::Ok);
    // TMPDIR points the child at this folder, so any leftover private copy would be found here.
    EXPECT_TRUE(testing::private_folders(root + "/tmp").empty());
}

TEST(AnalyzePhotosDatabase, RefusedLibraryAndLogAsUnprivilegedUser) {
    // Only root can start a child as uid 65534.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to uid 65534";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    dir.mkdir("tmp");
    ::chmod((dir / "tmp").c_str(), 01777);
    for (const char* name : {"Locked", "Log", "Fine"}) {
        const fs::path library = dir / (std::string(name) + ".photoslibrary");
        testing::write_healthy_library(library);
        // Resets every entry to world-readable modes, so only the changes that follow refuse
        // anything.
        for (const auto& entry : fs::recursive_directory_iterator(library))
            ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
        ::chmod(library.c_str(), 0755);
    }
    ::chmod((dir / "Locked.photoslibrary").c_str(), 0700);
    // An empty log file, then made readable only by its owner, root.
    dir.write("Log.photoslibrary/database/Photos.sqlite-wal", "");
    ::chmod((dir / "Log.photoslibrary/database/Photos.sqlite-wal").c_str(), 0600);
    // Reruns this test binary as nobody, limited to the child test, with FIXTURE and TMPDIR
    // pointing into the fixture.
    const auto run = testing::rerun_self(testing::as_nobody(), "AnalyzePhotosDatabaseAsUser.*",
                                         {{"FIXTURE", dir.str()}, {"TMPDIR", dir.str() + "/tmp"}});
    EXPECT_EQ(run.status, 0) << run.output;
    // A child that skipped would also exit 0, so the skip check is what makes the child's
    // expectations count.
    EXPECT_FALSE(run.skipped()) << run.output;
}

// ---- The private folder ----------------------------------------------------------------------

std::uint64_t fixed_clock() {
    // A constant clock, so the folder names the first attempt would take are known ahead.
    return 1000;
}

// The name is the prefix, the pid and a clock suffix. When something already stands at that name,
// the suffix steps by one (1000, then 1001, then 1002), and a folder or a link found there is left
// untouched. The folder is made with mode 0700 and is not a link. When the result goes out of
// scope it is removed together with its contents, and a link inside is removed without following
// it.
TEST(PrivateFolder, NeverTakesOverWhatStandsAtItsName) {
    TempDir dir;
    const std::string pid = std::to_string(::getpid());
    const std::string first = std::string(kPrivateFolderPrefix) + pid + "-1000";
    const std::string second = std::string(kPrivateFolderPrefix) + pid + "-1001";
    const std::string third = std::string(kPrivateFolderPrefix) + pid + "-1002";
    dir.write(first + "/planted.sqlite", "someone else's");
    dir.mkdir("elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / second);
    dir.write("outside/keep", "kept");
    {
        // Fails with a message when no folder could be made; error() gives the text.
        auto made = make_private_folder(dir.str(), &fixed_clock);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(made->name(), third);
        struct stat info {};
        // lstat is used rather than stat, so a link at the path would not pass as a folder.
        ASSERT_EQ(::lstat(made->path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        // What is inside goes with the folder; a link inside is removed, not followed.
        ASSERT_EQ(::symlinkat((dir / "outside").c_str(), made->fd(), "link"), 0);
        ASSERT_EQ(::mkdirat(made->fd(), "inner", 0700), 0);
    }
    // The folder is gone once its owner is destroyed at the end of the scope.
    EXPECT_FALSE(fs::exists(dir / third));
    EXPECT_EQ(testing::read_file(dir / first / "planted.sqlite"), "someone else's");
    EXPECT_TRUE(fs::is_symlink(dir / second));
    // The file reached through the inner link survives, so removal did not follow the link.
    EXPECT_EQ(testing::read_file(dir / "outside/keep"), "kept");

    // Missing parents are made.
    auto nested = make_private_folder((dir / "a/b").string(), &wall_clock_ns);
    ASSERT_TRUE(nested);
    EXPECT_TRUE(fs::is_directory(nested->path()));
}

// ---- The verdict -------------------------------------------------------------------------------

TEST(PhotosRebuildVerdict, NineRules) {
    // A case where every rule passes: ten assets, none local-only, and offloadable bytes present.
    // Each case below breaks one rule through with(), which edits a copy.
    const Counts all_in_icloud{10, 10, 0, 10, 52'000'000, 0, 0, 0};
    const auto with = [](Counts c, auto change) {
        change(c);
        return c;
    };
    // For reasons worded the same on both platforms.
    const auto same = [](std::string text) { return std::pair{text, text}; };
    // Each reason as the macOS build gives it, then the Linux build, where no Photos
    // application uploads the library or fills a new one.
    struct Case {
        std::string name;
        DatabaseFindings findings;
        bool system;
        std::optional<std::pair<std::string, std::string>> reason;
    };
    // Given when a needed figure is absent. In "figures absent" every figure, offloadable bytes
    // included, is absent, yet this reason wins over the nothing-to-gain reason.
    const std::pair<std::string, std::string> unknown{
        "Vantorel could not tell which photos finished uploading to iCloud on this version of "
        "macOS.",
        "Vantorel could not tell from this library which photos finished uploading to iCloud."};
    // Given when no bytes could be freed, whether offloadable bytes are 0 or absent.
    const std::pair<std::string, std::string> nothing{
        "This Mac already keeps only small versions, so a new library would not free more space.",
        "This library holds no originals that iCloud also has, so moving it would free nothing."};
    const std::vector<Case> cases{
        {"no access",
         {LibraryStatus::NeedsFullDiskAccess, all_in_icloud, true},
         true,
         std::pair{std::string(platform::kMacosWords.photos_needs_access),
                   std::string(platform::kLinuxWords.photos_needs_access)}},
        {"unreadable",
         {LibraryStatus::DatabaseUnreadable, all_in_icloud, true},
         true,
         same("Vantorel could not read this library's database, so it cannot confirm what is in "
              "iCloud.")},
        {"not the system library",
         {LibraryStatus::Ok, all_in_icloud, true},
         false,
         same("Only the System Photo Library syncs with iCloud Photos, so Vantorel cannot confirm "
              "this library is in iCloud.")},
        {"iCloud off",
         {LibraryStatus::Ok, all_in_icloud, false},
         true,
         std::pair{std::string("iCloud Photos looks off for this library. Turn it on in Photos "
                               "\u203A Settings \u203A iCloud and let everything upload first."),
                   std::string("iCloud Photos was off for this library, so Vantorel cannot "
                               "confirm its photos are in iCloud.")}},
        {"figures absent", {LibraryStatus::Ok, {}, true}, true, unknown},
        {"local-only bytes absent",
         {LibraryStatus::Ok, with(all_in_icloud, [](Counts& c) { c.local_only_bytes.reset(); }),
          true},
         true,
         unknown},
        {"one photo only here",
         {LibraryStatus::Ok, with(all_in_icloud, [](Counts& c) { c.local_only_assets = 1; }), true},
         true,
         std::pair{std::string("1 photo exists only on this Mac. Let it finish uploading to "
                               "iCloud first."),
                   std::string("1 photo exists only in this library, not in iCloud, so the "
                               "library has to stay.")}},
        {"many photos only here",
         {LibraryStatus::Ok, with(all_in_icloud, [](Counts& c) { c.local_only_assets = 1312; }),
          true},
         true,
         std::pair{std::string("1,312 photos exist only on this Mac. Let them finish uploading "
                               "to iCloud first."),
                   std::string("1,312 photos exist only in this library, not in iCloud, so the "
                               "library has to stay.")}},
        {"bytes only here",
         {LibraryStatus::Ok, with(all_in_icloud, [](Counts& c) { c.local_only_bytes = 4096; }),
          true},
         true,
         std::pair{std::string("Some originals exist only on this Mac. Let them finish uploading "
                               "to iCloud first."),
                   std::string("Some originals exist only in this library, not in iCloud, so "
                               "the library has to stay.")}},
        {"allowed", {LibraryStatus::Ok, all_in_icloud, true}, true, std::nullopt},
        {"nothing to gain",
         {LibraryStatus::Ok, with(all_in_icloud, [](Counts& c) { c.offloadable_bytes = 0; }), true},
         true,
         nothing},
        {"offloadable bytes absent",
         {LibraryStatus::Ok, with(all_in_icloud, [](Counts& c) { c.offloadable_bytes.reset(); }),
          true},
         true,
         nothing},
    };
    // Each case is judged with both word tables. A case is allowed exactly when it has no reason.
    // Each platform's text is compared separately.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OffloadVerdict macos =
            photos_rebuild_verdict(c.findings, c.system, platform::kMacosWords);
        const OffloadVerdict linux_verdict =
            photos_rebuild_verdict(c.findings, c.system, platform::kLinuxWords);
        EXPECT_EQ(macos.rebuild_allowed, !c.reason.has_value());
        EXPECT_EQ(linux_verdict.rebuild_allowed, !c.reason.has_value());
        EXPECT_EQ(macos.rebuild_blocked_reason,
                  c.reason ? std::optional(c.reason->first) : std::nullopt);
        EXPECT_EQ(linux_verdict.rebuild_blocked_reason,
                  c.reason ? std::optional(c.reason->second) : std::nullopt);
        // The system's own table is the one used without one given.
        EXPECT_EQ(photos_rebuild_verdict(c.findings, c.system),
                  photos_rebuild_verdict(c.findings, c.system, platform::words()));
    }
}

// Digits are grouped in threes with commas, as in the "1,312 photos" reason.
TEST(FormatCount, GroupsOfThree) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases{
        {2, "2"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(format_count(value), text);
}

// ---- The analysis job ------------------------------------------------------------------------

TEST(PhotosAnalyzeJob, PartsByClass) {
    IsolatedEnv env;
    env.write_system_tool(platform::SystemTool::Pgrep, "#!/bin/sh\nexit 1\n");
    const fs::path library = fs::path(env.home()) / "Pictures/Photos Library.photoslibrary";
    testing::write_healthy_library(library);
    const TempDir& d = env.dir();
    // The same library, addressed relative to the isolated folder's root.
    const std::string base = "home/Pictures/Photos Library.photoslibrary/";
    d.write(base + "Masters/a.jpg", std::string(40000, 'm'));
    d.write(base + "originals/b.jpg", std::string(20000, 'o'));
    d.write(base + "resources/derivatives/c.jpg", std::string(8000, 'd'));
    d.write(base + "resources/renders/e.jpg", std::string(12000, 'r'));
    d.write(base + "resources/cpl/f", std::string(5000, 'c'));
    d.write(base + "private/g", std::string(3000, 'g'));
    // Sums allocated bytes rather than file lengths, including the root itself, so a plain file at
    // the path is measured too.
    const auto measured = [&](const std::string& relative) {
        std::uint64_t total = 0;
        const fs::path root = d / (base + relative);
        total += testing::allocated_bytes(root);
        if (fs::is_directory(root))
            for (const auto& entry : fs::recursive_directory_iterator(root))
                total += testing::allocated_bytes(entry.path());
        return total;
    };

    const auto analysis = photos_analyze_job(ProgressHandle::silent());
    ASSERT_TRUE(analysis) << analysis.error().message;
    ASSERT_EQ(analysis->libraries.size(), 1u);
    const PhotosLibraryInfo& info = analysis->libraries[0];
    EXPECT_EQ(info.name, "Photos Library");
    EXPECT_TRUE(info.is_system_library);
    ASSERT_TRUE(info.parts);
    EXPECT_EQ(info.parts->originals, measured("Masters") + measured("originals"));
    EXPECT_EQ(info.parts->derivatives, measured("resources/derivatives"));
    EXPECT_EQ(info.parts->renders, measured("resources/renders"));
    EXPECT_EQ(info.parts->database, measured("database"));
    EXPECT_EQ(info.parts->other, measured("resources/cpl") + measured("private"));
    // The healthy fixture is the default, and so the System Photo Library, and it passes every
    // verdict rule.
    EXPECT_TRUE(info.offload.rebuild_allowed);
    EXPECT_FALSE(analysis->photos_running);

    // A file named "originals" counts as originals.
    fs::remove_all(library / "originals");
    fs::remove_all(library / "Masters");
    // A 30000-byte file in place of the folders, measured as originals.
    d.write(base + "originals", std::string(30000, 'f'));
    const auto again = photos_analyze_job(ProgressHandle::silent());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->libraries[0].parts->originals, measured("originals"));
}

// Each call advances a shared counter by 100 ms in nanoseconds, so every report finds the throttle
// interval already passed. The counter is static, so its value carries across tests.
std::uint64_t stepping_clock() {
    static std::atomic<std::uint64_t> now{0};
    return now += 100'000'000;
}

// The default library is read first and Other second, and only the default is the System Photo
// Library. The first update is "finding". Each library gets one "reading" update with zero bytes,
// in library order. "done" counts both libraries and sums their part totals, with no current
// library.
TEST(PhotosAnalyzeJob, TwoLibrariesProgressAndCancel) {
    IsolatedEnv env;
    env.write_system_tool(platform::SystemTool::Pgrep, "#!/bin/sh\nexit 1\n");
    const fs::path home = env.home();
    testing::write_healthy_library(home / "Pictures/Photos Library.photoslibrary", 100000);
    testing::write_local_only_library(home / "Other.photoslibrary");

    auto sink = std::make_shared<testing::RecordingSink>();
    const ProgressHandle progress(new_cancel_flag(), sink);
    const auto analysis = photos_analyze_job(progress);
    ASSERT_TRUE(analysis);
    ASSERT_EQ(analysis->libraries.size(), 2u);
    EXPECT_FALSE(analysis->libraries[1].is_system_library);
    std::vector<std::string> reading;
    std::optional<ProgressUpdate> done;
    for (const auto& u : sink->updates) {
        // The one unthrottled update before each library is read; the copy's own come after.
        if (u.phase == "reading" && u.bytes == 0) reading.push_back(u.current.value_or(""));
        if (u.phase == "done") done = u;
    }
    EXPECT_EQ(sink->updates.front().phase, "finding");
    EXPECT_EQ(reading,
              (std::vector<std::string>{analysis->libraries[0].path, analysis->libraries[1].path}));
    ASSERT_TRUE(done);
    // total and done count libraries, not bytes.
    EXPECT_EQ(done->total, 2u);
    EXPECT_EQ(done->done, 2u);
    EXPECT_EQ(done->bytes,
              analysis->libraries[0].parts->total() + analysis->libraries[1].parts->total());
    // The final update names no library in progress.
    EXPECT_FALSE(done->current);

    // Cancelled while measuring: "Cancelled", no "done". The clock moves 100 ms per reading, so
    // no measuring update is held back by the throttle.
    auto cancelling = std::make_shared<testing::RecordingSink>();
    const CancelFlag flag = new_cancel_flag();
    // The sink raises the cancel flag on the first "measuring" update, so the job stops partway
    // through measuring.
    cancelling->on_report = [flag](const ProgressUpdate& u) {
        if (u.phase == "measuring") flag->store(true);
    };
    bool measured = false;
    // The stepping clock keeps every measuring update from being held back by the throttle.
    const auto cancelled = photos_analyze_job(ProgressHandle(flag, cancelling, &stepping_clock));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), CommandError::cancelled());
    for (const auto& u : cancelling->updates) {
        EXPECT_NE(u.phase, "done");
        measured = measured || u.phase == "measuring";
    }
    EXPECT_TRUE(measured);
    // A cancelled job still leaves no private folder behind.
    EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
}

/// Makes the library's database a file of `size` bytes holding, besides its own pages at the
/// start, 64 KiB of data at each offset of `stretches`; the rest is holes.
void spread_database(const fs::path& library, std::uint64_t size,
                     const std::vector<std::uint64_t>& stretches) {
    // The existing database is opened without truncation, so its own pages at the start stay
    // intact.
    const fs::path file = library / "database/Photos.sqlite";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 64 << 10 is 65536 bytes, one stretch.
    const std::string data(64 << 10, 'd');
    for (const std::uint64_t at : stretches)
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(data.size()));
    // Extending past the last stretch (2 GiB plus 64 KiB) to 3 GiB leaves the gaps unallocated
    // where the file system supports holes.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// One GiB, 1073741824 bytes.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// A database of 3 GiB that is mostly holes is read through a copy that keeps them: the analysis
// succeeds with the library's figures and without writing gigabytes.
TEST(PhotosAnalyzeJob, SparseDatabaseIsRead) {
    IsolatedEnv env;
    env.write_system_tool(platform::SystemTool::Pgrep, "#!/bin/sh\nexit 1\n");
    const fs::path library = fs::path(env.home()) / "Pictures/Photos Library.photoslibrary";
    testing::write_healthy_library(library);
    // Findings from the dense database, taken before the file is spread, as the baseline.
    const auto dense = photos_analyze_job(ProgressHandle::silent());
    ASSERT_TRUE(dense);
    spread_database(library, 3 * kGiB, {kGiB, 2 * kGiB});
    // If the file already allocates a GiB, this file system keeps no holes, so the test cannot
    // tell a hole-keeping copy apart.
    if (testing::allocated_bytes(library / "database/Photos.sqlite") >= kGiB)
        GTEST_SKIP() << "no sparse files here";

    // Whatever the copy has allocated in the temporary folder, seen at each of its pieces.
    auto sink = std::make_shared<testing::RecordingSink>();
    std::uint64_t most_allocated = 0;
    sink->on_report = [&](const ProgressUpdate& u) {
        // Skips the zero-byte update sent before each library, so the sampling only runs while the
        // copy is under way.
        if (u.phase != "reading" || u.bytes == 0) return;
        for (const auto& folder : testing::private_folders(env.dir() / "tmp"))
            most_allocated =
                std::max(most_allocated, testing::du_bytes(env.dir() / "tmp" / folder));
    };
    const auto sparse =
        photos_analyze_job(ProgressHandle(new_cancel_flag(), sink, &stepping_clock));
    ASSERT_TRUE(sparse);
    // The spread database must yield the same findings as the dense one.
    EXPECT_EQ(sparse->libraries[0].findings, dense->libraries[0].findings);
    EXPECT_GT(most_allocated, 0u);
    // A copy that filled the holes would allocate about 3 GiB. Staying under 64 MiB shows the
    // holes were kept.
    EXPECT_LT(most_allocated, 64u << 20);
    EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
}

// A cancel raised while a database is copied ends the copy at its next piece, and the
// analysis with it: "Cancelled", the rest of the copy never made, no library after it read.
TEST(PhotosAnalyzeJob, CancelWhileTheDatabaseIsCopied) {
    IsolatedEnv env;
    env.write_system_tool(platform::SystemTool::Pgrep, "#!/bin/sh\nexit 1\n");
    const fs::path first = fs::path(env.home()) / "Pictures/Photos Library.photoslibrary";
    testing::write_healthy_library(first);
    testing::write_local_only_library(fs::path(env.home()) / "Other.photoslibrary");
    spread_database(first, 3 * kGiB, {kGiB, 2 * kGiB});

    auto sink = std::make_shared<testing::RecordingSink>();
    const CancelFlag flag = new_cancel_flag();
    // The flag is raised at the first copy piece, the first "reading" update with bytes above 0.
    sink->on_report = [flag](const ProgressUpdate& u) {
        if (u.phase == "reading" && u.bytes > 0) flag->store(true);
    };
    const auto cancelled = photos_analyze_job(ProgressHandle(flag, sink, &stepping_clock));
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), CommandError::cancelled());
    std::vector<std::uint64_t> copied;
    std::set<std::string> read;
    for (const auto& u : sink->updates) {
        // Cancelling during the copy stops the job before any library is measured.
        EXPECT_NE(u.phase, "measuring");
        EXPECT_NE(u.phase, "done");
        if (u.phase == "reading") read.insert(u.current.value_or(""));
        if (u.phase == "reading" && u.bytes > 0) copied.push_back(u.bytes);
    }
    // Only one piece is reported, and it is under 1 GiB, so the copy stopped well before the first
    // stretch of data.
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_LT(copied[0], kGiB);
    ASSERT_EQ(read.size(), 1u);
    // The current library is reported as the path converted by lossy_utf8, and only the first
    // library was ever read.
    EXPECT_EQ(*read.begin(), lossy_utf8(first.string()));
    EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
}

// The analysis ends, with the other library read, when one library's database is a pipe.
TEST(PhotosAnalyzeJob, EndsWhenADatabaseIsAPipe) {
    IsolatedEnv env;
    env.write_system_tool(platform::SystemTool::Pgrep, "#!/bin/sh\nexit 1\n");
    const fs::path home = env.home();
    const fs::path piped = home / "Pictures/Photos Library.photoslibrary";
    testing::write_healthy_library(piped);
    testing::write_local_only_library(home / "Other.photoslibrary");
    const fs::path pipe = piped / "database/Photos.sqlite";
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);

    // Starts as an error, so the assertion below fails unless the job returned and assigned its
    // own result.
    Result<PhotosAnalysis> analysis = std::unexpected(CommandError::cancelled());
    EXPECT_FALSE(testing::stuck_on_pipes(
        {pipe}, [&] { analysis = photos_analyze_job(ProgressHandle::silent()); }));
    ASSERT_TRUE(analysis) << analysis.error().message;
    ASSERT_EQ(analysis->libraries.size(), 2u);
    // A pipe in place of one database marks only that library unreadable, and the next library is
    // still read in order.
    EXPECT_EQ(analysis->libraries[0].findings.status, LibraryStatus::DatabaseUnreadable);
    EXPECT_EQ(analysis->libraries[1].findings.status, LibraryStatus::Ok);
    EXPECT_TRUE(testing::private_folders(env.dir() / "tmp").empty());
}

// The stubbed pgrep reports Running only when it exits 0 after being called with "-x Photos". Exit
// 1 means NotRunning. Any other exit, death by a signal, or a missing tool gives Unknown.
// photos_running and the analysis treat Unknown as not running.
TEST(PhotosProcess, ReadsPgrep) {
    IsolatedEnv env;
    struct Case {
        std::optional<std::string> script;
        PhotosProcess expected;
    };
    const std::vector<Case> cases{
        {"#!/bin/sh\n[ \"$1 $2\" = \"-x Photos\" ] && exit 0\nexit 3\n", PhotosProcess::Running},
        {"#!/bin/sh\nexit 1\n", PhotosProcess::NotRunning},
        {"#!/bin/sh\nexit 2\n", PhotosProcess::Unknown},
        {"#!/bin/sh\nkill -9 $$\n", PhotosProcess::Unknown},
        {std::nullopt, PhotosProcess::Unknown},
    };
    for (const Case& c : cases) {
        // Removes the previous stub, so the last case finds no tool at all.
        fs::remove(platform::system_tool_path(platform::SystemTool::Pgrep));
        if (c.script) env.write_system_tool(platform::SystemTool::Pgrep, *c.script);
        EXPECT_EQ(photos_process(), c.expected) << c.script.value_or("missing");
        EXPECT_EQ(photos_running(), c.expected == PhotosProcess::Running);
        // The analysis reads the same answer.
        const auto analysis = photos_analyze_job(ProgressHandle::silent());
        ASSERT_TRUE(analysis);
        EXPECT_EQ(analysis->photos_running, c.expected == PhotosProcess::Running);
    }
}

// Part names must match exactly, including case, so "masters" is Other. library_part classes
// top-level names of the library, and resource_part classes names under resources.
TEST(PhotosParts, TablesAreExactNames) {
    EXPECT_EQ(library_part("originals"), PartKind::Originals);
    EXPECT_EQ(library_part("Masters"), PartKind::Originals);
    EXPECT_EQ(library_part("masters"), PartKind::Other);
    EXPECT_EQ(library_part("database"), PartKind::Database);
    EXPECT_EQ(resource_part("derivatives"), PartKind::Derivatives);
    EXPECT_EQ(resource_part("renders"), PartKind::Renders);
    EXPECT_EQ(resource_part("cpl"), PartKind::Other);
}

}  // namespace
}  // namespace vantorel::photos
