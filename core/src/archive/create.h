#pragma once

// Writing a folder into a new zip archive, reading it back, and on request moving the folder
// to the Trash once the archive has proved sound.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/entries.h"
#include "archive/names.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"
#include "fsutil/guard.h"

namespace vantorel::archive {

/// What `archive_create` asks for.
struct ArchiveRequest {
    std::string source;
    std::string destination_dir;
    std::string file_name;
    bool exclude_rebuildable = false;
    Level level = Level::Balanced;
    bool verify = false;
    /// Implies `verify`.
    bool trash_source_after = false;
};

/// What a finished archive reports.
struct ArchiveResult {
    /// The destination as given joined with the file name (bytes).
    std::string archive_path;
    std::uint64_t archive_bytes = 0;
    std::uint64_t source_bytes = 0;
    std::uint64_t entries = 0;
    double ratio = 1;
    std::uint64_t duration_ms = 0;
    bool verified = false;
    std::optional<RemovalReport> removal;
    /// The first folders of the source the archive does not hold (volumes mounted inside it,
    /// subvolumes), and how many there are in all.
    std::vector<LeftOut> left_out;
    std::uint64_t left_out_count = 0;
};

/// Seams for tests: called with the path the archive is written under, after it is written
/// and synchronised, before it is read back.
struct ArchiveHooks {
    std::function<void(const std::string& archive_path)> after_write;
    /// Called with the same path once the file is created, before this write locks it.
    std::function<void(const std::string& archive_path)> after_create;
    /// Called on the thread that closes an unfinished archive after it was removed, before
    /// the close.
    std::function<void()> before_discarded_close;
};

/// Checks the request, lists the source, writes the archive as a new file under a hidden name
/// beside the final one (".{name}.vantorel-XXXXXX", owner-only and marked as being written
/// while its data goes in; the finished archive has the permission bits 0666 less the
/// file-mode mask), makes it durable, reads it back when asked (always before the source goes
/// to the Trash), gives it its final name unless that was taken meanwhile (never replacing
/// anything: "{} already exists there. Try {}.") and then moves the source to the Trash when asked,
/// if the archive holds all of it (else it stays, a failed row of the report naming what the
/// archive leaves out) and it still holds exactly what was written (else it stays, a failed row
/// saying so). An archive that cannot be smaller than the largest file the destination's drive
/// holds is refused before anything is written ("The drive holding {} cannot hold a file larger
/// than
/// {}"), and a write the drive refuses for the file's size says "The drive holding {} cannot
/// hold a file this large". Phases: "preparing", "writing", "verifying", "trashing". Any failure
/// after the file was created removes it; the source is never touched unless the archive was
/// written, synchronised and read back without a fault.
[[nodiscard]] Result<ArchiveResult> create_archive(const ArchiveRequest& request,
                                                   const fsutil::SafetyContext& context,
                                                   const ProgressHandle& progress,
                                                   const ArchiveHooks& hooks = {});

}  // namespace vantorel::archive
