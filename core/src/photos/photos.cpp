/*
 * Runs the Photos jobs. The analysis finds each library with the search of libraries.h, reads its
 * database, measures its folder parts in parallel and asks for the verdict. The trash job repeats
 * the search, the pgrep check and the verdict on fresh readings, then gives one found path to the
 * removal executor. The quit and open jobs run osascript and the system's launcher of named
 * applications. Whether Photos runs is decided by pgrep's exit status alone; the jobs share no
 * state between calls.
 */
#include "photos/photos.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "fsutil/guard.h"
#include "fsutil/measure.h"
#include "photos/libraries.h"
#include "platform/env.h"
#include "platform/opener.h"
#include "platform/words.h"
#include "process/runner.h"
#include "removal/remove.h"

namespace vantorel::photos {
namespace {

constexpr std::string_view kPhotosApp = "Photos";
constexpr std::uint64_t kPgrepLimitSeconds = 5;
constexpr std::uint64_t kOsascriptLimitSeconds = 20;
constexpr std::uint64_t kOpenLimitSeconds = 15;
constexpr std::string_view kQuitScript = "tell application \"Photos\" to quit";
// Searched for anywhere in osascript's standard error, not matched as a whole line.
constexpr std::string_view kAutomationRefused = "-1743";
constexpr std::string_view kQuitCancelled = "-128";

constexpr std::string_view kNotFound = "Vantorel only moves Photos libraries it found itself";
constexpr std::string_view kStillRunning = "Quit Photos first, then move the library to the Trash.";
constexpr std::string_view kStateUnknown =
    "Vantorel could not tell whether Photos is running. Quit Photos, then move the library to "
    "the Trash.";
constexpr std::string_view kQuitRefused =
    "macOS did not let Vantorel ask Photos to quit. Allow it in System Settings \u203A Privacy "
    "& Security \u203A Automation, or quit Photos yourself.";
constexpr std::string_view kNoReason = "no reason given";

// Linear search by exact byte comparison: a name in no row is Other, and with duplicate names the
// first row wins.
PartKind part_of(std::string_view name, std::span<const PartRow> rows) {
    for (const PartRow& row : rows)
        if (row.name == name) return row.kind;
    return PartKind::Other;
}

void add_part(PhotosParts& parts, PartKind kind, std::uint64_t bytes) {
    switch (kind) {
        case PartKind::Originals:
            parts.originals += bytes;
            break;
        case PartKind::Derivatives:
            parts.derivatives += bytes;
            break;
        case PartKind::Renders:
            parts.renders += bytes;
            break;
        case PartKind::Database:
            parts.database += bytes;
            break;
        case PartKind::Other:
            parts.other += bytes;
            break;
    }
}

// Text up to the first newline, with one trailing carriage return dropped before trim_unicode.
// Empty text or a leading newline gives an empty line, which the caller replaces with kNoReason;
// "err\r\nmore" gives "err".
std::string first_line(std::string_view text) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(trim_unicode(line));
}

}  // namespace

PhotosProcess photos_process() {
    const auto out =
        process::run_tool_by_name(platform::system_tool_path(platform::SystemTool::Pgrep),
                                  {"-x", std::string(kPhotosApp)}, kPgrepLimitSeconds);
    // No result (pgrep could not start) or no exit code is Unknown, never NotRunning.
    if (!out || !out->code) return PhotosProcess::Unknown;
    if (*out->code == 0) return PhotosProcess::Running;
    // pgrep exits 1 when no process matches; any other status, such as its own error, is Unknown
    // below.
    if (*out->code == 1) return PhotosProcess::NotRunning;
    return PhotosProcess::Unknown;
}

// Unknown collapses to false here, so a caller that must refuse on an unknown state uses
// photos_process, as the trash job does.
bool photos_running() {
    return photos_process() == PhotosProcess::Running;
}

PartKind library_part(std::string_view name) {
    return part_of(name, kLibraryParts);
}

PartKind resource_part(std::string_view name) {
    return part_of(name, kResourceParts);
}

// Paths and kinds are built as parallel vectors so that one run_parallel_measure call covers every
// entry. The loop at the end relies on sizes coming back in the order of paths.
PhotosParts measure_library_parts(std::string_view library, const ProgressHandle& progress) {
    std::vector<std::string> paths;
    std::vector<PartKind> kinds;
    for (std::string& entry : fsutil::list_dir(library)) {
        const std::string_view name = last_name(entry);
        // "resources" is replaced by its own entries, each classed by resource_part:
        // "resources/renders" is Renders while a top-level "renders" would be Other.
        if (name == kResourcesFolder) {
            for (std::string& inner : fsutil::list_dir(entry)) {
                kinds.push_back(resource_part(last_name(inner)));
                paths.push_back(std::move(inner));
            }
            continue;
        }
        kinds.push_back(library_part(name));
        paths.push_back(std::move(entry));
    }
    const std::vector<fsutil::TreeSize> sizes = fsutil::run_parallel_measure(paths, progress);
    PhotosParts parts;
    // A library with "originals" of 3 GB, "resources/renders" of 1 GB and a 4 KB file at the top
    // gives originals 3 GB, renders 1 GB, other 4 KB.
    for (std::size_t k = 0; k < sizes.size(); ++k) add_part(parts, kinds[k], sizes[k].bytes);
    return parts;
}

Result<PhotosAnalysis> photos_analyze_job(const ProgressHandle& progress) {
    const std::string home = platform::home_or_no_home();
    progress.phase("finding");
    // The preference is read once, before the loop, and every library's system test uses that
    // reading.
    const std::optional<std::string> system_path = system_photo_library_path(home);
    const std::vector<std::string> libraries = find_photos_libraries(home);

    PhotosAnalysis analysis;
    std::uint64_t total_bytes = 0;
    for (const std::string& library : libraries) {
        // A cancelled analysis fails as a whole below: the libraries left are not read.
        if (progress.is_cancelled()) break;
        PhotosLibraryInfo info;
        info.path = std::string(library);
        info.is_system_library = is_system_library(library, system_path, home);
        progress.emit({"reading", 0, std::nullopt, 0, info.path});
        info.findings = analyze_photos_database(library, progress);
        // A cancel while the database was copied ends the analysis at once.
        if (progress.is_cancelled()) break;
        // Only a library that needed Full Disk Access is left unmeasured: its parts stay empty and
        // add nothing to total_bytes. An unreadable database is still measured.
        if (info.findings.status != LibraryStatus::NeedsFullDiskAccess) {
            info.parts = measure_library_parts(library, progress);
            total_bytes += info.parts->total();
        }
        // The verdict is asked even when parts are absent, since it reads only the findings.
        info.offload = photos_rebuild_verdict(info.findings, info.is_system_library);
        info.name = library_name(library);
        analysis.libraries.push_back(std::move(info));
    }
    // Libraries already read are dropped; a cancelled analysis returns no partial list.
    if (progress.is_cancelled()) return std::unexpected(CommandError::cancelled());
    const std::uint64_t count = analysis.libraries.size();
    progress.emit({"done", count, count, total_bytes, std::nullopt});
    // Asked after "done", so the flag tells whether Photos runs at the end of the work.
    analysis.photos_running = photos_running();
    return analysis;
}

Result<RemovalReport> photos_trash_library_job(std::string_view path,
                                               const ProgressHandle& progress) {
    const fsutil::SafetyContext context = fsutil::SafetyContext::current();
    const std::string home = platform::home_or_no_home();

    // Only a library the search found moves, and the search's own path is the one moved.
    const std::vector<std::string> libraries = find_photos_libraries(home);
    // same_path resolves links on both sides, so a link to a found library also matches; the first
    // match wins.
    const auto found =
        std::find_if(libraries.begin(), libraries.end(),
                     [&](const std::string& library) { return same_path(library, path); });
    if (found == libraries.end())
        return std::unexpected(CommandError::invalid(std::string(kNotFound)));

    // Nothing moves while Photos runs, nor when pgrep cannot say: a library in use could move
    // on a torn reading.
    switch (photos_process()) {
        case PhotosProcess::Running:
            return std::unexpected(CommandError::invalid(std::string(kStillRunning)));
        case PhotosProcess::Unknown:
            return std::unexpected(CommandError::invalid(std::string(kStateUnknown)));
        case PhotosProcess::NotRunning:
            break;
    }

    // The verdict again, on a fresh reading of the database.
    const std::optional<std::string> system_path = system_photo_library_path(home);
    const DatabaseFindings findings = analyze_photos_database(*found, progress);
    // A reading cut short by a cancel is no verdict.
    TRY(progress.check_cancelled());
    const OffloadVerdict verdict =
        photos_rebuild_verdict(findings, is_system_library(*found, system_path, home));
    // The fallback to an empty sentence is never reached from photos_rebuild_verdict, whose
    // blocked verdicts all carry a reason.
    if (!verdict.rebuild_allowed)
        return std::unexpected(CommandError::invalid(verdict.rebuild_blocked_reason.value_or("")));

    // The path's own bytes: a name that is not valid UTF-8 made into text could name another
    // entry. Reports write it as text.
    const RemovalItem item{*found, RemovalMethod::Trash};
    return removal::remove_items(std::span(&item, 1), context, RemovalScope::PhotosLibrary,
                                 progress);
}

Result<bool> photos_quit_job(const QuitTiming& timing) {
    // Returns false without running osascript whenever pgrep does not say Running, Unknown
    // included.
    if (!photos_running()) return false;
    const auto out =
        TRY(process::run_tool_by_name(platform::system_tool_path(platform::SystemTool::Osascript),
                                      {"-e", std::string(kQuitScript)}, kOsascriptLimitSeconds));
    // A refusal is checked first, so it wins even when standard error also holds "-128"; "-128"
    // alone falls through to the wait.
    if (!out.success()) {
        if (out.stderr_text.find(kAutomationRefused) != std::string::npos)
            return std::unexpected(
                CommandError{CommandErrorKind::PermissionDenied, std::string(kQuitRefused)});
        if (out.stderr_text.find(kQuitCancelled) == std::string::npos) {
            std::string reason = first_line(out.stderr_text);
            if (reason.empty()) reason = kNoReason;
            return std::unexpected(
                CommandError{CommandErrorKind::Io, "Photos did not quit: " + reason});
        }
    }
    // With the defaults of 10,000 and 250 ms, Photos is looked for about forty times before the
    // deadline.
    const std::uint64_t start = monotonic_now_ns();
    for (;;) {
        // At or past the deadline the answer is one last check; a wait_ms of 0 returns this check
        // at once.
        if ((monotonic_now_ns() - start) / 1'000'000 >= timing.wait_ms) return photos_running();
        if (!photos_running()) return false;
        // A poll_ms of 0 looks again without sleeping.
        std::this_thread::sleep_for(std::chrono::milliseconds(timing.poll_ms));
    }
}

Result<void> photos_open_job() {
    const auto call = platform::application_call(std::string(kPhotosApp));
    if (!call)
        return std::unexpected(
            CommandError{CommandErrorKind::Io, std::string(platform::words().photos_not_opened)});
    const auto out = TRY(process::run_tool_by_name(call->program, call->args, kOpenLimitSeconds));
    // A failed launch gives the same words as a missing launcher; the tool's own output is not
    // passed on.
    if (!out.success())
        return std::unexpected(
            CommandError{CommandErrorKind::Io, std::string(platform::words().photos_not_opened)});
    return {};
}

}  // namespace vantorel::photos
