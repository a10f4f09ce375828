#pragma once
// The listers of rustup's toolchains, Cargo's installed crates, RubyGems' gems, the commands
// Go and Deno installed, and the Java virtual machines.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "packages/records.h"

namespace vantorel::packages {

inline constexpr std::string_view kDefaultToolchainNote = "In use: the default toolchain";

/// rustup's "toolchain list": (name, in use) per toolchain line, in order.
[[nodiscard]] std::vector<std::pair<std::string, bool>> parse_rustup_toolchains(
    std::string_view text);

/// One crate of Cargo's "install --list".
struct CargoCrate {
    std::string name;
    std::string version;
    std::vector<std::string> commands;
};
/// Cargo's "install --list": "name vVERSION[ (source)]:" headers, each followed by its
/// indented commands; indented lines before any header are ignored.
[[nodiscard]] std::vector<CargoCrate> parse_cargo_install_list(std::string_view text);

/// rustup's toolchains folder: $RUSTUP_HOME/toolchains when RUSTUP_HOME is absolute, else
/// (home)/.rustup/toolchains.
[[nodiscard]] std::string rustup_toolchains_folder(const std::string& home);
/// Cargo's commands folder: $CARGO_HOME/bin when CARGO_HOME is absolute, else
/// (home)/.cargo/bin.
[[nodiscard]] std::string cargo_bin_folder(const std::string& home);

/// The gem folders to list from "gem env" output: the user installation folder, then the
/// installation folder when it lies inside the home folder, not inside a version manager's
/// folder, and is not the user folder.
[[nodiscard]] std::vector<std::string> gem_folders(std::string_view env_output,
                                                   const std::string& home);

[[nodiscard]] Result<std::vector<PackageEntry>> list_rustup(const ManagerEntry& manager,
                                                            const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_cargo(const ManagerEntry& manager,
                                                           const ScanContext& context);
[[nodiscard]] Result<std::vector<PackageEntry>> list_gem(const ManagerEntry& manager,
                                                         const ScanContext& context);
/// The Go-built commands of the manager's root (its bin folder); a shared folder's other
/// files are not Go's.
[[nodiscard]] Result<std::vector<PackageEntry>> list_go(const ManagerEntry& manager,
                                                        const ScanContext& context);
/// (home)/.deno/bin without Deno itself.
[[nodiscard]] Result<std::vector<PackageEntry>> list_deno(const ManagerEntry& manager,
                                                          const ScanContext& context);
/// One toolchain per Java bundle; the one the java_home program names is in use.
[[nodiscard]] Result<std::vector<PackageEntry>> list_java(const ManagerEntry& manager,
                                                          const ScanContext& context);

}  // namespace vantorel::packages
