/*
 * Empties a Trash folder in tests by handing every entry of its files folder to the removal code
 * with the Delete method. The folder is identified to the guard by its stat result, and the
 * removal report is returned as it comes.
 */
#include "support/trash_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "base/progress.h"
#include "fsutil/guard.h"
#include "removal/remove.h"

namespace vantorel::testing {

RemovalReport delete_trash_entries(const std::filesystem::path& trash) {
    std::vector<RemovalItem> items;
    for (const auto& entry : std::filesystem::directory_iterator(trash / "files"))
        items.push_back({entry.path().string(), RemovalMethod::Delete});
    struct stat st {};
    // A failed stat is recorded as a test failure but does not stop the call; st then stays
    // zeroed.
    EXPECT_EQ(::stat((trash / "files").c_str(), &st), 0);
    return removal::remove_items_in(fsutil::FileId::of(st), items, fsutil::SafetyContext::current(),
                                    RemovalScope::Automated, ProgressHandle::silent());
}

}  // namespace vantorel::testing
