/*
 * Maps managers to and from their wire names and gives the wire names of item kinds, install
 * reasons and removal kinds, all from fixed tables or switches.
 */
#include "packages/records.h"

namespace vantorel::packages {

std::optional<ManagerId> manager_from_wire(std::string_view text) {
    // Linear, case-sensitive search of `kManagerNames`; the first row with exactly this text wins.
    for (const ManagerNames& row : kManagerNames)
        if (row.wire == text) return row.id;
    return std::nullopt;
}

std::string_view wire_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Package:
            return "package";
        case ItemKind::Toolchain:
            return "toolchain";
        case ItemKind::Runtime:
            return "runtime";
        case ItemKind::Storage:
            return "storage";
    }
    // Reached only for a value outside the enum's named cases, which is written as "package".
    return "package";
}

std::string_view wire_name(InstallReason reason) {
    switch (reason) {
        case InstallReason::OnRequest:
            return "on-request";
        case InstallReason::Dependency:
            return "dependency";
        case InstallReason::Unknown:
            return "unknown";
    }
    return "unknown";
}

std::string_view wire_name(PackageRemoval removal) {
    // Any value other than Command, not only Trash, is written as "trash".
    return removal == PackageRemoval::Command ? "command" : "trash";
}

}  // namespace vantorel::packages
