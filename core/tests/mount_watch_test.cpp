#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/containment.h"
#include "support/rerun.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

/// Whether `watch` finds a volume inside the folder `path`.
MountsInside inside(MountWatch& watch, const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return watch.inside(path, st.st_dev, st.st_ino);
}

// One watch, kept over a piece of work: it keeps its table while nothing changes and sees every
// mount made or undone since, at any depth and through a folder bound at a second place.
TEST(MountWatchInMountNamespace, SeesMountsMadeAndUndoneWhileItIsKept) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string root = std::getenv("FIXTURE");
    const std::string photos = root + "/photos";
    const std::string card = photos + "/2019/june/card";
    const std::string view = root + "/view";

    // The system marks the open table once per change, and not again until the next.
    const UniqueFd source = open_mount_table();
    ASSERT_TRUE(source.valid());
    EXPECT_FALSE(mount_table_changed(source.get()));

    MountWatch watch;
    EXPECT_EQ(inside(watch, photos), MountsInside::None);
    EXPECT_EQ(inside(watch, root), MountsInside::None);
    if (::mount("none", card.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    EXPECT_TRUE(mount_table_changed(source.get()));
    EXPECT_FALSE(mount_table_changed(source.get()));

    // Seen by the watch that read its table before the mount, from every folder above it.
    EXPECT_EQ(inside(watch, photos), MountsInside::Some);
    EXPECT_EQ(inside(watch, photos + "/2019/june"), MountsInside::Some);
    EXPECT_EQ(inside(watch, root), MountsInside::Some);
    // Not the volume itself, nor a folder beside it.
    EXPECT_EQ(inside(watch, card), MountsInside::None);
    EXPECT_EQ(inside(watch, root + "/beside"), MountsInside::None);
    EXPECT_EQ(inside(watch, root + "/photo"), MountsInside::None);

    // The folder reached at a second place holds the volume too.
    ASSERT_EQ(::mount(root.c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_EQ(inside(watch, view + "/photos"), MountsInside::Some);
    EXPECT_EQ(inside(watch, view + "/beside"), MountsInside::None);

    ASSERT_EQ(::umount(view.c_str()), 0);
    ASSERT_EQ(::umount(card.c_str()), 0);
    EXPECT_EQ(inside(watch, photos), MountsInside::None);
    EXPECT_TRUE(mount_table_changed(source.get()));
}

// Without a readable mount table, nobody can tell what a folder holds; the watch answers again
// once the table is back.
TEST(MountWatchInMountNamespace, AnUnreadableTableIsUnknown) {
    if (!vantorel::testing::in_child_run()) GTEST_SKIP() << "runs only in the namespace child";
    const std::string photos = std::string(std::getenv("FIXTURE")) + "/photos";
    MountWatch watch;
    EXPECT_EQ(inside(watch, photos), MountsInside::None);
    if (::mount("none", "/proc", "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot hide /proc here";
    EXPECT_FALSE(mount_table().has_value());
    EXPECT_FALSE(open_mount_table().valid());
    // The watch opened before still holds the table and sees the change: it reads on.
    EXPECT_EQ(inside(watch, photos), MountsInside::None);
    MountWatch late;
    EXPECT_EQ(inside(late, photos), MountsInside::Unknown);
    EXPECT_EQ(inside(late, photos), MountsInside::Unknown);
    ASSERT_EQ(::umount("/proc"), 0);
    EXPECT_EQ(inside(late, photos), MountsInside::None);
}

TEST(MountWatch, FollowsTheMountsOfAPrivateNamespace) {
    const auto wrapper = vantorel::testing::in_private_mounts();
    if (wrapper.empty()) GTEST_SKIP() << "no private mount namespace on this machine";
    for (const char* test :
         {"SeesMountsMadeAndUndoneWhileItIsKept", "AnUnreadableTableIsUnknown"}) {
        vantorel::testing::TempDir dir;
        dir.mkdir("photos/2019/june/card");
        dir.mkdir("beside");
        dir.mkdir("photo");
        dir.mkdir("view");
        const auto run = vantorel::testing::rerun_self(
            wrapper, std::string("MountWatchInMountNamespace.") + test, {{"FIXTURE", dir.str()}});
        if (run.skipped()) GTEST_SKIP() << "cannot mount here";
        EXPECT_EQ(run.status, 0) << test << "\n" << run.output;
    }
}

}  // namespace
}  // namespace vantorel::platform
