// The parts of the environment that differ by system: Linux.

#include <array>
#include <cstdint>
#include <utility>

#include "base/paths.h"
#include "platform/env.h"

namespace vantorel::platform {

const std::string_view kDefaultLoginShell = "/bin/sh";

std::optional<std::string> per_user_temp_dir() {
    return std::nullopt;
}

namespace {

// Home-relative places that this system keeps somewhere else: {as tables name them, here}.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kMovedHomeRows{{
    {".docker/run/docker.sock", ".docker/desktop/docker.sock"},
}};

}  // namespace

std::string_view system_place(std::string_view absolute) {
    return absolute == "/System/Volumes/Data" ? std::string_view("/") : absolute;
}

std::string home_location(std::string_view home, std::string_view relative) {
    for (const auto& [row, here] : kMovedHomeRows)
        if (relative == row) return join_path(home, here);
    return join_path(home, relative);
}

}  // namespace vantorel::platform
