#pragma once

// An engine's disk-usage report (GET /system/df) read into the items the page lists: one per
// image, container, volume and build-cache entry, each with its size, a line of detail and,
// when it must not be deleted, the reason in words.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vantorel::docker {

/// What an item is; the values are fixed (image 0 ... build cache 3).
enum class DockerItemKind : std::uint8_t { Image, Container, Volume, BuildCache };

/// The page's text of each kind, indexed by the kind's value.
inline constexpr std::array<std::string_view, 4> kItemKindTexts = {"image", "container", "volume",
                                                                   "build-cache"};

[[nodiscard]] constexpr std::string_view kind_text(DockerItemKind kind) {
    return kItemKindTexts[static_cast<std::size_t>(kind)];
}

/// Why an item must not be deleted; one of these texts is the item's `removal_blocked`.
inline constexpr std::string_view kBlockedReferenced =
    "Remove the referencing containers first, then scan again.";
inline constexpr std::string_view kBlockedUsageUnknown =
    "The engine could not confirm whether this resource is in use.";
inline constexpr std::string_view kBlockedNoCreationTime =
    "The engine did not report this volume's creation time.";
inline constexpr std::string_view kBlockedBuildCache =
    "Build cache is managed through Docker's prune tools.";

/// One resource of an engine, as the page shows it.
struct DockerItem {
    /// The engine's identifier: image id, container id, volume name, build-cache id.
    std::string id;
    /// What the user recognises it by.
    std::string name;
    DockerItemKind kind = DockerItemKind::Image;
    /// Bytes as the engine reports them; nothing when it gives none (or a negative figure).
    std::optional<std::uint64_t> bytes;
    /// Bytes shared with other resources; nothing when not applicable or not given.
    std::optional<std::uint64_t> shared_bytes;
    std::string detail;
    /// Why it must not be deleted; nothing when it may be.
    std::optional<std::string> removal_blocked;
    /// A volume's creation time exactly as the engine wrote it; nothing for other kinds.
    std::optional<std::string> created_at;

    bool operator==(const DockerItem&) const = default;
};

/// An engine's storage: the four totals (nothing when unknown) and every item, images first,
/// then containers, volumes and build cache, each group in the engine's order.
struct DockerUsage {
    /// The engine's own total of image layers (shared layers counted once).
    std::optional<std::uint64_t> image_bytes;
    /// Sums of the items' sizes; nothing as soon as one size of the kind is unknown.
    std::optional<std::uint64_t> container_bytes;
    std::optional<std::uint64_t> volume_bytes;
    std::optional<std::uint64_t> build_cache_bytes;
    std::vector<DockerItem> items;
};

/// "Invalid Docker response: {}" with the reader's text, kind "invalid".
[[nodiscard]] CommandError invalid_response(std::string_view reader_text);

/// Reads the body of GET /system/df. Any fault of the text: `invalid_response`.
[[nodiscard]] Result<DockerUsage> docker_disk_usage(std::string_view body);

/// "Usage unknown" below 0, "No container references", "1 container reference",
/// "{n} container references".
[[nodiscard]] std::string container_references_text(std::int64_t count);

/// The first item of `kind` whose id is `id` byte for byte; nothing when there is none.
[[nodiscard]] const DockerItem* find_docker_item(const DockerUsage& usage, DockerItemKind kind,
                                                 std::string_view id);

}  // namespace vantorel::docker
