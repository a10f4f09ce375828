/*
 * Turns the body of GET /system/df into a `DockerUsage`. `read_disk_usage` and its per-record
 * readers fill private structs through field tables. In those tables, `into` and `into_list` wrap
 * a value reader so that it writes into a referenced member, and `filled` runs the table and
 * returns the record. `docker_disk_usage` then maps the records to `DockerItem`s in the order
 * images, containers, volumes, build cache. For each item it sets display text and any
 * `removal_blocked` reason, and it also computes per-kind byte totals. `find_docker_item` looks an
 * item up by kind and ID, which removal does both before and after its deletion.
 */
#include "docker/usage.h"

#include <fmt/format.h>

#include <functional>

#include "json/read.h"
#include "platform/words.h"

namespace vantorel::docker {
namespace {

using json::Field;
using json::Read;
using json::Value;
constexpr auto kOptional = Field::Presence::Optional;
constexpr auto kRequired = Field::Presence::Required;

// The records of the report, as read; only the members the items need.
struct Image {
    std::string id;
    std::vector<std::string> repo_tags;
    std::int64_t size = 0;
    // Left empty when the report omits it, so the image's `shared_bytes` stays unset.
    std::optional<std::int64_t> shared_size;
    std::int64_t containers = 0;
};
struct Container {
    std::string id;
    std::vector<std::string> names;
    std::string image;
    std::string state;
    // When absent, the container has no `bytes`, which makes the container total unknown.
    std::optional<std::int64_t> size_rw;
};
struct VolumeUsage {
    std::int64_t size = 0;
    std::int64_t ref_count = 0;
};
struct Volume {
    std::string name;
    std::string driver;
    // Absent usage data blocks the volume as usage unknown.
    std::optional<VolumeUsage> usage_data;
    std::optional<std::string> created_at;
};
struct BuildCache {
    std::string id;
    std::string type;
    std::int64_t size = 0;
    bool in_use = false;
    bool shared = false;
};
struct DiskUsage {
    std::int64_t layers_size = 0;
    std::vector<Image> images;
    std::vector<Container> containers;
    std::vector<Volume> volumes;
    std::vector<BuildCache> build_cache;
};

// A reader that stores one value into `out`.
template <class T>
std::function<Read<void>(const Value&)> into(T& out, Read<T> (*reader)(const Value&)) {
    // The lambda keeps a reference to `out`, so the record must outlive the field table; this
    // holds because each reader's table and record are locals of the same function and are used
    // only within it.
    return [&out, reader](const Value& value) -> Read<void> {
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read).error());
        out = std::move(*read);
        return {};
    };
}
// This overload lets an optional member use a reader of the plain type; a field the report omits
// leaves the member empty.
template <class T>
std::function<Read<void>(const Value&)> into(std::optional<T>& out,
                                             Read<T> (*reader)(const Value&)) {
    return [&out, reader](const Value& value) -> Read<void> {
        auto read = reader(value);
        if (!read) return std::unexpected(std::move(read).error());
        out = std::move(*read);
        return {};
    };
}
template <class T>
std::function<Read<void>(const Value&)> into_list(std::vector<T>& out,
                                                  Read<T> (*reader)(const Value&)) {
    return [&out, reader](const Value& value) -> Read<void> {
        // `read_list` applies `reader` to each element, and any element that fails fails the whole
        // list.
        auto read = json::read_list<T>(value, reader);
        if (!read) return std::unexpected(std::move(read).error());
        out = std::move(*read);
        return {};
    };
}

// The record `r` once `fields` (which write into it) have read `value`, or the reader's failure.
template <class R>
Read<R> filled(const Value& value, std::string_view record, std::span<const Field> fields, R& r) {
    auto read = json::read_object(value, record, fields);
    if (!read) return std::unexpected(std::move(read).error());
    // `r` was filled by the field lambdas during `read_object` and is moved out here, so it must
    // not be used afterwards.
    return std::move(r);
}

Read<Image> read_image(const Value& value) {
    Image r;
    const std::array<Field, 5> fields{{
        {"Id", kRequired, into(r.id, json::read_string)},
        {"RepoTags", kOptional, into_list(r.repo_tags, json::read_string)},
        {"Size", kRequired, into(r.size, json::read_i64)},
        {"SharedSize", kOptional, into(r.shared_size, json::read_i64)},
        {"Containers", kRequired, into(r.containers, json::read_i64)},
    }};
    return filled(value, "Image", fields, r);
}

Read<Container> read_container(const Value& value) {
    Container r;
    const std::array<Field, 5> fields{{
        {"Id", kRequired, into(r.id, json::read_string)},
        {"Names", kRequired, into_list(r.names, json::read_string)},
        {"Image", kRequired, into(r.image, json::read_string)},
        {"State", kRequired, into(r.state, json::read_string)},
        {"SizeRw", kOptional, into(r.size_rw, json::read_i64)},
    }};
    return filled(value, "Container", fields, r);
}

Read<VolumeUsage> read_volume_usage(const Value& value) {
    VolumeUsage r;
    const std::array<Field, 2> fields{{
        {"Size", kRequired, into(r.size, json::read_i64)},
        {"RefCount", kRequired, into(r.ref_count, json::read_i64)},
    }};
    return filled(value, "VolumeUsage", fields, r);
}

Read<Volume> read_volume(const Value& value) {
    Volume r;
    const std::array<Field, 4> fields{{
        {"Name", kRequired, into(r.name, json::read_string)},
        {"Driver", kRequired, into(r.driver, json::read_string)},
        {"UsageData", kOptional, into(r.usage_data, read_volume_usage)},
        {"CreatedAt", kOptional, into(r.created_at, json::read_string)},
    }};
    return filled(value, "Volume", fields, r);
}

Read<BuildCache> read_build_cache(const Value& value) {
    BuildCache r;
    const std::array<Field, 5> fields{{
        {"ID", kRequired, into(r.id, json::read_string)},
        {"Type", kRequired, into(r.type, json::read_string)},
        {"Size", kRequired, into(r.size, json::read_i64)},
        {"InUse", kRequired, into(r.in_use, json::read_bool)},
        {"Shared", kRequired, into(r.shared, json::read_bool)},
    }};
    return filled(value, "BuildCache", fields, r);
}

// Only LayersSize is required; a missing list leaves its vector empty.
Read<DiskUsage> read_disk_usage(const Value& value) {
    DiskUsage r;
    const std::array<Field, 5> fields{{
        {"LayersSize", kRequired, into(r.layers_size, json::read_i64)},
        {"Images", kOptional, into_list(r.images, read_image)},
        {"Containers", kOptional, into_list(r.containers, read_container)},
        {"Volumes", kOptional, into_list(r.volumes, read_volume)},
        {"BuildCache", kOptional, into_list(r.build_cache, read_build_cache)},
    }};
    return filled(value, "DiskUsage", fields, r);
}

// A size the engine reports: nothing for a negative figure (-1 means "not computed").
std::optional<std::uint64_t> size_of(std::int64_t bytes) {
    // A size of -1 yields nothing, while 0 stays 0 bytes.
    if (bytes < 0) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

// {"web:1", "web:latest"} becomes "web:1, web:latest"; an empty list gives "".
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += parts[i];
    }
    return out;
}

// The reason attached to a use count: unknown below 0, referenced above 0.
std::optional<std::string> blocked_by_count(std::int64_t count) {
    // A count of -1 gives the usage-unknown reason, 0 gives no reason, and 2 gives the referenced
    // reason.
    if (count < 0) return std::string(kBlockedUsageUnknown);
    if (count > 0) return std::string(kBlockedReferenced);
    return std::nullopt;
}

DockerItem image_item(const Image& image) {
    DockerItem item;
    item.id = image.id;
    // An untagged image, with no or empty RepoTags, is named by its ID.
    item.name = image.repo_tags.empty() ? image.id : join(image.repo_tags);
    item.kind = DockerItemKind::Image;
    item.bytes = size_of(image.size);
    if (image.shared_size) item.shared_bytes = size_of(*image.shared_size);
    item.detail = container_references_text(image.containers);
    item.removal_blocked = blocked_by_count(image.containers);
    return item;
}

DockerItem container_item(const Container& container) {
    std::vector<std::string> names;
    names.reserve(container.names.size());
    for (const std::string& name : container.names) {
        // Leading slashes are stripped from each name: "/web" becomes "web", and a name made only
        // of slashes becomes empty.
        const std::size_t first = name.find_first_not_of('/');
        names.push_back(first == std::string::npos ? std::string() : name.substr(first));
    }
    DockerItem item;
    item.id = container.id;
    item.name = names.empty() ? container.id : join(names);
    item.kind = DockerItemKind::Container;
    if (container.size_rw) item.bytes = size_of(*container.size_rw);
    item.detail = fmt::format("{} · {}", container.state, container.image);
    // Only a container that is not running may go: its writable layer is all that is lost.
    const bool stopped =
        container.state == "created" || container.state == "exited" || container.state == "dead";
    // Every other state, such as "running", "paused" or "restarting", blocks the deletion.
    if (!stopped) item.removal_blocked = std::string(platform::words().container_running);
    return item;
}

DockerItem volume_item(const Volume& volume) {
    DockerItem item;
    item.id = volume.name;
    item.name = volume.name;
    item.kind = DockerItemKind::Volume;
    // Stays -1 when there is no usage data, so the detail reads "Usage unknown".
    std::int64_t references = -1;
    if (volume.usage_data) {
        item.bytes = size_of(volume.usage_data->size);
        references = volume.usage_data->ref_count;
        // The creation-time rule below replaces a reason only for an unreferenced volume; a
        // referenced or unknown count keeps the reason set here.
        item.removal_blocked = blocked_by_count(references);
        // The creation time tells a volume from one re-created under its name later; without
        // it a deletion could not be checked against the scan.
        if (references == 0 && (!volume.created_at || volume.created_at->empty()))
            item.removal_blocked = std::string(kBlockedNoCreationTime);
    } else {
        item.removal_blocked = std::string(kBlockedUsageUnknown);
    }
    item.detail = fmt::format("{} · {}", volume.driver, container_references_text(references));
    item.created_at = volume.created_at;
    return item;
}

DockerItem build_cache_item(const BuildCache& entry) {
    DockerItem item;
    item.id = entry.id;
    item.name = entry.id;
    item.kind = DockerItemKind::BuildCache;
    item.bytes = size_of(entry.size);
    // A shared entry reports its whole size as shared bytes; an unshared one reports 0.
    item.shared_bytes = entry.shared ? item.bytes : std::optional<std::uint64_t>(0);
    item.detail = fmt::format("{} · {}{}", entry.type, entry.in_use ? "In use" : "Not in use",
                              entry.shared ? " · Shared with images" : "");
    // Every build cache entry is blocked, matching `delete_path`, which refuses build cache.
    item.removal_blocked = std::string(kBlockedBuildCache);
    return item;
}

// The sum of the sizes of one kind: nothing when a size is unknown or the sum overflows.
std::optional<std::uint64_t> total_of(const std::vector<DockerItem>& items, DockerItemKind kind) {
    std::uint64_t sum = 0;
    for (const DockerItem& item : items) {
        if (item.kind != kind) continue;
        if (!item.bytes) return std::nullopt;
        // One unknown size makes the whole total unknown: container sizes 10 and unknown give
        // nothing; an overflowing sum does the same.
        if (__builtin_add_overflow(sum, *item.bytes, &sum)) return std::nullopt;
    }
    return sum;
}

}  // namespace

CommandError invalid_response(std::string_view reader_text) {
    return CommandError::invalid(fmt::format("Invalid Docker response: {}", reader_text));
}

std::string container_references_text(std::int64_t count) {
    // 1 gives "1 container reference" and 3 gives "3 container references".
    if (count < 0) return "Usage unknown";
    if (count == 0) return "No container references";
    if (count == 1) return "1 container reference";
    return fmt::format("{} container references", count);
}

Result<DockerUsage> docker_disk_usage(std::string_view body) {
    auto report = json::read_text<DiskUsage>(body, read_disk_usage);
    if (!report) return std::unexpected(invalid_response(report.error()));
    DockerUsage usage;
    usage.items.reserve(report->images.size() + report->containers.size() + report->volumes.size() +
                        report->build_cache.size());
    for (const Image& image : report->images) usage.items.push_back(image_item(image));
    for (const Container& container : report->containers)
        usage.items.push_back(container_item(container));
    for (const Volume& volume : report->volumes) usage.items.push_back(volume_item(volume));
    for (const BuildCache& entry : report->build_cache)
        usage.items.push_back(build_cache_item(entry));
    // The image total comes from LayersSize, not from summing the image items.
    usage.image_bytes = size_of(report->layers_size);
    usage.container_bytes = total_of(usage.items, DockerItemKind::Container);
    usage.volume_bytes = total_of(usage.items, DockerItemKind::Volume);
    usage.build_cache_bytes = total_of(usage.items, DockerItemKind::BuildCache);
    return usage;
}

const DockerItem* find_docker_item(const DockerUsage& usage, DockerItemKind kind,
                                   std::string_view id) {
    // Returns the first match. The pointer points into `usage.items` and is valid only while
    // `usage` lives unchanged.
    for (const DockerItem& item : usage.items)
        if (item.kind == kind && item.id == id) return &item;
    return nullptr;
}

}  // namespace vantorel::docker
