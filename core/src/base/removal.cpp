/*
 * Adds rows to a removal report and builds the fixed failure messages for removals. add_removed
 * keeps the byte totals in step with the removed list by method. add_failed adds only a row, so
 * the freed bytes of a delete that stopped part-way must be added to freed_bytes by the caller.
 */
#include "base/removal.h"

#include <fmt/format.h>

#include "base/text.h"

namespace vantorel {

std::string_view method_text(RemovalMethod method) {
    return method == RemovalMethod::Delete ? "delete" : "trash";
}

void RemovalReport::add_removed(RemovedItem item) {
    (item.method == RemovalMethod::Delete ? freed_bytes : trashed_bytes) += item.bytes;
    removed.push_back(std::move(item));
}

void RemovalReport::add_failed(FailedItem item) {
    failed.push_back(std::move(item));
}

FailedItem failed_with(std::string path, CommandError error) {
    return FailedItem{std::move(path), error.kind, std::move(error.message)};
}

CommandError folder_changed_error(std::string_view path) {
    return CommandError::io(path, "the folder changed while it was being removed");
}

std::string part_removed_message(std::string_view message) {
    return fmt::format("{} (part of it was removed)", message);
}

CommandError mounted_inside_error(std::string_view path) {
    return CommandError::io(path, "a volume mounted inside it was left untouched");
}

CommandError mount_point_error(std::string_view path) {
    return CommandError{CommandErrorKind::ProtectedPath,
                        fmt::format("{} is protected and was left untouched", lossy_utf8(path))};
}

CommandError mounts_unknown_error(std::string_view path) {
    return CommandError::io(
        path,
        "the system's list of mounted volumes could not be read, so the folder was left "
        "untouched");
}

}  // namespace vantorel
