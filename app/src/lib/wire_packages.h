#pragma once

// The package-manager area's records as the page receives them: compact JSON text with the
// members in their fixed order, absent values as null.

#include <string>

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

}  // namespace vantorel::app
