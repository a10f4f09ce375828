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

// Package managers' folders that this system keeps in the XDG folders: {the row's leading
// components, the folder here, relative to it}. The rest of a row below the leading
// components follows unchanged.
enum class XdgBase : std::uint8_t { Cache, Data };
struct MovedPatternRow {
    std::string_view row;
    XdgBase base;
    std::string_view here;
};
constexpr std::array<MovedPatternRow, 12> kMovedPatternRows{{
    {"Library/Caches/Homebrew", XdgBase::Cache, "Homebrew"},
    {"Library/Caches/pnpm", XdgBase::Cache, "pnpm"},
    {"Library/Caches/Yarn", XdgBase::Cache, "yarn"},
    {"Library/Caches/uv", XdgBase::Cache, "uv"},
    {"Library/Caches/pip", XdgBase::Cache, "pip"},
    {"Library/Caches/pypoetry", XdgBase::Cache, "pypoetry"},
    {"Library/Caches/deno", XdgBase::Cache, "deno"},
    {"Library/Caches/composer", XdgBase::Cache, "composer"},
    {"Library/Caches/go-build", XdgBase::Cache, "go-build"},
    {"Library/Caches/node/corepack", XdgBase::Cache, "node/corepack"},
    {"Library/pnpm", XdgBase::Data, "pnpm"},
    {"Library/Application Support/fnm", XdgBase::Data, "fnm"},
}};

std::string xdg_base(std::string_view home, XdgBase base) {
    const bool cache = base == XdgBase::Cache;
    if (auto folder = env_folder(cache ? "XDG_CACHE_HOME" : "XDG_DATA_HOME")) return *folder;
    return join_path(home, cache ? ".cache" : ".local/share");
}

}  // namespace

std::string_view system_place(std::string_view absolute) {
    return absolute == "/System/Volumes/Data" ? std::string_view("/") : absolute;
}

HomePatternPlace home_pattern_place(std::string_view home, std::string_view relative) {
    for (const MovedPatternRow& moved : kMovedPatternRows) {
        if (!relative.starts_with(moved.row)) continue;
        std::string_view rest = relative.substr(moved.row.size());
        if (!rest.empty() && rest.front() != '/') continue;
        while (rest.starts_with('/')) rest.remove_prefix(1);
        return {join_path(xdg_base(home, moved.base), moved.here), std::string(rest)};
    }
    return {std::string(home), std::string(relative)};
}

std::string home_location(std::string_view home, std::string_view relative) {
    for (const auto& [row, here] : kMovedHomeRows)
        if (relative == row) return join_path(home, here);
    return join_path(home, relative);
}

}  // namespace vantorel::platform
