#pragma once

// What the caches command hands the caches listing from the other Cleanup areas.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::app::commands {

/// The names in the user caches folder that the other Cleanup views measure, for the home
/// folder `home`, each once, in table order.
[[nodiscard]] std::vector<std::string> cache_skip_names(std::string_view home);

}  // namespace vantorel::app::commands
