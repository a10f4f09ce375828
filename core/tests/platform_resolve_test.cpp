/*
 * Tests resolving a path's parent folder through links while its last name is kept as given, the
 * failures that leave nothing and set errno, and a relative path taken from the working folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/resolve.h"
#include "support/temp_dir.h"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ResolveParent, ParentThroughLinksNameKept) {
    TempDir dir;
    dir.mkdir("real/inner");
    dir.write("real/file.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "real/file.txt", dir / "real/link-to-file");
    // The temporary folder may itself sit behind a link, so each expected path starts from its
    // resolved form.
    const std::string real = resolve_links(dir.str()).value() + "/real";

    EXPECT_EQ(resolve_parent(dir.str() + "/linked/file.txt"), real + "/file.txt");
    // The "inner/.." step is taken in the real folders, so it lands back in real.
    EXPECT_EQ(resolve_parent(dir.str() + "/linked/inner/../file.txt"), real + "/file.txt");
    // The last name is kept as given: a link stays a link, a missing item stays missing.
    EXPECT_EQ(resolve_parent(dir.str() + "/linked/link-to-file"), real + "/link-to-file");
    EXPECT_EQ(resolve_parent(dir.str() + "/linked/not-there"), real + "/not-there");
    // Unlike resolve_parent, resolve_links follows the last name as well, so the link ends at the
    // file it points to.
    EXPECT_EQ(resolve_links(dir.str() + "/linked/link-to-file"), real + "/file.txt");
}

TEST(ResolveParent, NothingWithoutANameOrAParent) {
    TempDir dir;
    const struct {
        std::string path;
        int error;
    } rows[] = {
        {"/", EINVAL},
        {dir.str() + "/", EINVAL},
        {dir.str() + "/.", EINVAL},
        {dir.str() + "/..", EINVAL},
        {dir.str() + "/missing/item", ENOENT},
        {std::string("/tmp\0/x", 7), EINVAL},
    };
    for (const auto& row : rows) {
        // errno is cleared first, so a value left by an earlier row cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(resolve_parent(row.path), std::nullopt) << row.path;
        EXPECT_EQ(errno, row.error) << row.path;
    }
}

TEST(ResolveParent, RelativePathsFromTheWorkingFolder) {
    TempDir dir;
    dir.write("here/item", "x");
    const std::string before = fs::current_path();
    fs::current_path(dir / "here");
    const auto resolved = resolve_parent("item");
    // The working folder is put back right after the call, before any check and before TempDir
    // removes the folder it was moved into.
    fs::current_path(before);
    EXPECT_EQ(resolved, resolve_links(dir.str()).value() + "/here/item");
}

}  // namespace
}  // namespace vantorel::platform
