/*
 * Tests the scan of project roots for build output: how roots are checked and reduced, what each
 * artifact found records, how idle time comes from the project folder and its git repository, and
 * how progress, cancellation and a folder removed mid-scan behave. Fixtures are built in temporary
 * folders, aged with utimensat and scanned against a fixed now, so idle days come out exact. One
 * test uses the real clock and real git, and the last runs the restore commands with python3 and
 * npm; both skip when those tools are missing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fsutil/dates.h"
#include "projects/scan.h"
#include "support/deep_chain.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vantorel::projects {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;
using testing::TempDir;

// Seconds in a day, for ages written as kNow minus a number of days.
constexpr std::int64_t kDay = 86'400;

// A fixed "now" for tests that age their fixtures.
constexpr std::int64_t kNow = 1'800'000'000;
// Passed as the scan's UnixClock, so idle days are counted from kNow and not from the real time.
std::int64_t fixed_now() {
    return kNow;
}

// A handle with a fresh cancel flag of its own, reporting to sink, for tests that watch phases or
// cancel.
ProgressHandle handle_for(const std::shared_ptr<RecordingSink>& sink) {
    return ProgressHandle(new_cancel_flag(), sink);
}

// Sets the modification time of `path` alone (links not followed).
void touch_at(const fs::path& path, std::int64_t when) {
    // Access and modification times are both set to when; AT_SYMLINK_NOFOLLOW sets a link's own
    // times, not its target's.
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Sets the modification time of `path` and everything below it (links not followed).
void age(const fs::path& path, std::int64_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    // symlink_status keeps a link to a folder from being treated as a folder, so nothing behind a
    // link is aged.
    if (fs::is_directory(fs::symlink_status(path)))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A project folder with a package.json and a node_modules holding one file.
void npm_project(const TempDir& dir, const std::string& project, const std::string& name) {
    // The name is written into package.json; DescribesEachArtifact expects it back as the
    // artifact's project_name.
    dir.write(project + "/package.json", "{\"name\":\"" + name + "\"}");
    dir.write(project + "/node_modules/left-pad/index.js", std::string(5000, 'x'));
}

Result<ProjectsScanResult> scan(const std::vector<std::string>& roots, const std::string& home,
                                UnixClock clock = &fixed_now) {
    // Uses a silent handle, so no progress is recorded; the clock defaults to fixed_now.
    return scan_projects(roots, home, ProgressHandle::silent(), clock);
}

// Linear search by exact path; nullptr when no artifact has that path, which the callers assert
// against before use.
const ProjectArtifact* find(const ProjectsScanResult& result, const std::string& path) {
    for (const ProjectArtifact& artifact : result.artifacts)
        if (artifact.path == path) return &artifact;
    return nullptr;
}

// Runs the command through the shell and returns std::system's raw status, which callers only
// compare with 0.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// No roots gives the home folder; a root inside a later one is dropped ("/a/b" falls to "/a"); the
// roots kept stay in input order; of two spellings of one folder the first is kept; "/ab" is not
// inside "/a" because only whole names count.
TEST(ReduceRoots, NestedRepeatedAndInvalid) {
    struct Case {
        std::vector<std::string> roots;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"/home/me"}},
        {{"/a/b", "/c", "/a"}, {"/c", "/a"}},
        {{"/Users/x/Dev", "/Users/x/Dev/app"}, {"/Users/x/Dev"}},
        {{"/d", "/d"}, {"/d"}},
        {{"/d/", "/d//"}, {"/d/"}},
        {{"/ab", "/a"}, {"/ab", "/a"}},
    };
    for (const Case& c : cases) {
        const auto got = reduce_roots(c.roots, "/home/me");
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.expected);
    }
    // A relative or empty root fails the whole call with Invalid, even beside a valid root, and
    // the message quotes the root as given.
    for (const std::string bad : {"Dev", "", "./x"}) {
        const auto got = reduce_roots({"/ok", bad}, "/home/me");
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, CommandErrorKind::Invalid);
        EXPECT_EQ(got.error().message, bad + " is not a full path to a folder");
    }
}

TEST(ScanProjects, RelativeRootFailsBeforeAnythingIsScanned) {
    TempDir dir;
    auto sink = std::make_shared<RecordingSink>();
    const auto got = scan_projects({dir.str(), "Dev"}, dir.str(), handle_for(sink), &fixed_now);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, "Dev is not a full path to a folder");
    // The sink got no report at all, so the roots are checked before the first phase is sent.
    EXPECT_EQ(sink->count(), 0u);
}

TEST(ScanProjects, EmptyRootsScanTheHomeFolderButNotItsLibrary) {
    TempDir home;
    // Two projects under the home folder; only the one outside Library is expected back.
    npm_project(home, "code/shop", "shop");
    npm_project(home, "Library/Caches/thing", "cached");
    const auto got = scan({}, home.str());
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->roots, std::vector<std::string>{home.str()});
    ASSERT_EQ(got->artifacts.size(), 1u);
    EXPECT_EQ(got->artifacts[0].path, (home / "code/shop/node_modules").string());
}

TEST(ScanProjects, MissingRootFailsWithTheScannersError) {
    TempDir dir;
    const auto got = scan({(dir / "gone").string()}, dir.str());
    ASSERT_FALSE(got.has_value());
    // A root that does not exist fails with NotFound instead of giving an empty result.
    EXPECT_EQ(got.error().kind, CommandErrorKind::NotFound);
}

TEST(ScanProjects, DescribesEachArtifact) {
    TempDir dir;
    npm_project(dir, "shop", "shop");
    dir.write("shop/pnpm-lock.yaml", "");
    dir.write("shop/.next/cache/x", std::string(100, 'n'));
    // Nested build output inside build output is never seen.
    dir.write("shop/node_modules/dep/node_modules/inner/index.js", "x");
    dir.write("crab/Cargo.toml", "[package]\nname = \"crab\"\n");
    dir.write("crab/target/debug/crab", std::string(200000, 'c'));
    dir.write("py/uv.lock", "");
    dir.write("py/.venv/pyvenv.cfg", "home = /usr/bin\n");
    dir.write("site/package.json", R"({"scripts": {"build": "vite build"}})");
    dir.write("site/dist/index.html", "<html>");
    // Hidden folders and bundles are not walked: nothing inside them is found.
    npm_project(dir, ".hidden/proj", "hidden");
    npm_project(dir, "Thing.app/Contents", "bundle");
    // Every entry, folders included, is set to 40 days before kNow, so idle_days below is exactly
    // 40.
    age(dir.path(), kNow - 40 * kDay);

    const auto got = scan({dir.str()}, "/nonexistent-home", &fixed_now);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Five artifacts from four projects: shop gives node_modules and .next, and crab, py and site
    // give one each; the nested node_modules, .hidden and Thing.app add none.
    ASSERT_EQ(got->artifacts.size(), 5u);
    EXPECT_EQ(got->project_count, 4u);
    std::uint64_t sum = 0;
    // Artifacts come sorted by bytes, largest first, and total_bytes is their sum.
    for (std::size_t i = 0; i < got->artifacts.size(); ++i) {
        sum += got->artifacts[i].bytes;
        if (i > 0) {
            EXPECT_GE(got->artifacts[i - 1].bytes, got->artifacts[i].bytes);
        }
    }
    EXPECT_EQ(got->total_bytes, sum);
    // target holds the 200000-byte file, the largest fixture, so it comes first.
    EXPECT_EQ(got->artifacts[0].name, "target");  // the largest first

    const ProjectArtifact* modules = find(*got, (dir / "shop/node_modules").string());
    const ProjectArtifact* next = find(*got, (dir / "shop/.next").string());
    ASSERT_TRUE(modules && next);
    EXPECT_EQ(modules->kind, fsutil::ArtifactKind::NodeModules);
    // The pnpm-lock.yaml beside package.json makes the restore command "pnpm install".
    EXPECT_EQ(modules->restore, "pnpm install");
    EXPECT_EQ(modules->risk, Risk::Safe);
    EXPECT_EQ(modules->project_path, (dir / "shop").string());
    EXPECT_EQ(modules->project_name, "shop");
    // Two files: left-pad's index.js and the nested inner/index.js, which is measured inside
    // node_modules though never listed as an artifact of its own.
    EXPECT_EQ(modules->files, 2u);
    // bytes sums the allocated size of every folder and file in the tree, node_modules itself
    // included, not the files' lengths.
    EXPECT_EQ(
        modules->bytes,
        testing::allocated_bytes(dir / "shop/node_modules") +
            testing::allocated_bytes(dir / "shop/node_modules/left-pad") +
            testing::allocated_bytes(dir / "shop/node_modules/left-pad/index.js") +
            testing::allocated_bytes(dir / "shop/node_modules/dep") +
            testing::allocated_bytes(dir / "shop/node_modules/dep/node_modules") +
            testing::allocated_bytes(dir / "shop/node_modules/dep/node_modules/inner") +
            testing::allocated_bytes(dir / "shop/node_modules/dep/node_modules/inner/index.js"));
    // Two build folders of one project share its name and activity.
    EXPECT_EQ(next->project_name, modules->project_name);
    EXPECT_EQ(next->last_activity, modules->last_activity);
    // .next is listed with no restore command.
    EXPECT_EQ(next->restore, std::nullopt);
    EXPECT_EQ(modules->idle_days, 40u);
    EXPECT_EQ(modules->removal, RemovalMethod::Trash);

    const ProjectArtifact* venv = find(*got, (dir / "py/.venv").string());
    ASSERT_TRUE(venv);
    // uv.lock beside .venv makes the restore command "uv sync".
    EXPECT_EQ(venv->restore, "uv sync");
    EXPECT_EQ(venv->project_name, "py");
    const ProjectArtifact* dist = find(*got, (dir / "site/dist").string());
    ASSERT_TRUE(dist);
    // dist is marked Review rather than Safe, and its restore command runs the build script from
    // package.json.
    EXPECT_EQ(dist->risk, Risk::Review);
    EXPECT_EQ(dist->restore, "npm run build");
}

// A root holding a chain 100,000 folders deep beside a project: the scan goes to the bottom
// of the chain without a path per folder and still finds the project's build output.
TEST(ScanProjects, AChainOneHundredThousandDeepIsWalked) {
    TempDir dir;
    npm_project(dir, "shop", "shop");
    testing::make_bare_chain(dir / "chain", testing::kDeepChainLevels);
    const auto got = scan({dir.str()}, "/nonexistent-home");
    // The chain is removed before the assertions below, which return early on failure and would
    // leave it behind.
    EXPECT_TRUE(testing::remove_chain(dir / "chain"));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_EQ(got->artifacts.size(), 1u);
    EXPECT_EQ(got->artifacts[0].path, (dir / "shop/node_modules").string());
}

TEST(ScanProjects, RepeatedAndNestedRootsScanOnce) {
    TempDir dir;
    npm_project(dir, "dev/app", "app");
    // Given dev/app and then dev twice, the scan keeps dev alone and finds app's node_modules
    // once.
    const auto got = scan(
        {(dir / "dev/app").string(), (dir / "dev").string(), (dir / "dev").string()}, dir.str());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->roots, std::vector<std::string>{(dir / "dev").string()});
    EXPECT_EQ(got->artifacts.size(), 1u);
}

TEST(ScanProjects, ActivityFromTheProjectFolderNotItsBuildOutput) {
    TempDir dir;
    npm_project(dir, "shop", "shop");
    // The whole tree is 90 days old; the write below makes left-pad's folder new, yet idle days
    // stay at 90.
    age(dir.path(), kNow - 90 * kDay);
    // A change inside the build output does not count.
    dir.write("shop/node_modules/left-pad/new.js", "x");
    auto got = scan({dir.str()}, "/nonexistent-home");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->artifacts.at(0).idle_days, 90u);
    // last_activity is the RFC 3339 text of the project folder's time, not a count of days.
    EXPECT_EQ(got->artifacts.at(0).last_activity, fsutil::unix_to_rfc3339(kNow - 90 * kDay));
    // An entry added to the project folder does (its own time becomes now's).
    dir.write("shop/notes.md", "x");
    touch_at(dir / "shop/notes.md", kNow - 2 * kDay);
    // dir.write gave shop the real time, so both the file and shop are set back to two days before
    // kNow, giving idle_days 2.
    touch_at(dir / "shop", kNow - 2 * kDay);
    got = scan({dir.str()}, "/nonexistent-home");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->artifacts.at(0).idle_days, 2u);
    // Activity in the future is 0 days idle.
    age(dir / "shop", kNow + kDay);
    // shop now lies one day after kNow, which counts as 0 idle days rather than a negative count.
    got = scan({dir.str()}, "/nonexistent-home");
    EXPECT_EQ(got->artifacts.at(0).idle_days, 0u);
}

TEST(GitActivity, RepositorySearchStopsAtRootAndHome) {
    TempDir dir;
    dir.mkdir("home/root/repo/.git/logs");
    dir.write("home/root/repo/.git/index", "");
    dir.write("home/root/repo/.git/logs/HEAD", "");
    age(dir / "home/root/repo/.git/index", 1000);
    // index at 1000 and logs/HEAD at 2000, so the later one, 2000, is the answer.
    age(dir / "home/root/repo/.git/logs/HEAD", 2000);
    dir.mkdir("home/root/repo/a/b");
    const std::string home = (dir / "home").string();
    const std::string root = (dir / "home/root").string();
    // The later of index and logs/HEAD.
    EXPECT_EQ(git_activity((dir / "home/root/repo/a/b").string(), root, home), 2000);
    // A repository at the root counts.
    EXPECT_EQ(git_activity((dir / "home/root/repo/a/b").string(), (dir / "home/root/repo").string(),
                           home),
              2000);
    // A repository above the root does not.
    EXPECT_EQ(git_activity((dir / "home/root/repo/a/b").string(),
                           (dir / "home/root/repo/a").string(), home),
              0);
    // A repository in the home folder itself does not, even with the home folder as root.
    dir.mkdir("home/.git/logs");
    dir.write("home/.git/index", "");
    dir.mkdir("home/other/p");
    // home/other/p has no repository of its own; going up, the search reaches home, whose .git
    // does not count, and ends with 0.
    EXPECT_EQ(git_activity((dir / "home/other/p").string(), home, home), 0);
    // A hand-written relative gitdir file, joined to its folder; an unreadable one is passed by.
    dir.mkdir("home/root/main/.git/worktrees/x");
    dir.write("home/root/main/.git/worktrees/x/index", "");
    age(dir / "home/root/main/.git/worktrees/x/index", 3000);
    dir.write("home/root/wt/.git", "gitdir: ../main/.git/worktrees/x\n");
    dir.write("home/root/wt/sub/.git", "not a link\n");
    // sub's .git has no gitdir line and is passed by; wt's names the worktree folder relative to
    // wt, whose index is at 3000.
    EXPECT_EQ(git_activity((dir / "home/root/wt/sub").string(), root, home), 3000);
    // A repository without index or HEAD log still ends the search, with 0.
    dir.mkdir("home/root/repo/a/.git");
    // The empty a/.git folder is met before repo, so the search ends there with 0 instead of
    // reaching repo's 2000.
    EXPECT_EQ(git_activity((dir / "home/root/repo/a/b").string(), root, home), 0);
}

TEST(GitActivity, ASearchReachingAFolderExaminedBeforeTakesItsAnswer) {
    TempDir dir;
    dir.write("root/r/.git/index", "");
    age(dir / "root/r/.git/index", 5000);
    dir.mkdir("root/r/x/y");
    dir.mkdir("root/r/x/z");
    const std::string root = (dir / "root").string();
    GitActivityCache cache;
    // From y the search climbs through x to r and finds r's index at 5000.
    EXPECT_EQ(git_activity((dir / "root/r/x/y").string(), root, "/nonexistent", &cache), 5000);
    // The repository goes: a search through the folders examined above still answers from
    // them, without going up again; one without the cache finds nothing.
    fs::remove_all(dir / "root/r/.git");
    // From z the search reaches x, examined before, and answers 5000 from the cache though .git is
    // gone.
    EXPECT_EQ(git_activity((dir / "root/r/x/z").string(), root, "/nonexistent", &cache), 5000);
    EXPECT_EQ(git_activity((dir / "root/r/x/z").string(), root, "/nonexistent"), 0);
}

TEST(ScanProjects, CommitsWithRealGitKeepIdleDaysLow) {
    if (run("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    TempDir dir;
    npm_project(dir, "repo", "repo");
    const std::string repo = (dir / "repo").string();
    const std::string git =
        "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main -C '" + repo +
        "' ";
    // init, add and commit write a fresh index and HEAD log in repo/.git.
    ASSERT_EQ(run(git + "init -q && " + git + "add package.json && " + git + "commit -qm one"), 0);
    ASSERT_EQ(run(git + "worktree add -q '" + (dir / "wt").string() + "' -b side"), 0);
    dir.write("wt/package.json", "{\"name\":\"side\"}");
    dir.write("wt/node_modules/x.js", "x");
    // A linked worktree's .git is a file, so its activity can only be found through the gitdir it
    // names.
    ASSERT_TRUE(fs::is_regular_file(dir / "wt/.git"));
    // Everything the scan walks is old; only the repository's own files are fresh.
    for (const char* p : {"repo/package.json", "repo", "wt/package.json", "wt/.git", "wt", ""})
        touch_at(dir / p, 1'000'000'000);
    age(dir / "repo/node_modules", 1'000'000'000);
    age(dir / "wt/node_modules", 1'000'000'000);
    // The real clock: only the git files written just now keep idle days at 1 or below for both
    // repo and the worktree.
    const auto got = scan({dir.str()}, "/nonexistent-home", &unix_now);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_EQ(got->artifacts.size(), 2u);
    for (const ProjectArtifact& artifact : got->artifacts) {
        EXPECT_LE(artifact.idle_days, 1u) << artifact.path;
        EXPECT_TRUE(artifact.last_activity.has_value());
    }
}

TEST(ScanProjects, FolderGoneBeforeMeasuringIsListedWithZeroBytes) {
    TempDir dir;
    npm_project(dir, "shop", "shop");
    auto sink = std::make_shared<RecordingSink>();
    // The first measuring report, with done 0, comes after node_modules is found and before it is
    // measured, so it is removed in that gap.
    sink->on_report = [&](const ProgressUpdate& update) {
        if (update.phase == "measuring" && update.done == 0)
            fs::remove_all(dir / "shop/node_modules");
    };
    const auto got = scan_projects({dir.str()}, "/nonexistent-home", handle_for(sink), &fixed_now);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    ASSERT_EQ(got->artifacts.size(), 1u);
    // The artifact is still listed, with zero bytes and zero files, and the scan still ends with
    // the done phase.
    EXPECT_EQ(got->artifacts[0].bytes, 0u);
    EXPECT_EQ(got->artifacts[0].files, 0u);
    EXPECT_EQ(got->total_bytes, 0u);
    const std::vector<std::string> phases = sink->phases();
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.front(), "scanning");
    EXPECT_EQ(phases.back(), "done");
}

TEST(ScanProjects, CancelledAtEachCheckGivesNoResult) {
    TempDir dir;
    npm_project(dir, "a", "a");
    npm_project(dir, "b", "b");
    // Cancelled before it starts, during the scan, or while measuring.
    for (const char* at : {"start", "scanning", "measuring"}) {
        auto sink = std::make_shared<RecordingSink>();
        ProgressHandle progress = handle_for(sink);
        // For "start" the flag is set before the call; for the other two the sink sets it on the
        // first report of that phase.
        if (std::string(at) == "start") progress.cancel_flag()->store(true);
        sink->on_report = [&, at](const ProgressUpdate& update) {
            if (update.phase == at) progress.cancel_flag()->store(true);
        };
        const auto got = scan_projects({dir.str()}, "/nonexistent-home", progress, &fixed_now);
        ASSERT_FALSE(got.has_value()) << at;
        EXPECT_EQ(got.error().kind, CommandErrorKind::Cancelled) << at;
        EXPECT_EQ(got.error().message, "Cancelled") << at;
        // The last phase reported is never done, so each cancelled scan stops before finishing.
        EXPECT_NE(sink->phases().back(), "done") << at;
    }
}

// The restore command shown for build output, run in its project after the output is gone,
// brings back a working project: a virtual environment from its requirements (a local wheel,
// no network) and a package's build output from its build script.
TEST(ScanProjects, RestoreCommandsRebuildWhatWasRemoved) {
    if (run("python3 -c 'import venv, ensurepip' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 cannot make virtual environments here";
    if (run("npm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "npm is not installed";
    TempDir dir;
    const fs::path py = dir / "py";
    // requirements.txt turns off the package index and names a local wheel, so restoring needs no
    // network.
    dir.write("py/requirements.txt", "--no-index\n./pkg-1.0-py3-none-any.whl\n");
    // A short Python script writes a wheel holding the pkg module and the dist-info files pip
    // reads to install it.
    const std::string wheel = R"(import zipfile
with zipfile.ZipFile('pkg-1.0-py3-none-any.whl', 'w') as z:
    z.writestr('pkg/__init__.py', 'VALUE = 42\n')
    z.writestr('pkg-1.0.dist-info/METADATA', 'Metadata-Version: 2.1\nName: pkg\nVersion: 1.0\n')
    z.writestr('pkg-1.0.dist-info/WHEEL',
               'Wheel-Version: 1.0\nGenerator: t\nRoot-Is-Purelib: true\nTag: py3-none-any\n')
    z.writestr('pkg-1.0.dist-info/RECORD', 'pkg/__init__.py,,\n')
)";
    dir.write("py/make_wheel.py", wheel);
    ASSERT_EQ(run("cd '" + py.string() + "' && python3 make_wheel.py"), 0);
    // A .venv holding only pyvenv.cfg, enough for the scan to list it before it is removed and
    // rebuilt.
    dir.write("py/.venv/pyvenv.cfg", "home = /usr/bin\n");
    dir.write("web/package.json", R"({"name": "web", "scripts": {"build": "node build.js"}})");
    dir.write("web/build.js",
              "require('fs').mkdirSync('dist', {recursive: true});\n"
              "require('fs').writeFileSync('dist/index.js', 'module.exports = 42;\\n');\n");
    // A stale dist/index.js that the build script must replace.
    dir.write("web/dist/index.js", "old");

    const auto got = scan({dir.str()}, "/nonexistent-home");
    ASSERT_TRUE(got.has_value()) << got.error().message;
    const ProjectArtifact* venv = find(*got, (py / ".venv").string());
    const ProjectArtifact* dist = find(*got, (dir / "web/dist").string());
    ASSERT_NE(venv, nullptr);
    ASSERT_NE(dist, nullptr);
    ASSERT_TRUE(venv->restore.has_value());
    ASSERT_TRUE(dist->restore.has_value());
    EXPECT_EQ(risk_text(venv->risk), "safe");
    EXPECT_EQ(*dist->restore, "npm run build");

    // Neither tool is to look for a newer version of itself on the network.
    const std::string quiet =
        "export PIP_DISABLE_PIP_VERSION_CHECK=1 NPM_CONFIG_UPDATE_NOTIFIER=false; ";
    fs::remove_all(py / ".venv");
    // Runs the restore command inside py with its output dropped; on failure the command text is
    // shown.
    ASSERT_EQ(run(quiet + "cd '" + py.string() + "' && (" + *venv->restore + ") >/dev/null 2>&1"),
              0)
        << *venv->restore;
    // Run from "/" so pkg can only be imported from the new environment, not found through the
    // working folder.
    EXPECT_EQ(run("cd / && '" + (py / ".venv/bin/python").string() +
                  "' -c 'import pkg; assert pkg.VALUE == 42'"),
              0);
    fs::remove_all(dir / "web/dist");
    ASSERT_EQ(run(quiet + "cd '" + (dir / "web").string() + "' && (" + *dist->restore +
                  ") >/dev/null 2>&1"),
              0)
        << *dist->restore;
    // The file now holds what build.js writes, not the stale "old".
    EXPECT_EQ(testing::read_file(dir / "web/dist/index.js"), "module.exports = 42;\n");
}

}  // namespace
}  // namespace vantorel::projects
