#pragma once

// What else belongs to one application in the user's and the system's Library: the entries
// it owns and no other installed application claims as strongly, measured, largest first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/identity.h"
#include "apps/library.h"
#include "base/error.h"
#include "base/progress.h"
#include "base/removal.h"

namespace vantorel::apps {

/// One file or folder of the application.
struct RelatedFile {
    /// The entry's path as text.
    std::string path;
    /// Its file name, suffix included.
    std::string name;
    LeftoverKind kind = LeftoverKind::SupportFiles;
    /// Allocated size of the whole tree.
    std::uint64_t bytes = 0;
    /// The entry's own modification time (final link not followed), RFC 3339; nothing when
    /// unknown or not after the epoch.
    std::optional<std::string> modified_at;
    RemovalMethod removal = RemovalMethod::Trash;
    /// True for entries of the system Library.
    bool needs_admin = false;
    bool operator==(const RelatedFile&) const = default;
};

/// The answer for one application: its path as text, the items (largest first, equal sizes
/// by path text) and their total.
struct RelatedFiles {
    std::string app_path;
    std::vector<RelatedFile> items;
    std::uint64_t total_bytes = 0;
};

/// The entries, in order, that belong to `app`: it matches them, a name match is not on a
/// system-owned name, and no other application of `installed` matches as strongly.
[[nodiscard]] std::vector<LibraryEntry> entries_owned_by_app(std::span<const LibraryEntry> entries,
                                                             const LibraryApp& app,
                                                             std::span<const LibraryApp> installed);

/// The related files of the bundle at `path`. Errors: "not-found", "{path} is not an app
/// Vantorel can read"; "cancelled", "Cancelled".
[[nodiscard]] Result<RelatedFiles> related_files_job(std::string_view path,
                                                     const ProgressHandle& progress);

}  // namespace vantorel::apps
