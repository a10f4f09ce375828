#pragma once

// The Photos jobs: the analysis of every library (parts, database figures, verdict, whether
// Photos runs), and the three steps of a slim rebuild: quitting Photos, moving a library to
// the Trash, opening Photos again.
//
// Safety rules (stated again at the checks in photos.cpp):
//  - only a library that the search finds may move, and the search's own path is the one
//    moved, never the text the caller sent;
//  - nothing moves while Photos runs, nor when it cannot be told whether Photos runs;
//  - the verdict is asked again on a fresh reading of the database right before the move;
//  - the library goes to the Trash through the one removal executor, never deleted outright.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "photos/database.h"
#include "photos/verdict.h"

namespace vantorel::photos {

/// The class of one entry of a library folder.
enum class PartKind : std::uint8_t { Originals, Derivatives, Renders, Database, Other };

/// One row of a part table: an entry's exact name (letter case counts) and its class.
struct PartRow {
    std::string_view name;
    PartKind kind;
};

/// The top-level entries of a library with a class of their own; anything else (files
/// included) is Other, and "resources" is not measured itself but by its entries.
inline constexpr std::array<PartRow, 3> kLibraryParts{{
    {"originals", PartKind::Originals},
    {"Masters", PartKind::Originals},
    {"database", PartKind::Database},
}};
/// The top-level entry whose own entries are classed by `kResourceParts`.
inline constexpr std::string_view kResourcesFolder = "resources";
/// The entries of "resources" with a class of their own; any other is Other.
inline constexpr std::array<PartRow, 2> kResourceParts{{
    {"derivatives", PartKind::Derivatives},
    {"renders", PartKind::Renders},
}};

/// Allocated bytes per class.
struct PhotosParts {
    std::uint64_t originals = 0;
    std::uint64_t derivatives = 0;
    std::uint64_t renders = 0;
    std::uint64_t database = 0;
    std::uint64_t other = 0;

    [[nodiscard]] std::uint64_t total() const {
        return originals + derivatives + renders + database + other;
    }
    bool operator==(const PhotosParts&) const = default;
};

/// One library of the analysis.
struct PhotosLibraryInfo {
    /// Absolute path, its bytes as they are.
    std::string path;
    std::string name;
    bool is_system_library = false;
    DatabaseFindings findings;
    /// Absent when the library could not be measured (no access).
    std::optional<PhotosParts> parts;
    OffloadVerdict offload;
};

struct PhotosAnalysis {
    std::vector<PhotosLibraryInfo> libraries;
    /// Photos was running when the work ended.
    bool photos_running = false;
};

/// What pgrep said about Photos.
enum class PhotosProcess : std::uint8_t {
    Running,
    NotRunning,
    /// pgrep could not start, timed out, was killed or exited with another status than 0 or 1.
    Unknown,
};

/// Asks pgrep ("-x Photos", 5 s) whether Photos runs.
[[nodiscard]] PhotosProcess photos_process();

/// Photos runs: pgrep ran and exited with status 0. Anything else counts as not running.
[[nodiscard]] bool photos_running();

/// The class of a top-level entry name of a library.
[[nodiscard]] PartKind library_part(std::string_view name);
/// The class of an entry name inside "resources".
[[nodiscard]] PartKind resource_part(std::string_view name);

/// Measures the parts of `library` in parallel; an unlistable library gives five zeros.
[[nodiscard]] PhotosParts measure_library_parts(std::string_view library,
                                                const ProgressHandle& progress);

/// The analysis of the user's home folder ("/var/empty" when there is none). Sends "finding",
/// one "reading" per library, the measuring updates and "done" {total, done = libraries,
/// bytes = sum of their sizes}. The only error: "cancelled" after the last library.
[[nodiscard]] Result<PhotosAnalysis> photos_analyze_job(const ProgressHandle& progress);

/// Moves the found library that is the same place as `path` to the Trash, after the checks
/// above. Errors, all before anything moves: "invalid" for a path the search did not find,
/// Photos running, Photos' state unknown, or a blocking verdict (its sentence); "cancelled".
/// A failed move is a failed row of the report, not an error.
[[nodiscard]] Result<RemovalReport> photos_trash_library_job(std::string_view path,
                                                             const ProgressHandle& progress);

/// How long `photos_quit_job` waits for Photos to go, and how often it looks.
struct QuitTiming {
    std::uint64_t wait_ms = 10'000;
    std::uint64_t poll_ms = 250;
};

/// Asks Photos to quit (osascript) and waits for it to go; answers whether it still runs.
/// Not running at first: false at once. Errors: osascript cannot run or times out (its tool
/// error); "-1743" in its standard error: "permission-denied"; another failure: "io",
/// "Photos did not quit: {first line}" ("no reason given" when there is none); "-128" is a
/// cancelled quit and no error.
[[nodiscard]] Result<bool> photos_quit_job(const QuitTiming& timing = {});

/// Opens Photos ("open -a Photos", 15 s). Errors: the tool cannot run or times out (its tool
/// error); it fails, or this system has no launcher of named applications: "io", "macOS could
/// not open Photos".
[[nodiscard]] Result<void> photos_open_job();

}  // namespace vantorel::photos
