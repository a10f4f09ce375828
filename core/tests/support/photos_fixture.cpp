/*
 * Builds small SQLite databases shaped like a Photos library for tests. Each asset or resource
 * becomes a Row of column name and SQL literal pairs. The same Row builders, fed default values,
 * also give the column list for CREATE TABLE, so the table shape and the inserted rows list the
 * same columns in the same order. Columns named in the schema's dropped set are skipped both when
 * creating and when inserting, which lets a test write a database that lacks them.
 * write_photos_database sends each statement through exec, which turns a SQLite error into an
 * exception; the sample and library helpers supply fixed rows on top of it.
 */
#include "support/photos_fixture.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <fstream>
#include <stdexcept>

namespace vantorel::testing {
namespace {

// Renders an optional as SQL text: the number itself, or the bare keyword NULL when absent, so the
// result can be spliced straight into an INSERT.
std::string literal(const std::optional<int>& value) {
    return value ? std::to_string(*value) : "NULL";
}
std::string literal(const std::optional<double>& value) {
    // Written without quotes, so SQLite stores the value as a number rather than text.
    return value ? fmt::format("{}", *value) : "NULL";
}
std::string literal(const std::optional<std::string>& value) {
    // Strings are wrapped in single quotes, with the text copied in as it is.
    return value ? "'" + *value + "'" : "NULL";
}

// Runs the SQL text and throws std::runtime_error with the statement and SQLite's message on
// failure. The message buffer is released with sqlite3_free before throwing, and "?" stands in
// when SQLite gave no message.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error(sql + ": " + text);
    }
}

// `columns` as name/value pairs, those in `dropped` left out.
struct Row {
    // Order matters: create and insert both emit columns in this vector's order.
    std::vector<std::pair<std::string, std::string>> cells;
};

// Uses only the column names of shape, so a default-built row serves. No column gets a declared
// type except Z_PK, which becomes INTEGER PRIMARY KEY. Example: cells Z_PK and ZASSET with dropped
// {ZASSET} give "CREATE TABLE T (Z_PK INTEGER PRIMARY KEY)".
std::string create(const std::string& table, const Row& shape,
                   const std::set<std::string>& dropped) {
    std::string sql = "CREATE TABLE " + table + " (";
    bool first = true;
    for (const auto& [name, _] : shape.cells) {
        if (dropped.contains(name)) continue;
        if (!first) sql += ", ";
        sql += name + (name == "Z_PK" ? " INTEGER PRIMARY KEY" : "");
        first = false;
    }
    return sql + ")";
}

std::string insert(const std::string& table, const Row& row, const std::set<std::string>& dropped) {
    std::string names;
    std::string values;
    for (const auto& [name, value] : row.cells) {
        if (dropped.contains(name)) continue;
        // An empty names string means no column has been written yet, since every column name the
        // builders use is non-empty; so a separator goes before each column but the first.
        if (!names.empty()) {
            names += ", ";
            values += ", ";
        }
        names += name;
        values += value;
    }
    return "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
}

// pk is always written as a number; the four optional fields become NULL when empty.
Row asset_row(const AssetRow& a) {
    return {{{"Z_PK", std::to_string(a.pk)},
             {"ZTRASHEDSTATE", literal(a.trashed)},
             {"ZCLOUDBATCHPUBLISHDATE", literal(a.publish_date)},
             {"ZCLOUDLOCALSTATE", literal(a.cloud_local_state)},
             {"ZCLOUDASSETGUID", literal(a.guid)}}};
}

// ResourceRow carries no key of its own, so the caller supplies pk; remote is the only field that
// may be NULL.
Row resource_row(int pk, const ResourceRow& r) {
    return {{{"Z_PK", std::to_string(pk)},
             {"ZASSET", std::to_string(r.asset)},
             {"ZDATALENGTH", std::to_string(r.length)},
             {"ZLOCALAVAILABILITY", std::to_string(r.local)},
             {"ZREMOTEAVAILABILITY", literal(r.remote)},
             {"ZRECIPEID", std::to_string(r.recipe)},
             {"ZDATASTORESUBTYPE", std::to_string(r.subtype)},
             {"ZDATASTORECLASSID", std::to_string(r.store_class)}}};
}

}  // namespace

// An existing file is removed first, so SQLite starts from an empty database instead of opening
// the old one, where CREATE TABLE would fail on tables already there.
void write_photos_database(const std::filesystem::path& file, const PhotosSchema& schema,
                           const std::vector<AssetRow>& assets,
                           const std::vector<ResourceRow>& resources) {
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("open " + file.string());
    // Z_METADATA is always created, even when both other tables are left out, and it gets no rows.
    exec(db, "CREATE TABLE Z_METADATA (Z_VERSION INTEGER)");
    if (schema.asset_table_present) {
        // asset_row({}) is used only for its column names.
        exec(db, create(schema.asset_table, asset_row({}), schema.dropped));
        for (const AssetRow& a : assets)
            exec(db, insert(schema.asset_table, asset_row(a), schema.dropped));
    }
    if (schema.resource_table_present) {
        // The resource table's name is fixed, unlike the asset table's.
        exec(db, create("ZINTERNALRESOURCE", resource_row(0, {}), schema.dropped));
        // Resource keys count up from 1 in vector order, so the first resource gets Z_PK 1.
        int pk = 1;
        for (const ResourceRow& r : resources)
            exec(db, insert("ZINTERNALRESOURCE", resource_row(pk++, r), schema.dropped));
    }
    sqlite3_close(db);
}

// Two ordinary iCloud assets, one only on this machine with no GUID, one trashed and one with a
// publish date.
std::vector<AssetRow> sample_assets() {
    return {
        {1, 0, std::nullopt, 1, "g1"},          // in iCloud
        {2, 0, std::nullopt, 1, "g2"},          // in iCloud
        {3, 0, std::nullopt, 0, std::nullopt},  // only on this Mac
        {4, 1, std::nullopt, 1, "g4"},          // Recently Deleted
        {5, 0, 700000000.0, 1, "g5"},           // shared by publishing: never counted
    };
}

// Fields follow ResourceRow's order: asset, length, local, remote, recipe, subtype, store class.
// The lengths are 1000, 2000, 4000 and so on, each doubling, plus 50 for the derivative, so any
// sum a test expects shows which rows it includes.
std::vector<ResourceRow> sample_resources() {
    return {
        {1, 1000, 1, 1, 0, 1, 0},    // original, both places
        {1, 50, 1, 1, 65737, 0, 0},  // a derivative
        {2, 2000, 1, 1, 0, 1, 0},    // original, both places
        {3, 4000, 1, 0, 0, 1, 0},    // original, only here
        {4, 8000, 1, 1, 0, 1, 0},    // original of a deleted asset
        {5, 16000, 1, 1, 0, 1, 0},   // original of a published asset
        {2, 32000, 0, 1, 0, 1, 0},   // original not on this Mac
        {1, 64000, 1, 1, 0, 1, 1},   // another data store
        {1, 128000, 1, 1, 0, 2, 0},  // original by recipe only
    };
}

// The originals file has no link to the database rows; only its size, original_bytes copies of the
// letter p, is meant to be measured. With the default of 0 the file still exists but is empty.
void write_healthy_library(const std::filesystem::path& library, std::size_t original_bytes) {
    write_photos_database(library / "database/Photos.sqlite", {},
                          {{1, 0, std::nullopt, 1, "g1"}, {2, 0, std::nullopt, 1, "g2"}},
                          {{1, 1000, 1, 1, 0, 1, 0}, {2, 2000, 1, 1, 0, 1, 0}});
    std::filesystem::create_directories(library / "originals");
    std::ofstream(library / "originals/IMG_0001.HEIC") << std::string(original_bytes, 'p');
}

// Asset 2 has cloud local state 0, no GUID and a resource with remote 0; no originals folder is
// made here.
void write_local_only_library(const std::filesystem::path& library) {
    write_photos_database(library / "database/Photos.sqlite", {},
                          {{1, 0, std::nullopt, 1, "g1"}, {2, 0, std::nullopt, 0, std::nullopt}},
                          {{1, 1000, 1, 1, 0, 1, 0}, {2, 2000, 1, 0, 0, 1, 0}});
}

std::vector<std::string> private_folders(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("vantorel-photos-")) names.push_back(name);
    }
    return names;
}

}  // namespace vantorel::testing
