#include "packages/inventory.h"

#include <array>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "base/paths.h"
#include "base/text.h"
#include "packages/listing.h"
#include "packages/scan.h"
#include "platform/resolve.h"

namespace vantorel::packages {

namespace {

// One manager's scan; a scan that throws contributes nothing and the others go on.
std::optional<ManagerEntry> guarded_scan(const ScanManagerJob& job) {
    try {
        return scan_manager_job(job);
    } catch (...) {
        return std::nullopt;
    }
}

// The value of the first line of `text` whose key (before its first "=", trimmed) is `key`.
std::optional<std::string> config_value(std::string_view text, std::string_view key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim_unicode(line.substr(0, equals)) == key)
            return std::string(trim_unicode(line.substr(equals + 1)));
    }
    return std::nullopt;
}

std::string resolved_or_same(const std::string& path) {
    auto real = platform::resolve_links(path);
    return real ? std::move(*real) : path;
}

}  // namespace

std::optional<VenvUse> read_venv_home(const PackageEntry& entry) {
    if (entry.kind != ItemKind::Package || !entry.path) return std::nullopt;
    auto text = read_file_text(join_path(*entry.path, "pyvenv.cfg"));
    if (!text) return std::nullopt;
    auto home = config_value(*text, "home");
    if (!home) return std::nullopt;
    return VenvUse{entry.name, resolved_or_same(*home)};
}

void mark_venv_toolchains(std::vector<ManagerEntry>& managers) {
    std::vector<VenvUse> venvs;
    for (const ManagerEntry& manager : managers) {
        if (manager.id != ManagerId::Pipx && manager.id != ManagerId::Uv) continue;
        for (const PackageEntry& entry : manager.packages)
            if (auto use = read_venv_home(entry)) venvs.push_back(std::move(*use));
    }
    if (venvs.empty()) return;
    for (ManagerEntry& manager : managers) {
        for (PackageEntry& entry : manager.packages) {
            if (entry.kind != ItemKind::Toolchain || entry.removal != PackageRemoval::Trash ||
                !entry.path)
                continue;
            const std::string folder = resolved_or_same(*entry.path);
            std::vector<std::string> users;
            for (const VenvUse& venv : venvs)
                if (path_within(venv.home, folder)) users.push_back(venv.name);
            if (users.empty()) continue;
            entry.dependents = static_cast<std::uint32_t>(users.size());
            // An active toolchain is never removed anyway; its own note says why.
            if (entry.active) continue;
            entry.removable = false;
            entry.note = "Used by " + join_names(users);
        }
    }
}

Result<PackageInventory> scan_all_managers(const ProgressHandle& progress) {
    progress.phase("checking");
    ScanContext context = resolve_active_interpreters();
    // Every tool the scans run only reads: a stop ends the runs under way.
    context.cancel = progress.cancel_flag();
    // The manager scans share the job's cancel flag but report nowhere: the page sees one
    // "checking" update per manager instead.
    const ProgressHandle silent(progress.cancel_flag(), std::make_shared<SilentSink>());
    std::atomic<std::uint64_t> bytes_found{0};
    std::atomic<std::uint64_t> managers_done{0};

    std::vector<ScanManagerJob> jobs;
    for (std::size_t i = 0; i < kManagerCount; ++i)
        jobs.push_back({static_cast<ManagerId>(i), &context, silent, progress, kManagerCount,
                        &bytes_found, &managers_done});
    std::array<std::optional<ManagerEntry>, kManagerCount> results{};
    {
        // One thread per manager, so the managers' tools run side by side; each writes only
        // its own slot. A thread the system refuses to start scans on this thread instead.
        std::array<std::jthread, kManagerCount> threads;
        for (std::size_t i = 0; i < kManagerCount; ++i) {
            try {
                threads[i] = std::jthread([&, i] { results[i] = guarded_scan(jobs[i]); });
            } catch (const std::system_error&) {
                results[i] = guarded_scan(jobs[i]);
            }
        }
        for (std::jthread& thread : threads)
            if (thread.joinable()) thread.join();
    }
    TRY(progress.check_cancelled());

    PackageInventory inventory;
    for (auto& result : results)
        if (result) inventory.managers.push_back(std::move(*result));
    mark_venv_toolchains(inventory.managers);

    std::vector<PackageEntry> all;
    for (const ManagerEntry& manager : inventory.managers)
        all.insert(all.end(), manager.packages.begin(), manager.packages.end());
    inventory.total_bytes = total_unique_bytes(all);
    inventory.package_count = static_cast<std::uint32_t>(all.size());

    ProgressUpdate done;
    done.phase = "done";
    done.total = kManagerCount;
    done.done = kManagerCount;
    done.bytes = inventory.total_bytes;
    progress.emit(std::move(done));
    return inventory;
}

}  // namespace vantorel::packages
