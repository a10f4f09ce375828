// Benchmark program for the leftovers scan, driven by scripts/bench-leftovers.sh.
//
//   leftovers_bench generate <root>   20,000 Library entries over the 19 locations (folders
//                                     of about 50 files, files where a location takes only
//                                     files) and 400 installed bundles under <root>/Applications
//                                     (once; a marker keeps it)
//   leftovers_bench steps <root>      one scan's steps apart from measuring and the metadata
//                                     search (selecting, grouping, pruning, finishing), then
//                                     run_parallel_measure of the same candidates; prints ms of
//                                     each and their ratio
//   leftovers_bench scan <root>       the whole scan (scan_leftovers); prints ms and counts

#include <fcntl.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/installed.h"
#include "apps/leftovers.h"
#include "apps/library.h"
#include "base/progress.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The generated tree counts as complete when this file exists under the root. generate writes it
// only after every entry and bundle is in place, so an interrupted run starts over on the next
// call. Rewriting is harmless, because files are truncated and existing folders are reused.
constexpr const char* kMarker = ".bench-leftovers-v1";
// Entries are dealt out in turn over the locations from places(). Entry i goes to location i
// modulo their count, so every location gets a nearly equal share.
constexpr int kEntries = 20'000;
// Bundles get numbers 0 to 399, while entry_name draws from 1,200 app numbers. Only names built
// for app numbers below 400 share an identifier or display name with a bundle.
constexpr int kApps = 400;
// Each folder entry gets files f0 to f49. Every tenth one (f0, f10, …, f40) holds 3,000 bytes and
// the rest are empty, so a folder carries 15,000 bytes in 50 files.
constexpr int kFilesPerFolder = 50;
// Far past any change in the tree, so nothing counts as recently used.
constexpr std::int64_t kNow = 4'000'000'000;

// Wall-clock milliseconds from start to now on the steady clock, which is unaffected by changes to
// the system time.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Creates or truncates `path` and fills it with `bytes` copies of 'x' in a single write. A file
// that cannot be opened is skipped without a message, and zero bytes leaves an empty file.
void write_file(const fs::path& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (bytes > 0) {
        const std::string data(bytes, 'x');
        if (::write(fd, data.data(), data.size()) < 0) std::perror(path.c_str());
    }
    ::close(fd);
}

// One Library location. `folder` is its path under Library and `suffix` is added to each entry
// name. `files_only` makes entries plain files, and `system` picks ROOT/Library over
// ROOT/home/Library.
struct Place {
    std::string folder;
    std::string suffix;
    bool files_only;
    bool system;
};

// User locations come first, then system ones, each in table order. generate indexes this list by
// i modulo its size, so the order decides which entry lands where.
std::vector<Place> places() {
    std::vector<Place> out;
    // A location without a suffix gets the bare entry name.
    for (const auto& row : apps::kUserLibraryLocations) {
        out.push_back({std::string(row.folder), std::string(row.suffix.value_or("")),
                       row.entry_type == apps::EntryType::FileOnly, false});
    }
    for (const auto& row : apps::kSystemLibraryLocations) {
        out.push_back({std::string(row.folder), std::string(row.suffix.value_or("")),
                       row.entry_type == apps::EntryType::FileOnly, true});
    }
    return out;
}

// The name of entry `i`: a third belong to installed applications, the rest to applications
// that are gone, some with helper endings, some as plain folder names.
std::string entry_name(int i) {
    // The app number repeats every 1,200 entries. The vendor number is app mod 97; for example,
    // entry 403 gets app 403 and vendor 15.
    const int app = i % (kApps * 3);
    const std::string vendor = "vendor" + std::to_string(app % 97);
    // i mod 5 picks the form. Entry 7 (case 2) becomes "io.vendor7.tool7.sync7", and entry 403
    // (case 3) becomes "App 403". Forms 2 and 4 include i, so they never repeat.
    switch (i % 5) {
        case 0:
            return "com." + vendor + ".app" + std::to_string(app);
        case 1:
            return "com." + vendor + ".app" + std::to_string(app) + ".helper";
        case 2:
            return "io." + vendor + ".tool" + std::to_string(app) + ".sync" + std::to_string(i);
        case 3:
            return "App " + std::to_string(app);
        default:
            return "org." + vendor + ".Widget" + std::to_string(i);
    }
}

int generate(const std::string& root) {
    // When the marker is found, the tree is taken as is and its contents are not checked.
    if (fs::exists(fs::path(root) / kMarker)) {
        std::printf("already generated %s\n", root.c_str());
        return 0;
    }
    const std::vector<Place> all = places();
    for (int i = 0; i < kEntries; ++i) {
        const Place& place = all[static_cast<std::size_t>(i) % all.size()];
        // These two roots must match inputs_for, which reads the user library at ROOT/home/Library
        // and the system library at ROOT/Library.
        const fs::path library =
            place.system ? fs::path(root) / "Library" : fs::path(root) / "home/Library";
        const fs::path path = library / place.folder / (entry_name(i) + place.suffix);
        // The parent is made first so that file-only entries, which get no folder of their own,
        // can be written into it.
        fs::create_directories(path.parent_path());
        // A file-only location gets one 600-byte file instead of a folder.
        if (place.files_only) {
            write_file(path, 600);
            continue;
        }
        fs::create_directories(path);
        for (int f = 0; f < kFilesPerFolder; ++f)
            write_file(path / ("f" + std::to_string(f)), f % 10 == 0 ? 3000 : 0);
    }
    // Bundle a carries identifier com.vendor(a mod 97).app(a). For example, bundle 5 is
    // com.vendor5.app5, the same string entry_name gives entry 5.
    for (int a = 0; a < kApps; ++a) {
        const fs::path bundle =
            fs::path(root) / "Applications" / ("App " + std::to_string(a) + ".app");
        fs::create_directories(bundle / "Contents");
        const std::string plist =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.vendor" +
            std::to_string(a % 97) + ".app" + std::to_string(a) + "</string></dict></plist>";
        // If the plist cannot be opened, that bundle is left without an Info.plist and no error is
        // reported.
        FILE* out = std::fopen((bundle / "Contents/Info.plist").c_str(), "w");
        if (out != nullptr) {
            std::fputs(plist.c_str(), out);
            std::fclose(out);
        }
    }
    // The marker is written last so that its presence means the whole tree was written.
    write_file(fs::path(root) / kMarker, 0);
    std::printf("generated %d entries and %d bundles in %s\n", kEntries, kApps, root.c_str());
    return 0;
}

// Points every input at the generated layout. The system root variable is set before the installed
// applications are listed. The fixed `now` keeps results independent of the clock.
apps::LeftoverScanInputs inputs_for(const std::string& root) {
    ::setenv("VANTOREL_SYSTEM_ROOT", root.c_str(), 1);
    apps::LeftoverScanInputs inputs;
    inputs.home = root + "/home";
    inputs.user_library = inputs.home + "/Library";
    inputs.system_library = root + "/Library";
    inputs.installed = apps::list_library_apps(apps::application_roots(inputs.home));
    inputs.context = fsutil::SafetyContext::for_home(inputs.home);
    inputs.now = kNow;
    return inputs;
}

// Times listing, selecting and grouping one by one, then measuring over the grouped item paths,
// then writing sizes back, pruning and finishing. The guard alone is timed last.
int steps(const std::string& root) {
    const apps::LeftoverScanInputs inputs = inputs_for(root);
    auto start = Clock::now();
    const auto entries = apps::library_support_entries(inputs.user_library, inputs.system_library);
    const double listing = ms_since(start);

    start = Clock::now();
    const auto candidates =
        apps::select_leftover_candidates(entries, inputs.installed, inputs.context);
    const double selecting = ms_since(start);
    start = Clock::now();
    auto groups = apps::group_leftovers_by_app(candidates, inputs.installed);
    const double grouping = ms_since(start);
    // Listing is left out of `before`, so the steps total covers only the in-memory work around
    // measuring.
    const double before = selecting + grouping;

    // The copy-back below indexes `sizes` by walking groups and items in order. It needs exactly
    // one path per item, in that same order.
    const std::vector<std::string> paths = apps::collect_item_paths(groups);
    start = Clock::now();
    const auto sizes = fsutil::run_parallel_measure(paths, ProgressHandle::silent());
    const double measuring = ms_since(start);

    start = Clock::now();
    // `at` runs over `sizes` in step with the nested walk, one slot per item.
    std::size_t at = 0;
    for (auto& group : groups) {
        for (auto& item : group.items) {
            item.bytes = sizes[at].bytes;
            item.modified = sizes[at].modified;
            ++at;
        }
    }
    // Pruning reads the `modified` times just filled in and compares them against `inputs.now`.
    apps::prune_groups_in_use(groups, inputs.now);
    apps::drop_regenerable_groups(groups);
    const auto finished = apps::finish_leftover_groups(groups);
    const double after = ms_since(start);

    // The removal guard on its own over the same entries, as selecting runs it, to tell its
    // share of selecting from the matching.
    start = Clock::now();
    // Uses char instead of bool because std::vector<bool> packs bits. Parallel writes to
    // neighbouring indices would then touch the same word.
    std::vector<char> allowed(entries.size(), 0);
    tbb::parallel_for(std::size_t{0}, entries.size(), [&](std::size_t i) {
        allowed[i] =
            fsutil::check_removable(inputs.context, entries[i].path, RemovalScope::Automated) ? 1
                                                                                              : 0;
    });
    const double guard = ms_since(start);

    std::size_t items = 0;
    for (const auto& group : finished) items += group.items.size();
    // The last figure is the ratio of the steps to measuring. A measuring time of zero gives an
    // infinite or undefined ratio.
    std::printf(
        "entries %zu, installed %zu, candidates %zu, groups %zu, items %zu\n"
        "listing %.1f ms, selecting %.1f ms, grouping %.1f ms, pruning+finishing %.1f ms, "
        "steps %.1f ms, measuring %.1f ms, guard alone over every entry %.1f ms, "
        "steps/measuring %.3f\n",
        entries.size(), inputs.installed.size(), candidates.size(), finished.size(), items, listing,
        selecting, grouping, after, before + after, measuring, guard, (before + after) / measuring);
    return 0;
}

// Runs the whole scan once, with no warm-up. A failed scan returns 1 without printing its error.
int scan(const std::string& root) {
    const apps::LeftoverScanInputs inputs = inputs_for(root);
    const auto start = Clock::now();
    const auto result = apps::scan_leftovers(inputs, ProgressHandle::silent());
    const double ms = ms_since(start);
    if (!result) return 1;
    std::printf("scan_leftovers %.1f ms, %zu groups, %llu items, %llu bytes\n", ms,
                result->groups.size(), static_cast<unsigned long long>(result->item_count),
                static_cast<unsigned long long>(result->total_bytes));
    return 0;
}

}  // namespace

// Takes exactly a command and a root. A wrong argument count or an unknown command exits with 2.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s generate|steps|scan <root>\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    const std::string root = argv[2];
    if (command == "generate") return generate(root);
    if (command == "steps") return steps(root);
    if (command == "scan") return scan(root);
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}
