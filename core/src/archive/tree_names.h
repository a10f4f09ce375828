#pragma once

// What the archive's estimate can tell from a measured tree before anything is written.

#include <string_view>

#include "base/error.h"
#include "scanner/tree.h"

namespace vantorel::archive {

/// Fails as the archive would (`check_zip_name_length`) when an entry of `tree`, a measure of
/// the folder whose archive names begin with `top_name`, would carry a name longer than a zip
/// entry's name can hold: a folder's, or a file's that has a node of its own. The files folded
/// into a folder's aggregate are not named in the tree and are not judged.
[[nodiscard]] Result<void> check_tree_names(const scanner::ScanTree& tree,
                                            std::string_view top_name);

}  // namespace vantorel::archive
