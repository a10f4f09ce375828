#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantorel {

/// How one item goes: to the user's Trash, or removed for good.
enum class RemovalMethod : std::uint8_t { Trash = 0, Delete = 1 };

/// Who chose the items; relaxes the protected-location rules step by step. `PhotosLibrary`
/// has no wire text and is used only by the Photos area.
enum class RemovalScope : std::uint8_t { Automated = 0, UserChosen = 1, PhotosLibrary = 2 };

[[nodiscard]] std::string_view method_text(RemovalMethod method);

/// One item to remove: an absolute path (bytes) and its method.
struct RemovalItem {
    std::string path;
    RemovalMethod method = RemovalMethod::Trash;
    bool operator==(const RemovalItem&) const = default;
};

struct RemovedItem {
    std::string path;
    /// Allocated size measured just before the removal.
    std::uint64_t bytes = 0;
    RemovalMethod method = RemovalMethod::Trash;
    bool operator==(const RemovedItem&) const = default;
};

struct FailedItem {
    std::string path;
    CommandErrorKind kind = CommandErrorKind::Io;
    std::string message;
    bool operator==(const FailedItem&) const = default;
};

/// What one removal did. Every item lands in exactly one list, in the order given.
struct RemovalReport {
    std::vector<RemovedItem> removed;
    std::vector<FailedItem> failed;
    /// Sum of `bytes` over removed items with method delete, plus what a delete that
    /// stopped part-way did remove (allocated bytes, each multiply-linked file once): such an
    /// item is still a failed row, but its freed part counts here.
    std::uint64_t freed_bytes = 0;
    /// Sum of `bytes` over removed items with method trash.
    std::uint64_t trashed_bytes = 0;

    void add_removed(RemovedItem item);
    void add_failed(FailedItem item);
};

/// The failed row of `path` with `error`'s kind and message.
[[nodiscard]] FailedItem failed_with(std::string path, CommandError error);

/// The message of a failed row whose item was removed in part before it stopped: `message`, then
/// " (part of it was removed)".
[[nodiscard]] std::string part_removed_message(std::string_view message);

/// The failure of an item whose folder is no longer the one the guard judged (swapped for a
/// link or another folder): kind "io", "{path}: the folder changed while it was being removed".
[[nodiscard]] CommandError folder_changed_error(std::string_view path);

/// The failure of a folder that holds a mounted volume, which is never entered: kind "io",
/// "{path}: a volume mounted inside it was left untouched".
[[nodiscard]] CommandError mounted_inside_error(std::string_view path);

/// The failure of an item that is itself a mount point (a volume, or a file or folder bound
/// over it), in the words the guard refuses mount points with: kind "protected-path", "{path} is
/// protected and was left untouched".
[[nodiscard]] CommandError mount_point_error(std::string_view path);

/// The failure of a folder kept from the Trash because nobody can tell whether a volume is
/// mounted inside it (the system's mount table cannot be read): kind "io", "{path}: the
/// system's list of mounted volumes could not be read, so the folder was left untouched".
[[nodiscard]] CommandError mounts_unknown_error(std::string_view path);

}  // namespace vantorel
