/*
 * Renders the Docker scan and removal results as JSON text. docker_scan_json walks each engine,
 * each engine's usage and each usage's items through the nested helpers below, and each helper
 * closes the object it opened. docker_remove_json writes a flat two-member object.
 */
#include "lib/wire_docker.h"

#include "lib/json_writer.h"

namespace vantorel::app {
namespace {

void item(JsonWriter& w, const docker::DockerItem& value) {
    w.begin_object()
        .field("id", value.id)
        .field("name", value.name)
        .field("kind", docker::kind_text(value.kind))
        .field("bytes", value.bytes)
        .field("sharedBytes", value.shared_bytes)
        .field("detail", value.detail)
        .field("removalBlocked", value.removal_blocked)
        .field("createdAt", value.created_at)
        .end_object();
}

void usage(JsonWriter& w, const docker::DockerUsage& value) {
    w.begin_object()
        .field("imageBytes", value.image_bytes)
        .field("containerBytes", value.container_bytes)
        .field("volumeBytes", value.volume_bytes)
        .field("buildCacheBytes", value.build_cache_bytes)
        .key("items")
        .begin_array();
    // Items are written in the order the usage holds them, each as one closed object.
    for (const docker::DockerItem& each : value.items) item(w, each);
    w.end_array().end_object();
}

void engine(JsonWriter& w, const docker::DockerEngine& value) {
    w.begin_object()
        .field("id", value.id)
        .field("context", value.context)
        .field("name", value.name)
        .field("socket", value.socket)
        .key("usage");
    // An engine without usage still gets its "usage" key, holding null, so every engine object has
    // the same members; the error text follows in either case.
    if (value.usage) {
        usage(w, *value.usage);
    } else {
        w.null();
    }
    w.field("error", value.error).end_object();
}

}  // namespace

std::string docker_scan_json(const docker::DockerScan& scan) {
    JsonWriter w;
    w.begin_object().key("engines").begin_array();
    for (const docker::DockerEngine& each : scan.engines) engine(w, each);
    w.end_array().field("warning", scan.warning).end_object();
    return w.take();
}

std::string docker_remove_json(const docker::DockerRemoveResult& result) {
    JsonWriter w;
    w.begin_object().field("removed", result.removed).field("message", result.message).end_object();
    return w.take();
}

}  // namespace vantorel::app
