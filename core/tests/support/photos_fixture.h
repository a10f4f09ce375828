#pragma once

// Photos libraries for tests: a library folder with a real SQLite database of the few tables
// and columns the reading relies on, built from rows the test chooses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantorel::testing {

/// One asset row; an absent value is written as NULL.
struct AssetRow {
    int pk = 0;
    std::optional<int> trashed;
    std::optional<double> publish_date;
    std::optional<int> cloud_local_state;
    std::optional<std::string> guid;
};

/// One resource row.
struct ResourceRow {
    int asset = 0;
    std::int64_t length = 0;
    int local = 1;
    std::optional<int> remote;
    int recipe = 0;
    int subtype = 1;
    int store_class = 0;
};

/// Which schema to write: the asset table's name, columns left out of either table, and
/// whether the resource table exists at all.
struct PhotosSchema {
    std::string asset_table = "ZASSET";
    std::set<std::string> dropped;
    bool asset_table_present = true;
    bool resource_table_present = true;
};

/// Writes a new database at `file` (its folder created) with the schema and rows.
void write_photos_database(const std::filesystem::path& file, const PhotosSchema& schema,
                           const std::vector<AssetRow>& assets,
                           const std::vector<ResourceRow>& resources);

/// Rows whose figures are known for every schema case (see photos_test.cpp).
[[nodiscard]] std::vector<AssetRow> sample_assets();
[[nodiscard]] std::vector<ResourceRow> sample_resources();

/// A library at `library` whose every original is in iCloud: 2 assets, 3,000 offloadable
/// bytes, nothing only on this Mac; "originals" holds `original_bytes` bytes of data.
void write_healthy_library(const std::filesystem::path& library, std::size_t original_bytes = 0);

/// A library whose one asset exists only on this Mac.
void write_local_only_library(const std::filesystem::path& library);

/// The entries of `folder` whose names begin with "vantorel-photos-".
[[nodiscard]] std::vector<std::string> private_folders(const std::filesystem::path& folder);

}  // namespace vantorel::testing
