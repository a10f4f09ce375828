// The projects scan on a generated home folder full of code projects.
//
//   projects_bench generate DIR   writes 2,000 projects (npm, Cargo and Python, each with its
//                                 manifest and a node_modules, target or .venv of a few hundred
//                                 files, some nested) among ordinary folders under DIR
//   projects_bench scan DIR       scans DIR once and prints "artifacts=… projects=… bytes=… ms=…"
//   projects_bench list DIR       prints each artifact's bytes and path, tab-separated
// scripts/bench-projects.sh compares the scan with find + du and checks every size.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/progress.h"
#include "projects/scan.h"

namespace {

constexpr int kProjects = 2000;
constexpr int kProjectsPerGroup = 50;

void make_dir(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
}

void write_file(const std::string& path, std::size_t bytes) {
    static const std::string payload(64 * 1024, 'p');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t left = bytes;
    while (left > 0) {
        const std::size_t chunk = left < payload.size() ? left : payload.size();
        if (::write(fd, payload.data(), chunk) < 0) break;
        left -= chunk;
    }
    ::close(fd);
}

// Sizes from a few hundred bytes to some tens of KiB, varied by the file's number.
std::size_t size_of(int n) {
    return 200 + static_cast<std::size_t>((n * 7919) % 40000);
}

// `files` files spread over packages of 20, every fourth package with a nested folder of
// its own build output name (which the scan must not list twice).
void fill_output(const std::string& folder, const std::string& nested_name, int files, int seed) {
    make_dir(folder);
    int written = 0;
    for (int package = 0; written < files; ++package) {
        const std::string dir = folder + "/pkg" + std::to_string(package);
        make_dir(dir);
        std::string target = dir;
        if (package % 4 == 3) {
            target = dir + "/" + nested_name;
            make_dir(target);
            target += "/inner";
            make_dir(target);
        }
        for (int i = 0; i < 20 && written < files; ++i, ++written)
            write_file(target + "/f" + std::to_string(i) + ".js", size_of(seed + written));
    }
}

int generate(const std::string& root) {
    make_dir(root);
    for (int p = 0; p < kProjects; ++p) {
        const std::string group = root + "/area" + std::to_string(p / kProjectsPerGroup);
        make_dir(group);
        // Ordinary folders beside the projects.
        if (p % kProjectsPerGroup == 0) {
            const std::string docs = group + "/documents";
            make_dir(docs);
            for (int i = 0; i < 40; ++i) write_file(docs + "/note" + std::to_string(i), size_of(i));
        }
        const std::string project = group + "/project" + std::to_string(p);
        make_dir(project);
        make_dir(project + "/src");
        for (int i = 0; i < 10; ++i)
            write_file(project + "/src/file" + std::to_string(i), size_of(p + i));
        const int files = 200 + (p % 5) * 40;
        switch (p % 3) {
            case 0:
                write_file(project + "/package.json", 0);
                fill_output(project + "/node_modules", "node_modules", files, p);
                break;
            case 1:
                write_file(project + "/Cargo.toml", 0);
                fill_output(project + "/target", "deps", files, p);
                break;
            default:
                write_file(project + "/pyproject.toml", 0);
                fill_output(project + "/.venv", "site-packages", files, p);
                write_file(project + "/.venv/pyvenv.cfg", 40);
                break;
        }
    }
    return 0;
}

// Notes when the measuring phase begins, to split the time between the walk and the sizing.
class PhaseClock final : public vantorel::ProgressSink {
public:
    void report(vantorel::ProgressUpdate update) override {
        if (update.phase == "measuring" && update.done == 0)
            measuring_at = std::chrono::steady_clock::now();
    }
    std::chrono::steady_clock::time_point measuring_at;
};

int scan(const std::string& root, bool list) {
    auto clock = std::make_shared<PhaseClock>();
    const vantorel::ProgressHandle progress(vantorel::new_cancel_flag(), clock);
    const auto start = std::chrono::steady_clock::now();
    const auto result = vantorel::projects::scan_projects({root}, "/nonexistent-home", progress);
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    const double walk_ms =
        std::chrono::duration<double, std::milli>(clock->measuring_at - start).count();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    if (list) {
        for (const auto& artifact : result->artifacts)
            std::printf("%llu\t%s\n", static_cast<unsigned long long>(artifact.bytes),
                        artifact.path.c_str());
        return 0;
    }
    std::printf("artifacts=%zu projects=%llu bytes=%llu ms=%.1f (walk %.1f, measuring %.1f)\n",
                result->artifacts.size(), static_cast<unsigned long long>(result->project_count),
                static_cast<unsigned long long>(result->total_bytes), ms, walk_ms, ms - walk_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc > 2) return generate(argv[2]);
    if (mode == "scan" && argc > 2) return scan(argv[2], false);
    if (mode == "list" && argc > 2) return scan(argv[2], true);
    std::fprintf(stderr, "usage: projects_bench generate|scan|list DIR\n");
    return 2;
}
