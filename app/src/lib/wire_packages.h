#pragma once

// The package-manager area's records as the page receives them: compact JSON text with the
// members in their fixed order, absent values as null.

#include <string>

#include "packages/inventory.h"
#include "packages/manager_plan.h"
#include "packages/package_uninstall.h"
#include "packages/records.h"

namespace vantorel::app {

class JsonWriter;

/// {"id","name","version","bytes","path","kind","requestedBy","dependents","active",
/// "removable","removal","command","needsAdmin","lastUsedAt","description","note",
/// "installations":[{"version","path","bytes"}]}; the size paths are never written.
void write_package_entry(JsonWriter& w, const packages::PackageEntry& entry);
/// {"id","name","detected","executable","root","version","packages","totalBytes","error",
/// "note","cleanup":{"bytes","items"}|null,"locations"}.
void write_manager_entry(JsonWriter& w, const packages::ManagerEntry& entry);

[[nodiscard]] std::string manager_entry_json(const packages::ManagerEntry& entry);

/// {"managers","totalBytes","packageCount"}.
[[nodiscard]] std::string inventory_json(const packages::PackageInventory& inventory);
/// {"managerId","packageId","command","exitCode","success","output","removed","freedBytes"}.
[[nodiscard]] std::string uninstall_result_json(const packages::UninstallResult& result);
/// {"managerId","name","method","paths","bytes","affectedCount","command",
/// "owner":{"managerId","packageId"}|null,"note","guidanceUrl","fingerprint"}.
[[nodiscard]] std::string manager_plan_json(const packages::ManagerRemovalPlan& plan);
/// {"report":{"removed","failed","freedBytes","trashedBytes"},"completed","output"}.
[[nodiscard]] std::string manager_removal_json(const packages::ManagerRemovalResult& result);

}  // namespace vantorel::app
