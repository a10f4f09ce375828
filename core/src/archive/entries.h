#pragma once

// The list of everything that goes into an archive, in the order it is written: each folder's
// entries together in byte order of their names, then its subfolders depth first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

namespace vantorel::archive {

enum class EntryKind : std::uint8_t { Directory, File, Symlink };

/// One entry of the archive.
struct ArchiveEntry {
    /// Absolute path in the file system (bytes).
    std::string source_path;
    /// Name inside the archive (bytes, components joined by "/"), beginning with the top
    /// folder's name; a folder's name ends in "/".
    std::string name;
    EntryKind kind = EntryKind::File;
    /// File length in bytes as listed (files only).
    std::uint64_t length = 0;
    /// The link's target (bytes, links only).
    std::string link_target;
    /// Modification time, seconds since 1970 UTC.
    std::int64_t modified = 0;
    /// Type and permission bits as read.
    std::uint32_t mode = 0;
    /// The rest of the modification time and the file's identity, so that a later look can
    /// tell whether the entry is still the one that was listed.
    std::uint32_t modified_nanos = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

struct EntryList {
    std::vector<ArchiveEntry> entries;
    /// Sum of the listed file lengths.
    std::uint64_t source_bytes = 0;
};

enum class Rebuildable : std::uint8_t { Include, LeaveOut };

/// Walks `source` (a folder that passed `check_folder_path`) without following links inside
/// it, never entering another volume. With `LeaveOut`, rebuildable build output is skipped
/// whole. Fails on the first folder that cannot be listed completely, entry that cannot be
/// examined or link that cannot be read ("{}: {}" by the system-error rule): an archive that
/// silently missed part of its folder must never pass as complete. Reads the cancel flag once
/// per folder.
[[nodiscard]] Result<EntryList> list_entries(std::string_view source, Rebuildable rebuildable,
                                             const ProgressHandle& progress);

/// Whether `source` still holds exactly what `list` (made by `list_entries` with the same
/// `rebuildable`) holds: the same names of the same kinds, lengths, link targets, modification
/// times and identities. False too when the folder can no longer be walked whole; fails only
/// "cancelled".
[[nodiscard]] Result<bool> source_unchanged(std::string_view source, Rebuildable rebuildable,
                                            const EntryList& list, const ProgressHandle& progress);

}  // namespace vantorel::archive
