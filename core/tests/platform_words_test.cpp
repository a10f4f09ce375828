/*
 * Checks the two tables of user-facing texts and the lookup of the root file system's label. A
 * helper lists every field of a table with its name in one fixed order. That lets the macOS table
 * be compared whole against expected texts and the Linux table be matched slot by slot against the
 * macOS one. The label test builds a by-label folder of links to fake device files and fake mount
 * tables, and feeds both to root_file_system_label.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/words.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;

/// Every text of a table, in the order of its fields, with the field's name.
std::vector<std::pair<std::string_view, std::string_view>> rows(const PlatformWords& w) {
    // Both tests index by this order; a field of the table left out of this list is checked by
    // neither of them.
    return {{"volume_name", w.volume_name},
            {"not_opened", w.not_opened},
            {"read_refused", w.read_refused},
            {"subvolume_inside", w.subvolume_inside},
            {"trash_unreadable", w.trash_unreadable},
            {"owned_by_system", w.owned_by_system},
            {"icon_not_drawn", w.icon_not_drawn},
            {"photos_not_opened", w.photos_not_opened},
            {"photos_needs_access", w.photos_needs_access},
            {"engine_request_failed", w.engine_request_failed},
            {"engine_socket_missing", w.engine_socket_missing},
            {"engine_not_listening", w.engine_not_listening},
            {"engine_not_a_socket", w.engine_not_a_socket},
            {"engine_socket_refused", w.engine_socket_refused},
            {"engine_socket_group", w.engine_socket_group},
            {"engine_socket_relogin", w.engine_socket_relogin},
            {"engine_socket_owner", w.engine_socket_owner},
            {"engine_socket_path_closed", w.engine_socket_path_closed},
            {"docker_cli_missing", w.docker_cli_missing},
            {"container_running", w.container_running},
            {"window_zoom", w.window_zoom},
            {"screenshots_rule", w.screenshots_rule},
            {"photos_icloud_off", w.photos_icloud_off},
            {"photos_upload_unknown", w.photos_upload_unknown},
            {"photos_one_local", w.photos_one_local},
            {"photos_many_local", w.photos_many_local},
            {"photos_local_bytes", w.photos_local_bytes},
            {"photos_nothing_to_gain", w.photos_nothing_to_gain}};
}

TEST(PlatformWords, MacosTableKeepsTheProductsOwnTexts) {
    // Pairs of field name and text in the same order as rows, so a mismatch shows which field
    // differs as well as the text.
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"volume_name", "Macintosh HD"},
        {"not_opened", "macOS could not open it"},
        {"read_refused", "macOS did not let Vantorel read {}"},
        {"subvolume_inside", "{}: a volume mounted inside it was left untouched"},
        {"trash_unreadable",
         "macOS hides the Trash's size from Vantorel without Full Disk Access."},
        {"owned_by_system", "Owned by the system: macOS will ask for your password"},
        {"icon_not_drawn", "macOS could not draw this app's icon"},
        {"photos_not_opened", "macOS could not open Photos"},
        {"photos_needs_access", "Vantorel needs Full Disk Access to read this library."},
        {"engine_request_failed",
         "Cannot finish the engine request. Open Docker Desktop or OrbStack and scan again to "
         "check the result. {}"},
        {"engine_socket_missing", ""},
        {"engine_not_listening", ""},
        {"engine_not_a_socket", ""},
        {"engine_socket_refused", ""},
        {"engine_socket_group", ""},
        {"engine_socket_relogin", ""},
        {"engine_socket_owner", ""},
        {"engine_socket_path_closed", ""},
        {"docker_cli_missing",
         "Docker CLI was not found. Checking standard Docker Desktop and OrbStack sockets."},
        {"container_running", "Stop this container in Docker or OrbStack, then scan again."},
        {"window_zoom", "Zoom"},
        {"screenshots_rule",
         "Screenshots and screen recordings older than 30 days, in the folder macOS saves them "
         "to."},
        {"photos_icloud_off",
         "iCloud Photos looks off for this library. Turn it on in Photos \u203A Settings \u203A "
         "iCloud and let everything upload first."},
        {"photos_upload_unknown",
         "Vantorel could not tell which photos finished uploading to iCloud on this version of "
         "macOS."},
        {"photos_one_local",
         "1 photo exists only on this Mac. Let it finish uploading to iCloud first."},
        {"photos_many_local",
         "{} photos exist only on this Mac. Let them finish uploading to iCloud first."},
        {"photos_local_bytes",
         "Some originals exist only on this Mac. Let them finish uploading to iCloud first."},
        {"photos_nothing_to_gain",
         "This Mac already keeps only small versions, so a new library would not free more "
         "space."},
    };
    const auto macos = rows(kMacosWords);
    // The counts are asserted equal first, so the loop below never indexes past the end of
    // expected.
    ASSERT_EQ(macos.size(), std::size(expected));
    for (std::size_t i = 0; i < macos.size(); ++i) EXPECT_EQ(macos[i], expected[i]);
}

TEST(PlatformWords, LinuxTableNamesNoMacAndKeepsEachSlot) {
    // The macOS rows only tell which slots hold a "{}" template and which are left empty.
    const auto macos = rows(kMacosWords);
    const auto linux_rows = rows(kLinuxWords);
    // Both lists come from rows, so index i names the same field on each side.
    for (std::size_t i = 0; i < linux_rows.size(); ++i) {
        const auto [field, text] = linux_rows[i];
        SCOPED_TRACE(field);
        // Every Linux text must be filled, even in slots the macOS table leaves empty.
        EXPECT_FALSE(text.empty());
        // Each word is looked for as a plain substring, so "Mac" also catches any longer word that
        // contains it.
        for (std::string_view word : {"macOS", "Mac", "Finder", "Macintosh", "Full Disk Access",
                                      "System Settings", "Docker Desktop", "OrbStack"}) {
            EXPECT_EQ(text.find(word), std::string_view::npos) << word;
        }
        // A template keeps its slot, so both sides format the same arguments (a text left
        // empty on macOS is never formatted there).
        if (macos[i].second.empty()) continue;
        // Only whether a "{}" appears on each side is compared, not how many times it appears.
        EXPECT_EQ(text.find("{}") != std::string_view::npos,
                  macos[i].second.find("{}") != std::string_view::npos);
    }
}

// Links in a by-label folder point at fake device files, and each mount table names the device
// mounted at each point; the lookup must join the two.
TEST(RootFileSystemLabel, FindsTheLabelOfTheDeviceMountedAtTheRoot) {
    const testing::TempDir dir;
    dir.write("dev/sda2", "");
    dir.write("dev/nvme0n1p3", "");
    dir.write("dev/sdb1", "");
    dir.mkdir("by-label");
    // Each link is relative, "../dev/" plus the device, so it resolves from inside by-label to the
    // fake dev folder.
    const auto link = [&](std::string_view name, std::string_view device) {
        fs::create_symlink("../dev/" + std::string(device), dir / "by-label" / name);
    };
    // The link names carry escapes, which the cases below expect to come back as a blank for \x20
    // and a slash for \x2f.
    link("Data\\x20Disk", "sda2");
    link("backup", "sdb1");
    link("fedora\\x2fhome", "nvme0n1p3");
    const std::string by_label = (dir / "by-label").string();
    const auto mount = [&](std::string_view point, std::string_view source) {
        // One mountinfo line: the mount point is the fifth field, and the source follows the "-"
        // separator and the file system type.
        return fmt::format("22 1 8:2 / {} rw,relatime shared:1 - ext4 {} rw\n", point, source);
    };
    const std::string sda2 = (dir / "dev/sda2").string();
    const std::string nvme = (dir / "dev/nvme0n1p3").string();
    // sdc1 gets a device file but no link in by-label, so it stands for a device without a label.
    const std::string unlabelled = (dir / "dev/sdc1").string();
    dir.write("dev/sdc1", "");

    // Each case pairs a mount table with the label it must give, or none; the short line ends at
    // the mount point, with no separator or source.
    const struct {
        const char* what;
        std::string mountinfo;
        std::optional<std::string> label;
    } cases[] = {
        {"escaped blank", mount("/", sda2) + mount("/boot", (dir / "dev/sdb1").string()),
         "Data Disk"},
        {"escaped slash", mount("/", nvme), "fedora/home"},
        {"the last mount on / hides the first", mount("/", sda2) + mount("/", nvme), "fedora/home"},
        {"an overlay has no device", mount("/", "overlay"), std::nullopt},
        {"a device without a label", mount("/", unlabelled), std::nullopt},
        {"a device that is gone", mount("/", (dir / "dev/none").string()), std::nullopt},
        {"no mount on /", mount("/home", sda2), std::nullopt},
        {"a short line", "22 1 8:2 / /\n", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the device of the mount on "/" matters: /boot's labelled sdb1 in the first case
        // does not change the answer.
        EXPECT_EQ(root_file_system_label(c.mountinfo, by_label), c.label);
    }
    // A by-label folder that does not exist gives no label, even for a root device that has one.
    EXPECT_EQ(root_file_system_label(mount("/", sda2), (dir / "none").string()), std::nullopt);
}

}  // namespace
}  // namespace vantorel::platform
