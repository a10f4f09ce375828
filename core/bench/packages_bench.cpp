// The inventory scan over every manager on a large home.
//
//   packages_bench build ROOT   lays out a whole home with the fixture builder's real installs
//                               under ROOT and adds large generated stores; ROOT/env keeps
//                               the variables that lead the engine to it
//   packages_bench scan ROOT [RUNS]
//                               with those variables: times the scan (warm, RUNS runs), the
//                               tool runs it makes replayed one after another, `du -sxB1` over
//                               every location and entry path, and measuring the same size
//                               paths alone; checks every entry's bytes against one `du -sxB1`
//                               per size path. Prints "name value" lines.
//   packages_bench managers ROOT
//                               each manager's own scan, one after another, timed
// scripts/bench-packages.sh runs both and prints the ratios.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fsutil/measure.h"
#include "packages/inventory.h"
#include "packages/scan.h"
#include "platform/env.h"
#include "process/runner.h"
#include "support/package_home.h"

// The process environment block, walked by environment().
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

// Snapshot of the environment as a name-to-value map. A value is split at its first '=', so
// "A=b=c" gives A → "b=c"; an entry with no '=' is skipped.
std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> out;
    for (char** item = environ; *item != nullptr; ++item) {
        const std::string text = *item;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) out[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return out;
}

// Writes `bytes` copies of 'x', replacing any old file. If the file cannot be opened, nothing is
// written and no error is raised.
void write_file(const std::string& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// `count` files of a few hundred bytes to a few kilobytes, 200 to a folder.
void fill(const std::string& root, std::size_t count, std::string_view stem) {
    // File i goes into folder stem(i/200) under the globally unique name f(i), not f(i mod 200).
    // Its size is 200 + (i·7919 mod 3800), so it falls between 200 and 3,999 bytes; file 1 gets
    // 200 + 319 = 519.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string folder = root + "/" + std::string(stem) + std::to_string(i / 200);
        if (i % 200 == 0) fs::create_directories(folder);
        write_file(folder + "/f" + std::to_string(i), 200 + (i * 7919) % 3800);
    }
}

// Adds bulk to the fixture home: about 540,000 generated files across npm, pnpm, cargo, go, maven
// and gradle stores. On top of that come three nvm versions with 300 global packages each and
// three pyenv versions with 400 distributions each.
void generate_stores(const std::string& home) {
    fill(home + "/.npm/_cacache/content-v2/sha512", 200000, "d");
    // pnpm's store, every file hard-linked into a package of its global folder.
    const std::string store = home + "/.local/share/pnpm/store/v3/files";
    const std::string virtual_store = home + "/.local/share/pnpm/global/5/node_modules/.pnpm";
    fill(store, 100000, "s");
    // Store file i is hard-linked into package pkg(i/1000), which gives 100 packages of 1,000
    // links each. The files then count once on disk but appear under two trees.
    for (std::size_t i = 0; i < 100000; ++i) {
        const std::string package = "pkg" + std::to_string(i / 1000);
        const std::string folder = virtual_store + "/" + package + "@1.0.0/node_modules/" + package;
        // The package folder and its manifest are made on the package's first file only.
        if (i % 1000 == 0) {
            fs::create_directories(folder);
            std::ofstream(folder + "/package.json")
                << R"({"name":")" << package << R"(","version":"1.0.0"})";
        }
        // The source path must repeat fill's naming: folder s(i/200), file f(i).
        fs::create_hard_link(store + "/s" + std::to_string(i / 200) + "/f" + std::to_string(i),
                             folder + "/f" + std::to_string(i));
    }
    fill(home + "/.cargo/registry/src/index.crates.io-6f17d22bba15001f", 50000, "crate");
    fill(home + "/go/pkg/mod/example.com", 50000, "mod");
    fill(home + "/.m2/repository/org", 20000, "artifact");
    fill(home + "/.gradle/caches/modules-2/files-2.1", 20000, "module");
    // Each version gets a 30,000-byte node binary and 300 global packages, each with a manifest
    // and a 1,500-byte index.js.
    for (const char* version : {"v20.11.0", "v18.19.0", "v16.20.2"}) {
        const std::string modules =
            home + "/.nvm/versions/node/" + std::string(version) + "/lib/node_modules";
        write_file(home + "/.nvm/versions/node/" + std::string(version) + "/bin/node", 30000);
        for (int i = 0; i < 300; ++i) {
            const std::string folder = modules + "/global" + std::to_string(i);
            fs::create_directories(folder);
            std::ofstream(folder + "/package.json")
                << R"({"name":"global)" << i << R"(","version":"1.0.)" << i << R"("})";
            write_file(folder + "/index.js", 1500);
        }
    }
    for (const char* version : {"3.12.1", "3.11.9", "3.10.14"}) {
        const std::string site =
            home + "/.pyenv/versions/" + std::string(version) + "/lib/python3/site-packages";
        write_file(home + "/.pyenv/versions/" + std::string(version) + "/bin/python3", 12000);
        for (int i = 0; i < 400; ++i) {
            const std::string name = "dist" + std::to_string(i);
            const std::string info = site + "/" + name + "-1.0.dist-info";
            fs::create_directories(info);
            fs::create_directories(site + "/" + name);
            std::ofstream(info + "/METADATA") << "Name: " << name << "\nVersion: 1.0\n";
            // The RECORD lists the package's __init__.py and its METADATA, with empty hash and
            // size fields.
            std::ofstream(info + "/RECORD") << name << "/__init__.py,,\n"
                                            << name << "-1.0.dist-info/METADATA,,\n";
            write_file(site + "/" + name + "/__init__.py", 2500);
        }
    }
}

// Builds the fixture home and the bulk stores, then records in ROOT/env how the environment
// differs from what it was before. It ends through _Exit so the home is never torn down.
int build(const std::string& root) {
    // TMPDIR is set before the fixture is made, so anything that takes its temporary folder from
    // TMPDIR lands under ROOT.
    fs::create_directories(root + "/tmp");
    ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    // Taken before the fixture runs, so that every variable it sets or clears can be found by
    // comparison afterwards.
    const auto before = environment();
    // The home is kept: the process ends below without running any destructor.
    auto* home = new vantorel::testing::PackageHome();
    const auto whole = home->whole_home();
    // The fixture reports problems as test failures. Outside a test they collect in the ad hoc
    // result, which is checked here so a broken home is not benchmarked.
    if (::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) return 1;
    generate_stores(home->home());
    // New or changed variables are written as NAME=VALUE, and removed ones as a bare NAME.
    // load_env reads exactly this format.
    std::ofstream env(root + "/env");
    for (const auto& [name, value] : environment())
        if (auto found = before.find(name); found == before.end() || found->second != value)
            env << name << '=' << value << '\n';
    for (const auto& [name, _] : before)
        if (::getenv(name.c_str()) == nullptr) env << name << '\n';
    env.close();
    std::printf("home %s\n", home->home().c_str());
    std::fflush(stdout);
    // stdout is flushed first because _Exit neither flushes stdio nor runs atexit handlers.
    // Without the flush, the "home" line could be lost.
    std::_Exit(0);
}

// Replays ROOT/env. A line with no '=' unsets that name, and any other line sets the name to
// everything after its first '='. A missing file leaves the environment unchanged.
void load_env(const std::string& root) {
    std::ifstream file(root + "/env");
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            ::unsetenv(line.c_str());
        else
            ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
    }
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy and takes the element at size/2. For an even count this is the upper middle, so
// {1,2,3,4} gives 3. The list needs at least one value.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

// Shell quoting for the wrapper scripts and du's command line.
std::string quoted(const std::string& text) {
    // Wraps the text in single quotes and turns each quote inside into '\'' so the shell reads it
    // literally; for example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Wrappers that log each top-level run (not the runs of the tools' own children) and then run
// the real program.
std::string wrap(const std::string& real, const std::string& wrapper, const std::string& log) {
    // One write per run, so runs logged side by side never mix.
    std::ofstream(wrapper)
        << "#!/bin/sh\nif [ -z \"$BENCH_NESTED\" ]; then\n  line=$(printf '%s\\037' "
        << quoted(real) << " \"$@\")\n  printf '%s\\n' \"$line\" >> " << quoted(log)
        << "\nfi\nBENCH_NESTED=1 exec " << quoted(real) << " \"$@\"\n";
    // Without execute permission the wrapper could not stand in for the program.
    fs::permissions(wrapper, fs::perms(0755));
    return wrapper;
}

// Puts a logging wrapper in front of every tool the scan can reach, through VANTOREL_TOOL_PATH and
// the single-tool VANTOREL_TOOL_ variables. It then runs one scan and restores the variables. The
// result is the logged runs, each split into program and arguments.
std::vector<std::vector<std::string>> record_tool_runs(const std::string& root) {
    const std::string wraps = root + "/wrap";
    const std::string log = root + "/runs.log";
    // Old wrappers and the old log are removed, so only this scan's runs are recorded.
    fs::remove_all(wraps);
    fs::remove(log);
    fs::create_directories(wraps + "/path");
    const std::string saved_path = ::getenv("VANTOREL_TOOL_PATH");
    std::string wrapped_path;
    std::stringstream folders(saved_path);
    std::string folder;
    // Each path folder gets its own numbered wrapper folder, which keeps the search order. Tools
    // with the same name in different folders do not overwrite each other.
    for (int n = 0; std::getline(folders, folder, ':'); ++n) {
        const std::string target = wraps + "/path/" + std::to_string(n);
        fs::create_directories(target);
        std::error_code ec;
        // An unreadable folder yields no entries through `ec`, but its numbered folder stays on
        // the wrapped path, so the numbering still lines up.
        for (const auto& item : fs::directory_iterator(folder, ec))
            wrap(item.path().string(), target + "/" + item.path().filename().string(), log);
        wrapped_path += (wrapped_path.empty() ? "" : ":") + target;
    }
    std::map<std::string, std::string> saved_tools;
    for (const auto& [name, value] : environment()) {
        if (!name.starts_with("VANTOREL_TOOL_") || name == "VANTOREL_TOOL_PATH") continue;
        // Only values that name an existing file are wrapped and later restored.
        if (!fs::exists(value)) continue;
        saved_tools[name] = value;
        ::setenv(name.c_str(), wrap(value, wraps + "/" + name, log).c_str(), 1);
    }
    ::setenv("VANTOREL_TOOL_PATH", wrapped_path.c_str(), 1);
    (void)packages::scan_all_managers(ProgressHandle::silent());
    ::setenv("VANTOREL_TOOL_PATH", saved_path.c_str(), 1);
    // Restores the single-tool variables to the real programs, so that later runs in this process
    // are not logged.
    for (const auto& [name, value] : saved_tools) ::setenv(name.c_str(), value.c_str(), 1);

    std::vector<std::vector<std::string>> runs;
    std::ifstream file(log);
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> words;
        std::stringstream parts(line);
        std::string word;
        while (std::getline(parts, word, '\037')) words.push_back(word);
        // Blank lines are skipped.
        if (!words.empty()) runs.push_back(std::move(words));
    }
    return runs;
}

// Size in bytes of one path per du: -s gives one total, -x stays on one filesystem and -B1 counts
// in bytes. If du cannot start or prints no number, the result is 0.
std::uint64_t du_one(const std::string& path) {
    FILE* pipe = ::popen(("du -sxB1 " + quoted(path) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return 0;
    unsigned long long bytes = 0;
    if (std::fscanf(pipe, "%llu", &bytes) != 1) bytes = 0;
    ::pclose(pipe);
    return bytes;
}

// Loads ROOT/env and warms the caches, then reports the median of RUNS scans. It checks every
// entry's bytes against du, then times bare measuring, du over all locations, and replaying the
// tools the scan runs. It exits with 2 if any entry disagrees.
int scan(const std::string& root, int runs) {
    load_env(root);
    // Warm every cache once.
    auto warm = packages::scan_all_managers(ProgressHandle::silent());
    if (!warm) {
        std::fprintf(stderr, "scan failed: %s\n", warm.error().message.c_str());
        return 1;
    }
    std::vector<double> scan_ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto inventory = packages::scan_all_managers(ProgressHandle::silent());
        scan_ms.push_back(ms_since(start));
    }
    // ru_maxrss is the process's peak resident size so far, in KiB on Linux. It covers the warm
    // scan and every timed scan.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("managers %zu\nentries %u\ntotal_bytes %llu\nscan_ms %.1f\nscan_peak_rss_kib %ld\n",
                warm->managers.size(), warm->package_count,
                static_cast<unsigned long long>(warm->total_bytes), median(scan_ms),
                usage.ru_maxrss);

    // What the scan measures: every entry's size paths, kept before measuring.
    const packages::ScanContext context = packages::resolve_active_interpreters();
    std::vector<std::string> size_paths;
    std::set<std::string> du_paths;
    std::size_t checked = 0;
    std::size_t mismatched = 0;
    // For each manager the expected size is the entry's bytes before measuring plus du of each of
    // its size paths. measure_package_entries then fills in the bytes, and the two are compared.
    for (std::size_t id = 0; id < packages::kManagerCount; ++id) {
        auto manager = packages::collect_manager(static_cast<packages::ManagerId>(id), context,
                                                 ProgressHandle::silent());
        // A manager that cannot be collected is left out of both the check and the path lists.
        if (!manager) continue;
        // The set drops locations and entry paths that several managers or entries share.
        for (const std::string& location : manager->locations) du_paths.insert(location);
        std::vector<std::vector<std::string>> paths;
        std::vector<std::uint64_t> own;
        for (const packages::PackageEntry& entry : manager->packages) {
            paths.push_back(entry.size_paths);
            own.push_back(entry.bytes);
            if (entry.path) du_paths.insert(*entry.path);
            size_paths.insert(size_paths.end(), entry.size_paths.begin(), entry.size_paths.end());
            // Installation paths are added only to the timed measuring. The du check covers the
            // size paths alone.
            for (const packages::Installation& copy : entry.installations)
                size_paths.push_back(copy.path);
        }
        packages::measure_package_entries(manager->packages, ProgressHandle::silent());
        for (std::size_t i = 0; i < manager->packages.size(); ++i) {
            std::uint64_t expected = own[i];
            for (const std::string& path : paths[i]) expected += du_one(path);
            ++checked;
            if (manager->packages[i].bytes != expected) {
                ++mismatched;
                std::fprintf(stderr, "mismatch %s %s: %llu, du %llu\n", manager->name.c_str(),
                             manager->packages[i].id.c_str(),
                             static_cast<unsigned long long>(manager->packages[i].bytes),
                             static_cast<unsigned long long>(expected));
            }
        }
    }
    std::printf("entries_checked %zu\nentries_mismatched %zu\nsize_paths %zu\n", checked,
                mismatched, size_paths.size());

    std::vector<double> measure_ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        (void)fsutil::run_parallel_measure(size_paths, ProgressHandle::silent());
        measure_ms.push_back(ms_since(start));
    }
    std::printf("measure_ms %.1f\n", median(measure_ms));

    // The paths go through a file: together they are longer than one command line may be.
    const std::string du_list = root + "/du-paths";
    {
        // NUL-separated, as --files0-from expects, and only paths that exist are listed.
        // du_paths.size() below still counts every collected path.
        std::ofstream list(du_list, std::ios::binary);
        for (const std::string& path : du_paths)
            if (fs::exists(path)) list << path << '\0';
    }
    const std::string du_command = "du -sxB1 --files0-from=" + quoted(du_list) + " >/dev/null 2>&1";
    std::vector<double> du_ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        // Only a shell that cannot start is treated as failure; du's own exit status is ignored.
        if (std::system(du_command.c_str()) == -1) return 1;
        du_ms.push_back(ms_since(start));
    }
    std::printf("du_paths %zu\ndu_ms %.1f\n", du_paths.size(), median(du_ms));

    // Recorded after the du timing, so the wrapper scan does not sit between the measured phases.
    const auto tool_runs = record_tool_runs(root);
    std::vector<double> sequence_ms;
    std::vector<double> slowest_ms;
    for (int i = 0; i < runs; ++i) {
        double total = 0;
        double slowest = 0;
        // Each logged run is replayed with its real program and arguments, in log order. It uses a
        // 300-second timeout and the home as working folder.
        for (const auto& run : tool_runs) {
            const auto start = Clock::now();
            process::RunOptions options;
            options.timeout_seconds = 300;
            options.working_dir = context.home;
            (void)process::run_program(run[0], {run.begin() + 1, run.end()}, options);
            const double took = ms_since(start);
            total += took;
            slowest = std::max(slowest, took);
        }
        sequence_ms.push_back(total);
        slowest_ms.push_back(slowest);
    }
    std::printf("tool_runs %zu\ntools_ms %.1f\nslowest_tool_ms %.1f\n", tool_runs.size(),
                median(sequence_ms), median(slowest_ms));
    // Each run once more, timed alone, for the record.
    for (const auto& run : tool_runs) {
        const auto start = Clock::now();
        process::RunOptions options;
        options.timeout_seconds = 300;
        options.working_dir = context.home;
        (void)process::run_program(run[0], {run.begin() + 1, run.end()}, options);
        // The time is truncated to whole milliseconds for the log line.
        std::string text = "run " + std::to_string(static_cast<int>(ms_since(start))) + "ms";
        for (const std::string& word : run) text += " " + word;
        std::fprintf(stderr, "%s\n", text.c_str());
    }

    // Exits with 2 when any entry's bytes differed from du.
    return mismatched == 0 ? 0 : 2;
}

}  // namespace

// Each manager's scan alone, one after another.
int managers(const std::string& root) {
    // Uses the same environment and active interpreters as scan, but with no warm-up run.
    load_env(root);
    const packages::ScanContext context = packages::resolve_active_interpreters();
    for (std::size_t id = 0; id < packages::kManagerCount; ++id) {
        const auto start = Clock::now();
        auto manager = packages::scan_manager(static_cast<packages::ManagerId>(id), context,
                                              ProgressHandle::silent());
        // A manager whose scan fails prints no line.
        if (manager) std::printf("%s_ms %.1f\n", manager->name.c_str(), ms_since(start));
    }
    return 0;
}

// Dispatches on the first argument. scan defaults to 5 runs, and anything unrecognised exits with
// 64.
int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "managers") return managers(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "build") return build(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "scan")
        return scan(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5);
    std::fprintf(stderr, "usage: packages_bench build ROOT | scan ROOT [RUNS]\n");
    return 64;
}
