#pragma once

// The list of everything that goes into an archive, in the order it is written: each folder's
// entries together in byte order of their names, then its subfolders depth first. The walk goes
// by descriptors, never by whole paths, so it reaches any depth; an entry keeps its own name
// and its folder's place in the list, never a whole path or a whole name, so the list grows
// with the number of entries, not with their depth.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "platform/walk_fds.h"

namespace vantorel::archive {

enum class EntryKind : std::uint8_t { Directory, File, Symlink };

/// Marks the top entry's parent, and a file's or link's place.
inline constexpr std::uint32_t kNoIndex = std::numeric_limits<std::uint32_t>::max();

/// The longest name a zip entry can carry: its name field holds a 16-bit length.
inline constexpr std::size_t kMostZipNameBytes = 65'535;

/// One entry of the archive.
struct ArchiveEntry {
    /// The index of the folder entry it lies in; `kNoIndex` for the top.
    std::uint32_t parent = kNoIndex;
    /// Its own name in that folder (bytes); the top's: the name it carries in the archive.
    std::string leaf;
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
    /// Bytes of the name inside the archive (a folder's with its closing "/").
    std::uint32_t name_bytes = 0;

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

/// Why a folder of the source is not in the archive.
enum class LeftOutKind : std::uint8_t {
    /// A volume (or a folder bound from elsewhere) mounted inside the source.
    MountedVolume,
    /// A file system of its own that is not mounted there (a subvolume).
    OwnFileSystem,
};

struct LeftOut {
    /// The folder's whole path (bytes).
    std::string path;
    LeftOutKind kind = LeftOutKind::MountedVolume;

    friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

/// Most left-out folders a list keeps by path; `left_out_count` counts them all.
inline constexpr std::size_t kLeftOutKept = 20;

struct EntryList {
    /// The source as it was given.
    std::string root;
    std::vector<ArchiveEntry> entries;
    /// Sum of the listed file lengths.
    std::uint64_t source_bytes = 0;
    /// The source, kept open from its listing on: every folder below it is reached from here.
    platform::KeptFolder top;
    /// The source's device, which every listed folder shares.
    dev_t device = 0;
    /// The first `kLeftOutKept` folders of the source that the archive does not hold, in the
    /// order they were met.
    std::vector<LeftOut> left_out;
    std::uint64_t left_out_count = 0;
};

/// The name of entry `index` inside the archive: the names from the top down joined by "/",
/// a folder's ending in "/".
[[nodiscard]] std::string entry_name(const EntryList& list, std::size_t index);

/// The names of a list's entries (as `entry_name` gives them) taken in list order. The entries
/// of one folder follow one another and folders are read depth first, so the folder above the
/// next folder read is always one of those above the last: its name is part of the name kept,
/// and each entry's name costs its own bytes, not its depth. Entries taken out of that order
/// cost their depth.
class EntryNames {
public:
    explicit EntryNames(const EntryList& list) : list_(list) {}
    /// The name of entry `index`, valid until the next call.
    [[nodiscard]] std::string_view name(std::size_t index);

private:
    void enter(std::uint32_t folder);

    const EntryList& list_;
    // The folders from the top down to the one whose entries are being named, with the bytes
    // of each one's name (with its closing "/") at the start of `folder_name_`.
    std::vector<std::pair<std::uint32_t, std::size_t>> path_;
    std::string folder_name_;
    std::string name_;
};

/// The whole path of entry `index` (bytes): the source as given joined with the names below it.
[[nodiscard]] std::string entry_path(const EntryList& list, std::size_t index);

/// Keeps the open folder `fd` at `path` as the top of `list`, from which every folder below it
/// is reached.
[[nodiscard]] Result<void> keep_top(EntryList& list, platform::WalkFd fd, const std::string& path);

/// The shared form of an open folder of the source.
using OpenFolder = std::shared_ptr<const platform::WalkFd>;

/// Opens the folders of a list one after another in the order the list reads them (each
/// folder's entries, then its subfolders depth first). A folder is opened from a place made
/// while its parent was open: the parent itself when that could be kept open, else the names
/// from the nearest folder above that was, checked to be the folder that was listed. A place
/// lives only until its folder is opened, and a kept folder closes once its last subfolder has
/// been opened: the descriptors held and the names kept stay bounded however deep the source
/// is, and each folder is reached again from a bounded number of names.
class FolderCursor {
public:
    FolderCursor(const EntryList& list, platform::WalkWait& wait);
    FolderCursor(const FolderCursor&) = delete;
    FolderCursor& operator=(const FolderCursor&) = delete;

    /// The folder entry to be opened next, if any is left.
    [[nodiscard]] std::optional<std::uint32_t> next();
    /// Opens the folder entry `folder`, the next in the list's order that holds anything (the
    /// folders before it in that order, which held nothing, are passed over), or gives the
    /// errno: `platform::kMountedOver` for a folder mounted over since it was listed, ESTALE
    /// for one swapped.
    [[nodiscard]] std::expected<OpenFolder, int> open(std::uint32_t folder);
    /// Notes the folder entry `sub`, listed in the folder opened last, to be opened after it.
    void below(std::uint32_t sub);

private:
    struct Pending {
        std::uint32_t entry;
        platform::FolderPlace place;
    };
    void flush_found();

    const EntryList& list_;
    platform::WalkWait& wait_;
    // Folders still to be opened, the next one last.
    std::vector<Pending> stack_;
    // The subfolders noted in the folder opened last, in list order.
    std::vector<Pending> found_;
    platform::FolderPlace current_place_;
    platform::KeptFolder current_kept_;
};

/// Whether `error`, met opening or examining what was listed, says that the source changed
/// since (an entry gone, swapped, or mounted over).
[[nodiscard]] bool changed_since_listed(int error);

/// The failure of an archive whose folder `path` changed while it was being archived ("{}: the
/// folder changed while it was being archived"), the kind by the system-error rule of `error`.
[[nodiscard]] CommandError folder_changed_while_archived(std::string_view path, int error);

/// The failure of opening the listed folder `path` (`FolderCursor::open`) with `error`: that
/// it changed, when `changed_since_listed`, else "{}: {}" by the system-error rule.
[[nodiscard]] CommandError listed_folder_error(std::string_view path, int error);

/// The sentence saying why `left` is not in the archive: "{path}, a volume mounted inside it"
/// or "{path}, a subvolume with a file system of its own".
[[nodiscard]] std::string left_out_words(const LeftOut& left);

/// Fails "invalid" when an entry named `name_bytes` bytes cannot go into a zip archive:
/// "{} cannot go into a zip archive: its name there would take {} bytes, and a zip entry's
/// name holds at most 65,535", the name shortened to its start and end in the first slot.
/// `name` gives the name when it is needed.
template <typename Name>
[[nodiscard]] Result<void> check_zip_name_length(std::size_t name_bytes, Name&& name);

/// The error of `check_zip_name_length` for the name `name` of `name_bytes` bytes.
[[nodiscard]] CommandError zip_name_too_long(std::string_view name, std::size_t name_bytes);

enum class Rebuildable : std::uint8_t { Include, LeaveOut };

/// Walks `source` (a folder that passed `check_folder_path`) without following links inside
/// it. Another volume mounted inside it, or a folder on a file system of its own (a
/// subvolume), is not entered and is named in `left_out`. With `LeaveOut`, rebuildable build
/// output is skipped whole. Fails on the first folder that cannot be listed completely, entry
/// that cannot be examined or link that cannot be read ("{}: {}" by the system-error rule): an
/// archive that silently missed part of its folder must never pass as complete; and on the
/// first entry whose name the zip format cannot hold (`check_zip_name_length`). Reads the
/// cancel flag once per folder.
[[nodiscard]] Result<EntryList> list_entries(std::string_view source, Rebuildable rebuildable,
                                             const ProgressHandle& progress);

/// Whether `source` still holds exactly what `list` (made by `list_entries` with the same
/// `rebuildable`) holds: the same names of the same kinds, lengths, link targets, modification
/// times and identities, and the same folders left out. False too when the folder can no
/// longer be walked whole; fails only "cancelled".
[[nodiscard]] Result<bool> source_unchanged(std::string_view source, Rebuildable rebuildable,
                                            const EntryList& list, const ProgressHandle& progress);

template <typename Name>
Result<void> check_zip_name_length(std::size_t name_bytes, Name&& name) {
    if (name_bytes <= kMostZipNameBytes) return {};
    return std::unexpected(zip_name_too_long(name(), name_bytes));
}

}  // namespace vantorel::archive
