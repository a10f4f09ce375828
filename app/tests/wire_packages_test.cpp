// The package-manager records as the page receives them, and the package requests as the
// page sends them.

#include "lib/wire_packages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/args.h"
#include "lib/json_read.h"
#include "lib/record.h"
#include "packages/records.h"

namespace vantorel {
namespace {

using packages::ItemKind;
using packages::ManagerEntry;
using packages::ManagerId;
using packages::PackageEntry;

// Only id and name are set, so every optional shows as null, every list as [], detected as false
// and totalBytes as 0. The whole text is compared, so member order and spelling both count.
TEST(WirePackages, ManagerEntryMembersInOrderWithNulls) {
    ManagerEntry bare;
    bare.id = ManagerId::VitePlus;
    bare.name = "Vite+";
    EXPECT_EQ(app::manager_entry_json(bare),
              R"({"id":"vite-plus","name":"Vite+","detected":false,"executable":null,"root":null,)"
              R"("version":null,"packages":[],"totalBytes":0,"error":null,"note":null,)"
              R"("cleanup":null,"locations":[]})");

    ManagerEntry brew;
    brew.id = ManagerId::Homebrew;
    brew.name = "Homebrew";
    brew.detected = true;
    brew.executable = "/opt/homebrew/bin/brew";
    brew.version = "4.2.0";
    brew.total_bytes = 2048;
    // A newline in the error must come out escaped as \n inside the JSON string.
    brew.error = "a\nb";
    // The estimate {1024, 3} is written as the object {"bytes":1024,"items":3}.
    brew.cleanup = packages::CleanupEstimate{1024, 3};
    brew.locations = {"/c"};
    PackageEntry storage = packages::PackageEntry{};
    storage.id = "observed:/c";
    storage.name = "Homebrew · c";
    storage.bytes = 2048;
    storage.path = "/c";
    storage.kind = ItemKind::Storage;
    storage.requested_by = packages::InstallReason::Unknown;
    storage.removable = false;
    // The size paths are set, but no member for them appears in the expected text, so they stay
    // off the wire.
    storage.size_paths = {"/never/written"};
    // Only id, name, version, command and installations are set. The rest shows PackageEntry's
    // defaults: bytes 0, path null, kind "package", requestedBy "on-request" and removable true.
    PackageEntry formula;
    formula.id = "formula:wget";
    formula.name = "wget";
    formula.version = "1.24";
    formula.command = "/opt/homebrew/bin/brew uninstall --formula wget";
    // The second installation has no version, so it must be written as "version":null, not
    // dropped.
    formula.installations = {{"1.24", "/Cellar/wget/1.24", 10},
                             {std::nullopt, "/Cellar/wget/x", 0}};
    brew.packages = {storage, formula};
    EXPECT_EQ(
        app::manager_entry_json(brew),
        R"({"id":"homebrew","name":"Homebrew","detected":true,"executable":"/opt/homebrew/bin/brew",)"
        R"("root":null,"version":"4.2.0","packages":[)"
        R"({"id":"observed:/c","name":"Homebrew · c","version":null,"bytes":2048,"path":"/c",)"
        R"("kind":"storage","requestedBy":"unknown","dependents":0,"active":false,)"
        R"("removable":false,"removal":"command","command":null,"needsAdmin":false,)"
        R"("lastUsedAt":null,"description":null,"note":null,"installations":[]},)"
        R"({"id":"formula:wget","name":"wget","version":"1.24","bytes":0,"path":null,)"
        R"("kind":"package","requestedBy":"on-request","dependents":0,"active":false,)"
        R"("removable":true,"removal":"command",)"
        R"("command":"/opt/homebrew/bin/brew uninstall --formula wget","needsAdmin":false,)"
        R"("lastUsedAt":null,"description":null,"note":null,"installations":[)"
        R"({"version":"1.24","path":"/Cellar/wget/1.24","bytes":10},)"
        R"({"version":null,"path":"/Cellar/wget/x","bytes":0}]}],)"
        R"("totalBytes":2048,"error":"a\nb","note":null,"cleanup":{"bytes":1024,"items":3},)"
        R"("locations":["/c"]})");
}

// With only the ids and the command set, exitCode is null, success false, output empty and nothing
// is removed or freed.
TEST(WirePackages, UninstallPlanAndRemovalMembersInOrder) {
    packages::UninstallResult result;
    result.manager_id = ManagerId::Npm;
    result.package_id = "left-pad";
    result.command = "npm uninstall -g left-pad";
    EXPECT_EQ(app::uninstall_result_json(result),
              R"({"managerId":"npm","packageId":"left-pad","command":"npm uninstall -g left-pad",)"
              R"("exitCode":null,"success":false,"output":"","removed":false,"freedBytes":0})");
    // The exit code is signed 32-bit. INT32_MIN has to come out in full as -2147483648.
    for (const auto& [code, text] : std::vector<std::pair<std::int32_t, std::string>>{
             {0, "0"}, {-1, "-1"}, {INT32_MIN, "-2147483648"}}) {
        // Only the exitCode member is checked. The trailing comma in the search text proves the
        // number ends there and the next member follows.
        result.exit_code = code;
        EXPECT_NE(app::uninstall_result_json(result).find("\"exitCode\":" + text + ","),
                  std::string::npos);
    }

    // A plan left at its defaults has the method "unavailable". Its fingerprint is written as a
    // string, not null, unlike command, owner and guidanceUrl.
    packages::ManagerRemovalPlan plan;
    plan.manager_id = ManagerId::Pip;
    plan.name = "pip";
    plan.note = "n";
    EXPECT_EQ(app::manager_plan_json(plan),
              R"({"managerId":"pip","name":"pip","method":"unavailable","paths":[],"bytes":0,)"
              R"("affectedCount":0,"command":null,"owner":null,"note":"n","guidanceUrl":null,)"
              R"("fingerprint":""})");
    plan.method = packages::PlanMethod::Package;
    plan.paths = {"/c/node"};
    plan.owner = packages::PackageOwner{ManagerId::Homebrew, "formula:node"};
    plan.command = "brew uninstall --formula node";
    // The fingerprint holds JSON text, but it is written as an escaped string, not as a nested
    // array.
    plan.fingerprint = R"(["npm"])";
    EXPECT_EQ(app::manager_plan_json(plan),
              R"({"managerId":"pip","name":"pip","method":"package","paths":["/c/node"],)"
              R"("bytes":0,"affectedCount":0,"command":"brew uninstall --formula node",)"
              R"("owner":{"managerId":"homebrew","packageId":"formula:node"},"note":"n",)"
              R"("guidanceUrl":null,"fingerprint":"[\"npm\"]"})");

    // One entry is moved to the trash. Its 10 bytes count as trashedBytes, while freedBytes stays
    // 0.
    packages::ManagerRemovalResult removal;
    removal.report.add_removed({"/h/.nvm", 10, RemovalMethod::Trash});
    removal.completed = true;
    EXPECT_EQ(app::manager_removal_json(removal),
              R"({"report":{"removed":[{"path":"/h/.nvm","bytes":10,"method":"trash"}],)"
              R"("failed":[],"freedBytes":0,"trashedBytes":10},"completed":true,"output":""})");

    // An empty inventory still writes all three members, with zero totals.
    packages::PackageInventory inventory;
    EXPECT_EQ(app::inventory_json(inventory), R"({"managers":[],"totalBytes":0,"packageCount":0})");
}

// The page's name table and the engine's table must match position by position for every manager,
// because both are indexed by the same number.
TEST(WirePackages, ManagerNamesAgreeWithTheEngine) {
    for (std::size_t i = 0; i < packages::kManagerCount; ++i)
        EXPECT_EQ(app::kPackageManagerNames[i], packages::kManagerNames[i].wire);
}

// Each case gives the arguments, the manager expected on success (none means the read must fail)
// and a piece of the error text. The object form ignores extra members and the array form reads
// [manager, package]. Names must match exactly, so "Homebrew" is refused, while "homebrew" is
// accepted elsewhere on the wire.
TEST(PackageRequests, ReadersAcceptExactNamesAndBothForms) {
    struct Case {
        std::string_view args;
        std::optional<app::PackageManagerId> manager;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {R"({"request":{"managerId":"vite-plus","packageId":"a","x":1}})",
         app::PackageManagerId::VitePlus, ""},
        {R"({"request":["dotnet","b"]})", app::PackageManagerId::Dotnet, ""},
        {R"({"request":{"managerId":"Homebrew","packageId":"a"}})", std::nullopt,
         "unknown variant `Homebrew`"},
        {R"({"request":{"managerId":"nodejs","packageId":"a"}})", std::nullopt,
         "unknown variant `nodejs`"},
        {R"({"request":{"managerId":"npm"}})", std::nullopt, "missing field `packageId`"},
        {R"({"request":["npm"]})", std::nullopt,
         "invalid length 1, expected struct UninstallRequest with 2 elements"},
    };
    for (const Case& c : cases) {
        const auto read = app::Args("packages_uninstall", app::parse_args(c.args))
                              .record<app::PackageUninstallRequest>("request");
        SCOPED_TRACE(c.args);
        // This must be an ASSERT: on a mismatch it stops the case before *c.manager or
        // read.error() is read for the wrong outcome.
        ASSERT_EQ(read.has_value(), c.manager.has_value());
        if (read) {
            EXPECT_EQ(read->manager_id, *c.manager);
        } else {
            // Only a fragment of the error is required, so any wording around it may change.
            EXPECT_NE(read.error().text.find(c.error), std::string::npos) << read.error().text;
        }
    }
    // The removal request, in array form, also needs exactly two elements. A single name is
    // refused with its own struct named in the message.
    const auto removal =
        app::Args("packages_remove_manager", app::parse_args(R"({"request":["gem"]})"))
            .record<app::ManagerRemovalRequest>("request");
    ASSERT_FALSE(removal);
    EXPECT_NE(removal.error().text.find("struct ManagerRemovalRequest with 2 elements"),
              std::string::npos)
        << removal.error().text;
}

}  // namespace
}  // namespace vantorel
