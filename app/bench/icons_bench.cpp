// Benchmark program for application icons, driven by scripts/bench-icons.sh.
//
//   icons_bench <root>   makes 300 bundles under <root>/Applications (once; a marker keeps
//                        them), each with an ICNS file holding PNG members of 64, 128, 256,
//                        512 and 1,024 pixels, then prints:
//                        - the main thread's work per icon (the drawing of the chosen member)
//                          against decoding the 1,024-pixel member alone, median per icon;
//                        - 300 `app_icon` calls through the router, all sent at once as the
//                          page does, with an empty cache (cold) and again (warm).
//                        The icon cache lives in $XDG_CACHE_HOME, emptied before the cold run.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/icon.h"
#include "jobs/jobs.h"
#include "lib/args.h"
#include "lib/command.h"
#include "lib/json_writer.h"
#include "lib/loop_thread.h"
#include "lib/router.h"
#include "lib/runtime.h"
#include "platform/env.h"
#include "scanner/space_store.h"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Its presence makes generate return at once, so the 300 bundles are made only on the first run
// for a root; a root holding bundles of another layout must be emptied first, or they are measured
// as they stand.
constexpr const char* kMarker = ".bench-icons-v1";
// The same count names the bundles in generate, lists them in main and sets how many replies each
// round awaits.
constexpr int kBundles = 300;
// Paired index by index with kTypes in generate; main finds the 1,024-pixel member by its PNG
// width, not by its type.
constexpr int kSides[] = {64, 128, 256, 512, 1024};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// A PNG with a gradient, so that members compress like pictures rather than flat colour.
std::string gradient_png(int side, int seed) {
    // RGBA at 8 bits per channel gives 4 bytes per pixel, the x * 4 below.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // A row can be wider than side * 4 bytes, so rows are stepped by the row stride.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            guchar* p = pixels + y * stride + x * 4;
            // Each channel shifts by a different multiple of the bundle's seed so the 300 icons
            // differ; for side 64, x 32 and seed 0, 32 * 255 / 64 gives 127, and & 0xff wraps
            // larger sums.
            p[0] = static_cast<guchar>((x * 255 / side + seed) & 0xff);
            p[1] = static_cast<guchar>((y * 255 / side + seed * 3) & 0xff);
            p[2] = static_cast<guchar>(((x + y) * 127 / side + seed * 7) & 0xff);
            p[3] = 255;
        }
    // The encoded bytes belong to GLib and are freed with g_free once copied into the string.
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string png(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

// Big-endian: 264 is written as the bytes 0, 0, 1, 8.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// Each member is its four-letter type, a length that counts its own 8-byte header, then its data;
// one 100-byte member gives a member length of 108 and a file length of 116.
std::string icns(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string body;
    for (const auto& [type, data] : members) {
        body += type;
        put_u32(body, static_cast<std::uint32_t>(data.size() + 8));
        body += data;
    }
    std::string file = "icns";
    put_u32(file, static_cast<std::uint32_t>(body.size() + 8));
    return file + body;
}

void generate(const fs::path& root) {
    if (fs::exists(root / kMarker)) return;
    static constexpr const char* kTypes[] = {"ic12", "ic07", "ic08", "ic09", "ic10"};
    for (int i = 0; i < kBundles; ++i) {
        const fs::path bundle = root / "Applications" / ("App" + std::to_string(i) + ".app");
        fs::create_directories(bundle / "Contents/Resources");
        // The property list names AppIcon as the bundle's icon file, the name the .icns file below
        // is given.
        std::ofstream(bundle / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>\n";
        std::vector<std::pair<std::string, std::string>> members;
        for (std::size_t s = 0; s < std::size(kSides); ++s)
            members.emplace_back(kTypes[s], gradient_png(kSides[s], i));
        std::ofstream(bundle / "Contents/Resources/AppIcon.icns", std::ios::binary)
            << icns(members);
    }
    // Written last, so a run stopped partway leaves no marker and the next run makes every bundle
    // again.
    std::ofstream(root / kMarker) << "ok\n";
}

/// Replies counted and awaited.
class CountingPort final : public app::Port {
public:
    // A reply whose ok is false counts both as a reply and as a failure.
    void reply(std::uint64_t, app::Reply reply) override {
        std::lock_guard lock(mutex_);
        ++replies_;
        if (!reply.ok) ++failures_;
        changed_.notify_all();
    }
    void emit(std::string_view, std::string) override {}
    /// Waits for `n` replies in all; returns the failures.
    int wait(int n) {
        std::unique_lock lock(mutex_);
        // The predicate is checked again after each wake; both counts run over the whole program,
        // so callers pass a running total.
        changed_.wait(lock, [&] { return replies_ >= n; });
        // Failures are not reset between waits, so the second round's figure also holds the first
        // round's.
        return failures_;
    }

private:
    // Guards the two counts.
    std::mutex mutex_;
    std::condition_variable changed_;
    int replies_ = 0;
    int failures_ = 0;
};

// Sorts a copy; for 300 values it returns index 150, the upper of the two middle values; the
// vector must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icons_bench <root>\n");
        return 2;
    }
    const fs::path root = argv[1];
    generate(root);
    std::vector<std::string> bundles;
    for (int i = 0; i < kBundles; ++i)
        bundles.push_back((root / "Applications" / ("App" + std::to_string(i) + ".app")).string());

    // The main thread's work per icon against decoding the largest member alone.
    std::vector<double> draw_ms;
    std::vector<double> large_ms;
    for (const std::string& bundle : bundles) {
        auto start = Clock::now();
        const auto png = apps::draw_app_icon(bundle);
        draw_ms.push_back(ms_since(start));
        if (!png) {
            std::fprintf(stderr, "no icon for %s\n", bundle.c_str());
            return 1;
        }
        // Reading the file and finding its members stay outside the timing; only the decode below
        // is timed.
        std::ifstream in(bundle + "/Contents/Resources/AppIcon.icns", std::ios::binary);
        const std::string file{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        std::string large;
        for (const auto& member : apps::icns_members(file))
            if (apps::png_width(member.data) == 1024U) large = std::string(member.data);
        start = Clock::now();
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(large.data()), large.size(),
                                nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        const bool decoded = gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
        g_object_unref(loader);
        large_ms.push_back(ms_since(start));
        // The time is recorded before a failed decode ends the program with 1.
        if (!decoded) return 1;
    }
    const double draw = median(draw_ms);
    const double large = median(large_ms);
    std::printf(
        "per icon on the main thread: drawing %.3f ms, decoding the 1024 px member %.3f ms"
        " (%.1fx)\n",
        draw, large, large / draw);

    // 300 app_icon calls through the router, cold then warm.
    std::error_code ignored;
    // Emptying the cache makes the first round cold; errors are ignored, a missing folder
    // included.
    fs::remove_all(apps::icon_cache_folder(platform::home_or_no_home()), ignored);
    app::Runtime runtime(std::thread::hardware_concurrency());
    auto state = std::make_shared<app::AppState>();
    auto port = std::make_shared<CountingPort>();
    state->port = port;
    state->main_thread = std::make_shared<app::LoopThread>();
    state->jobs = std::make_shared<app::JobRegistry>();
    state->spaces = std::make_shared<scanner::SpaceStore>();
    state->runtime = &runtime;
    const std::shared_ptr<const app::AppState> shared = state;
    std::uint64_t id = 0;
    int expected = 0;
    // Every call is sent before any wait; ids keep rising across rounds, starting at 1, and
    // expected grows by 300 each round.
    auto round = [&] {
        const auto start = Clock::now();
        for (const std::string& bundle : bundles) {
            app::Call call{++id, "app_icon",
                           app::parse_args("{\"path\":" + app::json_string(bundle) + "}")};
            app::invoke_handler(shared, std::move(call));
        }
        expected += kBundles;
        const int failures = port->wait(expected);
        return std::pair{ms_since(start), failures};
    };
    // Cold must come first, so that the warm round runs with the cache the cold round left.
    const auto [cold, cold_failures] = round();
    const auto [warm, warm_failures] = round();
    std::printf("%d app_icon calls: cold %.1f ms, warm %.1f ms (%.1fx); failures %d\n", kBundles,
                cold, warm, cold / warm, warm_failures);
    // Waits for the runtime's work to finish before state and runtime are destroyed.
    runtime.wait_idle();
    // Exits 0 only if neither round had a failure.
    return cold_failures == 0 && warm_failures == 0 ? 0 : 1;
}
