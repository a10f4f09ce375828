#pragma once
// A temporary home in which real package managers install real packages: Debian's go, cargo,
// gem, pipx, python3 and npm (installed by scripts/install-deps.sh) and the npm registry's
// pnpm, Yarn 1, Bun and Deno at the versions of core/tests/tools (npm ci by
// the same script). Each tool is linked into the home's own tool path; nothing is installed
// outside the temporary folder.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/isolated_env.h"

namespace vantorel::testing {

/// The real program `name` for the tests, or nothing when it is not installed.
[[nodiscard]] std::optional<std::string> real_package_tool(std::string_view name);

/// File content that carries Go's build-information marker, as every program Go builds does.
[[nodiscard]] std::string go_built_bytes();

/// A stand-in brew (it needs `cat` on the tool path): "--version" says 4.3.0, "--cellar",
/// "--caskroom" and "--cache" run the given shell texts, "info --json=v2 --installed" prints
/// the file `document_file`, "cleanup -n" estimates 2KB; anything else exits 2.
[[nodiscard]] std::string brew_stand_in(const std::string& document_file,
                                        const std::string& cellar_answer,
                                        const std::string& caskroom_answer,
                                        const std::string& cache_answer);

/// The XML "Contents/Info.plist" of a Java bundle: its CFBundleName, CFBundleShortVersionString
/// and, when not empty, the JVMVersion of its JavaVM dictionary.
[[nodiscard]] std::string jdk_info_plist(std::string_view name, std::string_view short_version,
                                         std::string_view jvm_version);

/// The outcome of one command run by `PackageHome::run`.
struct HomeRun {
    int status = -1;
    std::string output;
};

class PackageHome : public IsolatedEnv {
public:
    PackageHome();

    /// Links the real `name` into the tool path; false when it is not installed.
    bool link_tool(std::string_view name);
    /// Runs `args` in the home folder with HOME, TMPDIR and PATH (the tool path, then /usr/bin
    /// and /bin for compilers and linkers) of this home, plus `extra` variables.
    HomeRun run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& extra = {}) const;
    /// A local crate `name` 0.1.0 with no dependencies and one binary per name of
    /// `commands`; its folder.
    std::string cargo_crate(std::string_view name, const std::vector<std::string>& commands) const;
    /// A local gem `name` 1.0.0 with the executable `name`, built with the real gem; the path
    /// of its ".gem" file, or nothing when the build failed.
    std::optional<std::string> gem_file(std::string_view name) const;
    /// A local Go module whose one command is `name`; its folder.
    std::string go_module(std::string_view name) const;
    /// A local Deno script `name`.ts; its path.
    std::string deno_script(std::string_view name) const;
    /// A local Node.js package folder `name` version 1.0.0 with one executable; its path.
    std::string node_package(std::string_view name) const;

    /// Packed Node.js packages made offline with `npm pack`: "hello-tool" 2.0.0 (with a command)
    /// depending on "hello-dep" 1.0.0 by its tarball's path.
    struct NodeTarballs {
        std::string tool;
        std::string dependency;
    };
    /// Packs both once per home; empty paths when npm fails.
    NodeTarballs node_tarballs() const;
    /// A wheel of "pyhello" 1.0.0 (module "pyhello", command "pyhello") built by Debian's pip
    /// without build isolation or an index; its path, or nothing when the build fails.
    std::optional<std::string> python_wheel() const;

    /// Lays out a whole home: every real tool's package (see `WholeHome`), the stand-ins of
    /// what cannot run here (brew, uv, rustup, xcrun, xcode-select, java_home) and trees in
    /// the macOS layout (nvm with "nvm.sh", pyenv, asdf, a JDK, a Homebrew Cellar). Sets the
    /// variables the engine needs to find them. Fails the calling test when an install fails.
    struct WholeHome;
    WholeHome whole_home();
};

/// What `PackageHome::whole_home` installed, by the ids its managers list.
struct PackageHome::WholeHome {
    /// (manager wire name, package id) of each real install, removable by its own command.
    std::vector<std::pair<std::string, std::string>> real_packages;
    /// The Homebrew prefix outside the home; its "Cellar" holds the formulae "node" and "wget".
    std::string brew_prefix;
};

}  // namespace vantorel::testing
