/*
 * Lists what several language tools installed: rustup toolchains, Cargo crates, RubyGems folders,
 * Go and Deno commands, and Java virtual machines. The rustup, Cargo and gem listers first require
 * the manager's executable, then run one subcommand under a 60-second limit and feed its output to
 * a parser in this file; the parsers also work on plain text alone. Tool folders default to
 * dot-folders under home unless an environment variable moves them. Go, Deno and Java read the
 * file system instead, and Java also asks java_home which virtual machine is the default.
 */
#include "packages/list_toolchains.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/plist.h"
#include "packages/listing.h"
#include "packages/probes.h"
#include "platform/env.h"
#include "platform/resolve.h"
#include "process/runner.h"

namespace vantorel::packages {

namespace {

// Time limit in seconds for each rustup, cargo and gem run.
constexpr std::uint64_t kListTimeoutSeconds = 60;

// The ToolMissing error returned when a manager has no executable.
CommandError not_installed(ManagerId id) {
    return CommandError{CommandErrorKind::ToolMissing,
                        fmt::format("{} is not installed", display_name(id))};
}

// Lines split at "\n", each without a trailing "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    // At least one line is always pushed, so empty text gives one empty line and a trailing
    // newline gives a final empty line; callers skip empty lines.
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Covers ASCII whitespace only, unlike the trim_unicode used elsewhere.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Leading, trailing and repeated blanks produce no empty words: "  rg  v14 " gives {"rg", "v14"}.
std::vector<std::string_view> ascii_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_blank(text[at])) ++at;
        const std::size_t start = at;
        while (at < text.size() && !is_blank(text[at])) ++at;
        if (at > start) out.push_back(text.substr(start, at - start));
    }
    return out;
}

// The folder from env_folder is used when it returns one; otherwise home/default_folder is used.
// The inside part is appended either way: with RUSTUP_HOME unset and home "/h", the result is
// "/h/.rustup/toolchains".
std::string relocated_folder(const std::string& home, std::string_view variable,
                             std::string_view default_folder, std::string_view inside) {
    if (auto root = platform::env_folder(variable)) return join_path(*root, inside);
    return join_path(join_path(home, default_folder), inside);
}

}  // namespace

// A line's first word, up to an ASCII blank, is the toolchain name. The rest of the line is
// searched for "default" or "active": "stable-x (active, default)" gives ("stable-x", true).
std::vector<std::pair<std::string, bool>> parse_rustup_toolchains(std::string_view text) {
    std::vector<std::pair<std::string, bool>> out;
    for (std::string_view line : lines_of(text)) {
        line = trim_unicode(line);
        if (line.empty() || line.starts_with("no installed toolchains")) continue;
        std::size_t end = 0;
        while (end < line.size() && !is_blank(line[end])) ++end;
        const std::string_view status = line.substr(end);
        const bool in_use = status.find("default") != std::string_view::npos ||
                            status.find("active") != std::string_view::npos;
        out.emplace_back(std::string(line.substr(0, end)), in_use);
    }
    return out;
}

// Header lines start in column zero and end with ':'; indented lines are the commands of the last
// header that read. For example, "ripgrep v14.1.0:" followed by "    rg" gives crate ripgrep,
// version 14.1.0, commands {"rg"}.
std::vector<CargoCrate> parse_cargo_install_list(std::string_view text) {
    std::vector<CargoCrate> out;
    // The crate whose commands follow; none before the first header and after a header that
    // does not read, so that no command is put under another crate.
    bool current = false;
    for (std::string_view line : lines_of(text)) {
        if (line.empty()) continue;
        // Indentation is checked before trimming; that is the only thing that tells a command line
        // from a header.
        if (is_blank(line.front())) {
            const std::string_view command = trim_unicode(line);
            if (current && !command.empty()) out.back().commands.emplace_back(command);
            continue;
        }
        line = trim_unicode(line);
        // A non-indented line without a trailing colon is skipped and leaves current unchanged.
        if (!line.ends_with(':')) continue;
        line.remove_suffix(1);
        const auto words = ascii_words(line);
        // A header needs both a name word and a version word. A shorter header clears current, so
        // its commands are dropped.
        current = words.size() >= 2;
        if (!current) continue;
        std::string_view version = words[1];
        while (version.starts_with('v')) version.remove_prefix(1);
        out.push_back(CargoCrate{std::string(words[0]), std::string(version), {}});
    }
    return out;
}

std::string rustup_toolchains_folder(const std::string& home) {
    return relocated_folder(home, "RUSTUP_HOME", ".rustup", "toolchains");
}

std::string cargo_bin_folder(const std::string& home) {
    return relocated_folder(home, "CARGO_HOME", ".cargo", "bin");
}

// The user folder comes first. An installation folder outside home, such as a system Ruby's, is
// never added.
std::vector<std::string> gem_folders(std::string_view env_output, const std::string& home) {
    std::vector<std::string> out;
    const auto user = gem_env_value(env_output, "USER INSTALLATION DIRECTORY:");
    if (user) out.push_back(*user);
    const auto installation = gem_env_value(env_output, "INSTALLATION DIRECTORY:");
    if (!installation || !path_within(*installation, home)) return out;
    // Those gems belong to a Ruby that a version manager lists.
    for (std::string_view managed : {".rbenv", ".rvm", ".rubies", ".asdf", ".local/share/mise"})
        if (path_within(*installation, join_path(home, managed))) return out;
    if (user && same_path(*installation, *user)) return out;
    out.push_back(*installation);
    return out;
}

// Each toolchain's path is its name under the toolchains folder, and the same path is its only
// size path. A toolchain in use is marked active, made not removable and given the
// default-toolchain note.
Result<std::vector<PackageEntry>> list_rustup(const ManagerEntry& manager,
                                              const ScanContext& context) {
    if (!manager.executable) return std::unexpected(not_installed(ManagerId::Rustup));
    const std::string output = TRY(process::run_tool_checked(
        *manager.executable, {"toolchain", "list"}, kListTimeoutSeconds, context.cancel));
    const std::string folder = rustup_toolchains_folder(context.home);
    std::vector<PackageEntry> out;
    for (auto& [name, in_use] : parse_rustup_toolchains(output)) {
        const std::string path = join_path(folder, name);
        PackageEntry entry = new_package_entry(name, name);
        // Copied because path is used again for size_paths below.
        entry.path = std::string(path);
        entry.kind = ItemKind::Toolchain;
        entry.active = in_use;
        entry.removable = !in_use;
        if (in_use) entry.note = std::string(kDefaultToolchainNote);
        entry.size_paths = {path};
        out.push_back(std::move(entry));
    }
    return out;
}

// Each command is joined to Cargo's bin folder to give a size path. The first command's path
// becomes the entry's path, and the description names all the commands; a crate with no commands
// gets neither a path nor a description.
Result<std::vector<PackageEntry>> list_cargo(const ManagerEntry& manager,
                                             const ScanContext& context) {
    if (!manager.executable) return std::unexpected(not_installed(ManagerId::Cargo));
    const std::string output = TRY(process::run_tool_checked(
        *manager.executable, {"install", "--list"}, kListTimeoutSeconds, context.cancel));
    const std::string bin = cargo_bin_folder(context.home);
    std::vector<PackageEntry> out;
    for (CargoCrate& crate : parse_cargo_install_list(output)) {
        PackageEntry entry = new_package_entry(crate.name, crate.name);
        entry.version = std::move(crate.version);
        for (const std::string& command : crate.commands)
            entry.size_paths.push_back(join_path(bin, command));
        if (!crate.commands.empty()) {
            entry.path = std::string(entry.size_paths.front());
            entry.description = fmt::format("Provides {}", join_names(crate.commands));
        }
        out.push_back(std::move(entry));
    }
    return out;
}

Result<std::vector<PackageEntry>> list_gem(const ManagerEntry& manager,
                                           const ScanContext& context) {
    if (!manager.executable) return std::unexpected(not_installed(ManagerId::Gem));
    // "gem env" output is taken as bytes, and gem_folders chooses which folders gem_dir_entries
    // lists.
    const std::string output =
        TRY(process::run_tool_checked(*manager.executable, {"env"}, kListTimeoutSeconds,
                                      context.cancel, process::OutputForm::Bytes));
    return gem_dir_entries(gem_folders(output, context.home));
}

// A manager without a root gives an empty list, not an error. Only entries whose first size path
// carries Go build information are kept.
Result<std::vector<PackageEntry>> list_go(const ManagerEntry& manager, const ScanContext&) {
    std::vector<PackageEntry> out;
    if (!manager.root) return out;
    // Go's bin folder may be one that other programs share (GOBIN=~/.local/bin): only what
    // Go built there is Go's to offer.
    for (PackageEntry& entry : folder_tool_entries(*manager.root, std::nullopt))
        if (has_go_build_info(entry.size_paths.front())) out.push_back(std::move(entry));
    return out;
}

Result<std::vector<PackageEntry>> list_deno(const ManagerEntry&, const ScanContext& context) {
    // Lists home/.deno/bin whatever the manager entry says; the second argument names the command
    // that is left out.
    return folder_tool_entries(join_path(context.home, ".deno/bin"), "deno");
}

// Name and version both fall back to the bundle's file name without its last extension.
// CFBundleName overrides the name, and JavaVM's JVMVersion is preferred over
// CFBundleShortVersionString for the version. For example, an unreadable plist in "temurin-21.jdk"
// gives "temurin-21" for both.
Result<std::vector<PackageEntry>> list_java(const ManagerEntry&, const ScanContext& context) {
    std::optional<std::string> default_vm;
    auto printed =
        process::run_tool_checked(platform::system_tool_path(platform::SystemTool::JavaHome), {},
                                  kProbeTimeoutSeconds, context.cancel, process::OutputForm::Bytes);
    // A failed java_home run is not an error; no virtual machine is then marked in use.
    if (printed) {
        const std::string folder(trim_unicode(*printed));
        // Links are resolved so the comparison below uses resolved paths on both sides.
        if (!folder.empty()) default_vm = platform::resolve_links(folder);
    }
    std::vector<PackageEntry> out;
    for (const std::string& bundle : find_java_vms(context.home)) {
        const std::string_view file = last_name(bundle);
        // rfind gives npos when there is no dot, and then the whole file name is kept.
        const std::string fallback = lossy_utf8(file.substr(0, file.rfind('.')));
        std::string name = fallback;
        std::string version = fallback;
        auto plist = fsutil::read_plist_file(join_path(bundle, "Contents/Info.plist"));
        if (plist && plist->as_dict() != nullptr) {
            if (const std::string* bundle_name = plist->string_at("CFBundleName"))
                name = *bundle_name;
            const fsutil::PlistValue* java_vm = plist->find("JavaVM");
            const std::string* jvm_version =
                java_vm != nullptr ? java_vm->string_at("JVMVersion") : nullptr;
            if (jvm_version != nullptr)
                version = *jvm_version;
            else if (const std::string* short_version =
                         plist->string_at("CFBundleShortVersionString"))
                version = *short_version;
        }
        // Containment is tested rather than equality, so a default folder printed inside the
        // bundle still marks that bundle in use.
        const bool is_default = default_vm && path_within(*default_vm, canonical_or_same(bundle));
        out.push_back(
            toolchain_entry(context, bundle, std::move(name), std::move(version), is_default));
    }
    return out;
}

}  // namespace vantorel::packages
