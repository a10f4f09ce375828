/*
 * Writes the package-manager records as JSON text. write_package_entry and write_manager_entry
 * append to a caller's writer and return nothing. That lets manager_entry_json and inventory_json
 * reuse them, the second once for every manager in the inventory. The remaining functions each
 * build one whole reply of their own. Enum-typed members go out through packages::wire_name. An
 * optional sub-record becomes null, but its key is still written.
 */
#include "lib/wire_packages.h"

#include "lib/json_writer.h"
#include "lib/wire.h"

namespace vantorel::app {

void write_package_entry(JsonWriter& w, const packages::PackageEntry& entry) {
    w.begin_object()
        .field("id", entry.id)
        .field("name", entry.name)
        .field("version", entry.version)
        .field("bytes", entry.bytes)
        .field("path", entry.path)
        .field("kind", packages::wire_name(entry.kind))
        .field("requestedBy", packages::wire_name(entry.requested_by))
        .field("dependents", entry.dependents)
        .field("active", entry.active)
        .field("removable", entry.removable)
        .field("removal", packages::wire_name(entry.removal))
        .field("command", entry.command)
        .field("needsAdmin", entry.needs_admin)
        .field("lastUsedAt", entry.last_used_at)
        .field("description", entry.description)
        .field("note", entry.note)
        .key("installations")
        .begin_array();
    // A package with several installed copies lists each one with its own version, path and size.
    for (const packages::Installation& copy : entry.installations)
        w.begin_object()
            .field("version", copy.version)
            .field("path", copy.path)
            .field("bytes", copy.bytes)
            .end_object();
    w.end_array().end_object();
}

void write_manager_entry(JsonWriter& w, const packages::ManagerEntry& entry) {
    w.begin_object()
        .field("id", packages::wire_name(entry.id))
        .field("name", entry.name)
        .field("detected", entry.detected)
        .field("executable", entry.executable)
        .field("root", entry.root)
        .field("version", entry.version)
        .key("packages")
        .begin_array();
    // Each package goes through write_package_entry, so a package reads the same inside a manager
    // as anywhere else that writer is used.
    for (const packages::PackageEntry& package : entry.packages) write_package_entry(w, package);
    w.end_array()
        .field("totalBytes", entry.total_bytes)
        .field("error", entry.error)
        .field("note", entry.note)
        .key("cleanup");
    // A manager without a cleanup record gets null under "cleanup" rather than a zero-filled
    // object, so the page can tell a missing record from one of zero bytes.
    if (entry.cleanup)
        w.begin_object()
            .field("bytes", entry.cleanup->bytes)
            .field("items", entry.cleanup->items)
            .end_object();
    else
        w.null();
    w.key("locations").begin_array();
    for (const std::string& location : entry.locations) w.value(location);
    w.end_array().end_object();
}

// Writes one manager on its own as a whole reply, in the same shape it has inside the inventory.
std::string manager_entry_json(const packages::ManagerEntry& entry) {
    JsonWriter w;
    write_manager_entry(w, entry);
    return w.take();
}

std::string inventory_json(const packages::PackageInventory& inventory) {
    JsonWriter w;
    w.begin_object().key("managers").begin_array();
    for (const packages::ManagerEntry& manager : inventory.managers)
        write_manager_entry(w, manager);
    w.end_array()
        .field("totalBytes", inventory.total_bytes)
        .field("packageCount", inventory.package_count)
        .end_object();
    return w.take();
}

// Writes the uninstall outcome as one flat object, with the manager id turned to its wire text and
// the other members as held.
std::string uninstall_result_json(const packages::UninstallResult& result) {
    JsonWriter w;
    w.begin_object()
        .field("managerId", packages::wire_name(result.manager_id))
        .field("packageId", result.package_id)
        .field("command", result.command)
        .field("exitCode", result.exit_code)
        .field("success", result.success)
        .field("output", result.output)
        .field("removed", result.removed)
        .field("freedBytes", result.freed_bytes)
        .end_object();
    return w.take();
}

std::string manager_plan_json(const packages::ManagerRemovalPlan& plan) {
    JsonWriter w;
    w.begin_object()
        .field("managerId", packages::wire_name(plan.manager_id))
        .field("name", plan.name)
        .field("method", packages::wire_name(plan.method))
        .key("paths")
        .begin_array();
    for (const std::string& path : plan.paths) w.value(path);
    w.end_array()
        .field("bytes", plan.bytes)
        .field("affectedCount", plan.affected_count)
        .field("command", plan.command)
        .key("owner");
    // Without an owner the plan writes null under "owner"; note, guidanceUrl and fingerprint
    // follow in every case.
    if (plan.owner)
        w.begin_object()
            .field("managerId", packages::wire_name(plan.owner->manager_id))
            .field("packageId", plan.owner->package_id)
            .end_object();
    else
        w.null();
    w.field("note", plan.note)
        .field("guidanceUrl", plan.guidance_url)
        .field("fingerprint", plan.fingerprint)
        .end_object();
    return w.take();
}

std::string manager_removal_json(const packages::ManagerRemovalResult& result) {
    JsonWriter w;
    w.begin_object().key("report");
    // The report object is written by serialize straight after its key, before completed and
    // output are added.
    serialize(w, result.report);
    w.field("completed", result.completed).field("output", result.output).end_object();
    return w.take();
}

}  // namespace vantorel::app
