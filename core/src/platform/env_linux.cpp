// The parts of the environment that differ by system: Linux.

#include <sys/stat.h>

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

std::string dialog_start_folder(std::string_view folder) {
    if (folder != "/Volumes") return std::string(folder);
    // udisks mounts a user's drives in /run/media/<user>; older systems and some desktops in
    // /media/<user>.
    if (const auto user = user_name()) {
        for (std::string_view base : {"/run/media", "/media"}) {
            const std::string place = system_location(join_path(base, *user));
            struct stat st {};
            if (::stat(place.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return place;
        }
    }
    return home_or_no_home();
}

std::string_view system_place(std::string_view absolute) {
    return absolute == "/System/Volumes/Data" ? std::string_view("/") : absolute;
}

std::string home_location(std::string_view home, std::string_view relative) {
    for (const auto& [row, here] : kMovedHomeRows)
        if (relative == row) return join_path(home, here);
    return join_path(home, relative);
}

}  // namespace vantorel::platform
