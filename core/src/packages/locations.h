/*
 * Four constexpr tables list where each ManagerId keeps packages, toolchains and caches, and pair
 * every pattern with a LocationKind that says how the folder is read and an ItemKind for what it
 * holds. Home rows are relative to the home folder, system rows hang off fixed absolute roots, env
 * rows start from a home default that a variable can replace, and tool rows start from a folder
 * printed by the manager's own command. kXdgPrefixes widens the home rows to the XDG folders. The
 * tables hold data only, and the code that walks them lives elsewhere.
 */
#pragma once
// Where each manager keeps packages, toolchains and caches on disk: four tables of patterns,
// tried for one manager table by table in the order below. A pattern is a relative path whose
// segments may be "*" (any one folder name) or end in "*" ("python*": any name beginning with
// "python").

#include <array>
#include <string_view>

#include "packages/records.h"

namespace vantorel::packages {

/// A pattern under the home folder.
struct HomeLocationRow {
    // The manager that the matched folders are credited to; a manager can have several rows in the
    // same table.
    ManagerId manager;
    // Relative to the home folder, with no leading "/"; "*" segments let one row match many
    // folders.
    std::string_view pattern;
    // How the folder is read. In observed_child_entries, for example, a Gems location splits each
    // child name into name and version, and a Children location lists each child as its own entry.
    LocationKind location;
    // The kind given to what is found. observed_child_entries applies it per child only for
    // Children locations and uses Package for the other locations it handles.
    ItemKind item;
};

/// A pattern under a fixed absolute root (read through the system root).
struct SystemLocationRow {
    ManagerId manager;
    // An absolute root. /opt/homebrew and /usr/local often appear as a pair of rows with the same
    // pattern.
    std::string_view root;
    std::string_view pattern;
    LocationKind location;
    ItemKind item;
};

/// A pattern under a home folder default that a variable may relocate.
struct EnvLocationRow {
    ManagerId manager;
    // The variable that, when set, replaces `default_root` as the base folder.
    std::string_view variable;
    // A home-relative base. Joined with `pattern`, each default in the table spells a path that
    // kLocationTable also lists, such as ".nvm" + "versions/node".
    std::string_view default_root;
    // Relative to whichever base applies, the variable's folder or the default.
    std::string_view pattern;
    LocationKind location;
    ItemKind item;
};

/// A folder that the manager's own tool reports; the pattern ("" for the folder itself) is
/// joined to its output. Only for a manager with an executable.
struct ToolLocationRow {
    ManagerId manager;
    // Unused trailing slots stay empty string_views, so {"--cellar"} carries one argument and two
    // empty ones.
    std::array<std::string_view, 3> arguments;
    // Joined to the folder the command prints. For example, yarn's "global dir" output gets
    // "node_modules" added.
    std::string_view pattern;
    // How the reported folder is read, with the same meaning as in the other rows.
    LocationKind location;
    ItemKind item;
};

/// XDG prefixes of home-relative patterns: such a pattern is also tried under the folder the
/// variable names.
struct XdgPrefixRow {
    // Each prefix ends in "/", so it names a whole leading folder of a home pattern, such as
    // ".cache/" in ".cache/yarn".
    std::string_view prefix;
    // The XDG variable whose folder serves as the second place for patterns under `prefix`.
    std::string_view variable;
};

// One row per XDG base folder: data, cache and config.
inline constexpr std::array<XdgPrefixRow, 3> kXdgPrefixes{{
    {".local/share/", "XDG_DATA_HOME"},
    {".cache/", "XDG_CACHE_HOME"},
    {".config/", "XDG_CONFIG_HOME"},
}};

// The rows, written with short names that stay inside this namespace.
namespace location_rows {

using enum LocationKind;
using enum ItemKind;
using M = ManagerId;

inline constexpr std::array<HomeLocationRow, 118> kLocationTable{{
    {M::Homebrew, "Library/Caches/Homebrew", Directory, Storage},
    {M::Npm, ".npm/_cacache", Directory, Storage},
    {M::Npm, ".npm/_npx", Directory, Storage},
    {M::Npm, ".npm/_npx/*/node_modules", NodeModules, Package},
    {M::Npm, ".npm/_prebuilds", Directory, Storage},
    {M::Npm, ".npm-global/lib/node_modules", NodeModules, Package},
    {M::Npm, ".local/lib/node_modules", NodeModules, Package},
    {M::Npm, ".cache/node/corepack", Directory, Storage},
    {M::Npm, "Library/Caches/node/corepack", Directory, Storage},
    {M::Pnpm, "Library/pnpm/global/*/node_modules", NodeModules, Package},
    {M::Pnpm, "Library/pnpm/global/*/.pnpm/*/node_modules", NodeModules, Package},
    {M::Pnpm, ".local/share/pnpm/global/*/node_modules", NodeModules, Package},
    {M::Pnpm, ".local/share/pnpm/global/*/.pnpm/*/node_modules", NodeModules, Package},
    {M::Pnpm, "Library/pnpm/store", Directory, Storage},
    {M::Pnpm, ".local/share/pnpm/store", Directory, Storage},
    {M::Pnpm, ".pnpm-store", Directory, Storage},
    {M::Pnpm, "Library/Caches/pnpm", Directory, Storage},
    {M::Yarn, ".config/yarn/global/node_modules", NodeModules, Package},
    {M::Yarn, ".local/share/yarn/global/node_modules", NodeModules, Package},
    {M::Yarn, "Library/Caches/Yarn", Directory, Storage},
    {M::Yarn, ".cache/yarn", Directory, Storage},
    {M::Yarn, ".yarn/berry/cache", Directory, Storage},
    {M::Bun, ".bun/install/global/node_modules", NodeModules, Package},
    {M::Bun, ".bun/install/cache", Directory, Storage},
    {M::Nvm, ".nvm/versions/node", Children, Toolchain},
    {M::Nvm, ".nvm/versions/node/*/lib/node_modules", NodeModules, Package},
    {M::Nvm, ".config/nvm/versions/node", Children, Toolchain},
    {M::Nvm, ".config/nvm/versions/node/*/lib/node_modules", NodeModules, Package},
    {M::Nvm, ".nvm/.cache", Directory, Storage},
    {M::Fnm, ".local/share/fnm/node-versions", Children, Toolchain},
    {M::Fnm, ".local/share/fnm/node-versions/*/installation/lib/node_modules", NodeModules,
     Package},
    {M::Fnm, "Library/Application Support/fnm/node-versions", Children, Toolchain},
    {M::Fnm, "Library/Application Support/fnm/node-versions/*/installation/lib/node_modules",
     NodeModules, Package},
    {M::Fnm, ".fnm/node-versions", Children, Toolchain},
    {M::Fnm, ".fnm/node-versions/*/installation/lib/node_modules", NodeModules, Package},
    {M::Volta, ".volta/tools/image/node", Children, Toolchain},
    {M::Volta, ".volta/tools/image/packages/*", Children, Package},
    {M::Volta, ".volta/tools/image/packages/*/*/lib/node_modules", NodeModules, Package},
    {M::Volta, ".volta/tools/image/yarn", Children, Toolchain},
    {M::Volta, ".volta/tools/image/npm", Children, Toolchain},
    {M::Volta, ".volta/tools/inventory", Directory, Storage},
    {M::Pipx, ".local/share/pipx/venvs", Children, Package},
    {M::Pipx, ".local/share/pipx/venvs/*/lib/python*/site-packages", PythonSite, Package},
    {M::Pipx, ".local/pipx/venvs", Children, Package},
    {M::Pipx, ".local/pipx/venvs/*/lib/python*/site-packages", PythonSite, Package},
    {M::Uv, ".local/share/uv/tools", Children, Package},
    {M::Uv, ".local/share/uv/tools/*/lib/python*/site-packages", PythonSite, Package},
    {M::Uv, ".local/share/uv/python", Children, Toolchain},
    {M::Uv, "Library/Caches/uv", Directory, Storage},
    {M::Uv, ".cache/uv", Directory, Storage},
    {M::Pip, "Library/Python/*/lib/python/site-packages", PythonSite, Package},
    {M::Pip, ".local/lib/python*/site-packages", PythonSite, Package},
    {M::Pip, "Library/Caches/pip", Directory, Storage},
    {M::Pip, ".cache/pip", Directory, Storage},
    {M::Pyenv, ".pyenv/versions", Children, Toolchain},
    {M::Pyenv, ".pyenv/versions/*/lib/python*/site-packages", PythonSite, Package},
    {M::Pyenv, ".pyenv/versions/*/envs/*/lib/python*/site-packages", PythonSite, Package},
    {M::Pyenv, ".pyenv/cache", Directory, Storage},
    {M::Rustup, ".rustup/toolchains", Children, Toolchain},
    {M::Rustup, ".rustup/downloads", Directory, Storage},
    {M::Rustup, ".rustup/tmp", Directory, Storage},
    {M::Cargo, ".cargo/registry", Directory, Storage},
    {M::Cargo, ".cargo/git", Directory, Storage},
    {M::Cargo, ".cargo/bin", Directory, Package},
    {M::Gem, ".gem/ruby/*/gems", Gems, Package},
    {M::Gem, ".local/share/gem/ruby/*/gems", Gems, Package},
    {M::Gem, ".gem/ruby/*/cache", Directory, Storage},
    {M::Rbenv, ".rbenv/versions", Children, Toolchain},
    {M::Rbenv, ".rbenv/versions/*/lib/ruby/gems/*/gems", Gems, Package},
    {M::Rbenv, ".rbenv/cache", Directory, Storage},
    {M::Asdf, ".asdf/installs/*", Children, Toolchain},
    {M::Asdf, ".asdf/installs/nodejs/*/lib/node_modules", NodeModules, Package},
    {M::Asdf, ".asdf/installs/python/*/lib/python*/site-packages", PythonSite, Package},
    {M::Asdf, ".asdf/installs/ruby/*/lib/ruby/gems/*/gems", Gems, Package},
    {M::Asdf, ".asdf/downloads", Directory, Storage},
    {M::Mise, ".local/share/mise/installs/*", Children, Toolchain},
    {M::Mise, ".local/share/mise/installs/node/*/lib/node_modules", NodeModules, Package},
    {M::Mise, ".local/share/mise/installs/python/*/lib/python*/site-packages", PythonSite, Package},
    {M::Mise, ".local/share/mise/installs/ruby/*/lib/ruby/gems/*/gems", Gems, Package},
    {M::Mise, ".cache/mise", Directory, Storage},
    {M::Go, "go/bin", Directory, Package},
    {M::Go, "go/pkg/mod", Directory, Storage},
    {M::Go, "Library/Caches/go-build", Directory, Storage},
    {M::Deno, ".deno/bin", Directory, Package},
    {M::Deno, "Library/Caches/deno", Directory, Storage},
    {M::Deno, ".cache/deno", Directory, Storage},
    {M::Java, "Library/Java/JavaVirtualMachines", Children, Toolchain},
    {M::VitePlus, ".local/share/vite-plus/js_runtime/*", Children, Toolchain},
    {M::VitePlus, ".local/share/vite-plus/js_runtime/node/*/lib/node_modules", NodeModules,
     Package},
    {M::VitePlus, ".local/share/vite-plus/package_manager/*", Children, Toolchain},
    {M::Composer, ".composer/vendor", Directory, Package},
    {M::Composer, ".composer/vendor/*", Children, Package},
    {M::Composer, ".config/composer/vendor", Directory, Package},
    {M::Composer, ".config/composer/vendor/*", Children, Package},
    {M::Composer, "Library/Caches/composer", Directory, Storage},
    {M::Composer, ".cache/composer", Directory, Storage},
    {M::Conda, "miniconda3/envs/*/lib/python*/site-packages", PythonSite, Package},
    {M::Conda, "anaconda3/envs/*/lib/python*/site-packages", PythonSite, Package},
    {M::Conda, "miniforge3/envs/*/lib/python*/site-packages", PythonSite, Package},
    {M::Conda, ".conda/envs/*/lib/python*/site-packages", PythonSite, Package},
    {M::Conda, "miniconda3/envs", Children, Toolchain},
    {M::Conda, "anaconda3/envs", Children, Toolchain},
    {M::Conda, "miniforge3/envs", Children, Toolchain},
    {M::Conda, ".conda/envs", Children, Toolchain},
    {M::Conda, "miniconda3/pkgs", Directory, Storage},
    {M::Conda, "anaconda3/pkgs", Directory, Storage},
    {M::Conda, "miniforge3/pkgs", Directory, Storage},
    {M::Poetry, "Library/Caches/pypoetry", Directory, Storage},
    {M::Poetry, ".cache/pypoetry", Directory, Storage},
    {M::Poetry, "Library/Caches/pypoetry/virtualenvs", Children, Toolchain},
    {M::Maven, ".m2/repository", Directory, Storage},
    {M::Gradle, ".gradle/caches", Directory, Storage},
    {M::Gradle, ".gradle/wrapper/dists", Children, Toolchain},
    {M::Cocoapods, "Library/Caches/CocoaPods", Directory, Storage},
    {M::Cocoapods, ".cocoapods/repos", Directory, Storage},
    {M::Dotnet, ".dotnet/tools/.store", Children, Package},
    {M::Dotnet, ".dotnet/sdk", Children, Toolchain},
    {M::Dotnet, ".nuget/packages", Directory, Storage},
}};

inline constexpr std::array<SystemLocationRow, 17> kSystemLocationTable{{
    {M::Homebrew, "/opt/homebrew", "Cellar", Children, Package},
    {M::Homebrew, "/usr/local", "Cellar", Children, Package},
    {M::Homebrew, "/opt/homebrew", "Caskroom", Children, Package},
    {M::Homebrew, "/usr/local", "Caskroom", Children, Package},
    {M::Npm, "/opt/homebrew", "lib/node_modules", NodeModules, Package},
    {M::Npm, "/usr/local", "lib/node_modules", NodeModules, Package},
    {M::N, "/usr/local/n", "versions/node", Children, Toolchain},
    {M::N, "/usr/local/n", "versions/node/*/lib/node_modules", NodeModules, Package},
    {M::Pip, "/opt/homebrew", "lib/python*/site-packages", PythonSite, Package},
    {M::Pip, "/usr/local", "lib/python*/site-packages", PythonSite, Package},
    {M::Pip, "/Library/Python", "*/site-packages", PythonSite, Package},
    {M::Gem, "/Library/Ruby", "Gems/*/gems", Gems, Package},
    {M::Gem, "/opt/homebrew/lib/ruby", "gems/*/gems", Gems, Package},
    {M::Java, "/Library/Java", "JavaVirtualMachines", Children, Toolchain},
    {M::Conda, "/opt/homebrew/Caskroom/miniforge", "base/envs", Children, Toolchain},
    {M::Conda, "/opt/homebrew/Caskroom/miniforge", "base/pkgs", Directory, Storage},
    {M::Dotnet, "/usr/local/share/dotnet", "sdk", Children, Toolchain},
}};

// 17 rows covering nine variables. Every row has a home row with the same path for when the
// variable is unset, so the same folder can be reached from both tables.
inline constexpr std::array<EnvLocationRow, 17> kEnvLocationTable{{
    {M::Pnpm, "PNPM_HOME", "Library/pnpm", "global/*/node_modules", NodeModules, Package},
    {M::Pnpm, "PNPM_HOME", "Library/pnpm", "global/*/.pnpm/*/node_modules", NodeModules, Package},
    {M::Pnpm, "PNPM_HOME", "Library/pnpm", "store", Directory, Storage},
    {M::Bun, "BUN_INSTALL", ".bun", "install/global/node_modules", NodeModules, Package},
    {M::Bun, "BUN_INSTALL", ".bun", "install/cache", Directory, Storage},
    {M::Nvm, "NVM_DIR", ".nvm", "versions/node", Children, Toolchain},
    {M::Nvm, "NVM_DIR", ".nvm", "versions/node/*/lib/node_modules", NodeModules, Package},
    {M::Fnm, "FNM_DIR", ".local/share/fnm", "node-versions", Children, Toolchain},
    {M::Fnm, "FNM_DIR", ".local/share/fnm", "node-versions/*/installation/lib/node_modules",
     NodeModules, Package},
    {M::Pipx, "PIPX_HOME", ".local/share/pipx", "venvs", Children, Package},
    {M::Pipx, "PIPX_HOME", ".local/share/pipx", "venvs/*/lib/python*/site-packages", PythonSite,
     Package},
    {M::Pyenv, "PYENV_ROOT", ".pyenv", "versions", Children, Toolchain},
    {M::Pyenv, "PYENV_ROOT", ".pyenv", "versions/*/lib/python*/site-packages", PythonSite, Package},
    {M::Rustup, "RUSTUP_HOME", ".rustup", "toolchains", Children, Toolchain},
    {M::Cargo, "CARGO_HOME", ".cargo", "registry", Directory, Storage},
    {M::Cargo, "CARGO_HOME", ".cargo", "git", Directory, Storage},
    {M::Cargo, "CARGO_HOME", ".cargo", "bin", Directory, Package},
}};

// 13 rows, all with an empty pattern except two. uv's "tool dir" is used twice: once for its
// children as packages and once for the site-packages folders inside each child.
inline constexpr std::array<ToolLocationRow, 13> kToolLocationTable{{
    {M::Homebrew, {"--cellar"}, "", Children, Package},
    {M::Homebrew, {"--caskroom"}, "", Children, Package},
    {M::Homebrew, {"--cache"}, "", Directory, Storage},
    {M::Npm, {"root", "--global"}, "", NodeModules, Package},
    {M::Npm, {"config", "get", "cache"}, "", Directory, Storage},
    {M::Pnpm, {"store", "path"}, "", Directory, Storage},
    {M::Yarn, {"global", "dir"}, "node_modules", NodeModules, Package},
    {M::Yarn, {"cache", "dir"}, "", Directory, Storage},
    {M::Bun, {"pm", "--global", "cache"}, "", Directory, Storage},
    {M::Uv, {"tool", "dir"}, "", Children, Package},
    {M::Uv, {"tool", "dir"}, "*/lib/python*/site-packages", PythonSite, Package},
    {M::Uv, {"python", "dir"}, "", Children, Toolchain},
    {M::Uv, {"cache", "dir"}, "", Directory, Storage},
}};

}  // namespace location_rows

using location_rows::kEnvLocationTable;
using location_rows::kLocationTable;
using location_rows::kSystemLocationTable;
using location_rows::kToolLocationTable;

}  // namespace vantorel::packages
