/*
 * Detects each package manager on the machine and fills its ManagerEntry. A probe per manager
 * looks for the manager's tool on the tool path or for marker folders under the home folder.
 * `detect_unbound` picks the probe by id, and `detect_pending` then hands the scan's cancel flag
 * to any version run the probe left. `PendingDetection::finished` runs that version command last,
 * so a caller can run it beside other work. Version text is read by `version_from_output`, and Go
 * programs are recognised by scanning their bytes for the build-information marker.
 */
#include "packages/probes.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/folders.h"
#include "json/read.h"
#include "packages/json_records.h"
#include "packages/list_toolchains.h"
#include "packages/listing.h"
#include "platform/env.h"
#include "platform/regular_file.h"
#include "platform/resolve.h"
#include "process/runner.h"
#include "shell_env/tool_path.h"

namespace vantorel::packages {

namespace {

// Returns the first line with non-blank content, already trimmed; text that is empty or only white
// space gives an empty view, which `version_from_output` treats as "no version".
std::string_view first_nonblank_line(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!trim_unicode(line).empty()) return trim_unicode(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return {};
}

// The marker the Go linker puts in front of a program's build information.
constexpr std::string_view kGoBuildInfoMagic = "\xff Go buildinf:";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A folder of the home folder whose `inside` is a folder.
std::optional<std::string> home_folder_with(const ScanContext& context,
                                            std::initializer_list<std::string_view> candidates,
                                            std::string_view inside) {
    // Candidates are tried in the given order and the first whose `inside` subfolder exists wins,
    // so a later candidate is never checked once an earlier one matches.
    for (std::string_view relative : candidates) {
        std::string folder = join_path(context.home, relative);
        if (is_dir(join_path(folder, inside))) return folder;
    }
    return std::nullopt;
}

// `pending` with its version run, if any, under the scan's cancel flag.
PendingDetection with_cancel(PendingDetection pending, const CancelFlag& cancel) {
    // Pendings without a version run pass through unchanged; the flag is set here rather than in
    // each probe so that `detect_unbound` stays free of it.
    if (pending.version_run) pending.version_run->cancel = cancel;
    return pending;
}

// The tool found on the tool path as the detected manager; its "--version" is left to ask.
PendingDetection by_new_detected(ManagerId id, std::string_view name, std::string_view tool) {
    auto path = shell_env::find_tool(tool);
    // An empty PendingDetection has no manager, which `finished` turns into "not detected".
    if (!path) return {};
    PendingDetection found;
    found.manager = new_detected_manager(id, name, *path);
    found.version_run = VersionRun{*path, {"--version"}, {}};
    return found;
}

// A manager found by its folder; the tool's "--version", when the tool is found, left to ask.
PendingDetection home_folder_pending(ManagerId id, std::string_view name, const std::string& folder,
                                     std::string_view tool) {
    PendingDetection found;
    ManagerEntry entry;
    entry.id = id;
    entry.name = std::string(name);
    entry.detected = true;
    entry.root = std::string(folder);
    // The root alone makes the manager detected; a missing tool only leaves the executable and
    // version empty.
    if (auto path = shell_env::find_tool(tool)) {
        entry.executable = std::string(*path);
        found.version_run = VersionRun{*path, {"--version"}, {}};
    }
    found.manager = std::move(entry);
    return found;
}

PendingDetection by_home_folder(ManagerId id, const ScanContext& context,
                                std::initializer_list<std::string_view> candidates,
                                std::string_view inside, std::string_view tool) {
    auto folder = home_folder_with(context, candidates, inside);
    if (!folder) return {};
    // Uses the table's display name, so folder-found managers show the names from `kManagerNames`.
    return home_folder_pending(id, display_name(id), *folder, tool);
}

PendingDetection detect_pnpm(const ScanContext& context) {
    PendingDetection found = by_new_detected(ManagerId::Pnpm, "pnpm", "pnpm");
    // Without the tool on the path, pnpm still counts as detected when a global package folder
    // exists; that entry has no executable and no version run.
    if (!found.manager) {
        if (pnpm_global_dir(context.home).empty()) return {};
        found.manager = ManagerEntry{};
        found.manager->id = ManagerId::Pnpm;
        found.manager->name = "pnpm";
        found.manager->detected = true;
    }
    // The note is attached in both cases, tool found or only folders.
    found.manager->note = std::string(kPnpmNote);
    return found;
}

DetectedManager detect_yarn(const ScanContext& context) {
    // The version decides whether Yarn is detected at all, so it is asked here.
    DetectedManager entry = probe_by_version(ManagerId::Yarn, "Yarn", "yarn", context.cancel);
    // Only the classic line is handled; a later Yarn keeps its packages elsewhere.
    if (entry && entry->version &&
        (entry->version->size() < 2 || !entry->version->starts_with("1.")))
        return std::nullopt;
    return entry;
}

DetectedManager detect_nvm(const ScanContext& context) {
    // The first candidate that holds "versions/node" becomes the root; nvm gets no executable and
    // no version run, its version comes only from package.json.
    auto root = home_folder_with(context, {".nvm", ".config/nvm"}, "versions/node");
    if (!root) return std::nullopt;
    ManagerEntry entry;
    entry.id = ManagerId::Nvm;
    entry.name = "nvm";
    entry.detected = true;
    entry.root = std::string(*root);
    if (auto text = read_file_text(join_path(*root, "package.json"))) {
        if (auto value = json::parse(*text); value && value->kind == json::Value::Kind::Object) {
            // Only the first "version" member is looked at; a non-string value leaves the version
            // empty instead of searching further.
            for (const auto& [key, member] : value->members) {
                if (key != "version") continue;
                if (member.kind == json::Value::Kind::String) entry.version = member.text;
                break;
            }
        }
    }
    return entry;
}

PendingDetection detect_n() {
    const std::string root = platform::system_location("/usr/local/n");
    if (!is_dir(join_path(root, "versions/node"))) return {};
    // Goes through `home_folder_pending`, so the root is set even when no `n` tool is on the path.
    return home_folder_pending(ManagerId::N, "n", root, "n");
}

DetectedManager detect_pip(const ScanContext& context) {
    auto python = shell_env::find_tool("python3");
    if (!python) return std::nullopt;
    // pip is asked through `python3 -m pip`, so its version comes from output such as "pip 24.0
    // from …", read as "24.0".
    auto version = probe_version(*python, {"-m", "pip", "--version"}, context.cancel);
    // A Python without pip has nothing for pip to list.
    if (!version) return std::nullopt;
    ManagerEntry entry = new_detected_manager(ManagerId::Pip, "pip", *python);
    entry.version = std::move(version);
    // A failed Python probe leaves root and note empty but keeps pip detected.
    if (auto probe = probe_python(*python, context.cancel)) {
        entry.root = std::string(probe->user_site);
        if (probe->externally_managed) entry.note = std::string(kExternallyManagedNote);
    }
    return entry;
}

PendingDetection detect_go(const ScanContext& context) {
    auto go = shell_env::find_tool("go");
    std::string bin = join_path(context.home, "go/bin");
    // GOBIN wins when it is an absolute folder; an unset GOBIN prints an empty line, which
    // `probe_go_env` rejects, so GOPATH is tried next.
    if (go) {
        if (auto gobin = probe_go_env(*go, "GOBIN", context.cancel)) {
            bin = *gobin;
        } else if (auto gopath = probe_go_env(*go, "GOPATH", context.cancel)) {
            // Only the first GOPATH entry counts: "/a:/b" gives "/a/bin"; a single entry has no
            // ':' and `find` returns npos, so the whole value is kept.
            bin = join_path(gopath->substr(0, gopath->find(':')), "bin");
        }
    }
    // The folder may be shared with other programs; only what Go built there counts.
    if (go_built_tools(bin).empty()) return {};
    PendingDetection found;
    ManagerEntry entry;
    entry.id = ManagerId::Go;
    entry.name = "Go";
    entry.detected = true;
    entry.root = std::string(bin);
    if (go) {
        entry.executable = std::string(*go);
        // Go takes "version" rather than "--version"; its output "go version go1.22.1 …" is read
        // as "1.22.1" because `version_from_output` drops leading "go" prefixes.
        found.version_run = VersionRun{*go, {"version"}, {}};
    }
    found.manager = std::move(entry);
    return found;
}

PendingDetection detect_deno(const ScanContext& context) {
    const std::string bin = join_path(context.home, ".deno/bin");
    // An empty listing means Deno is not detected, even when the `deno` tool is on the path.
    if (list_folder_tools(bin, "deno").empty()) return {};
    PendingDetection found;
    ManagerEntry entry;
    entry.id = ManagerId::Deno;
    entry.name = "Deno";
    entry.detected = true;
    entry.root = std::string(bin);
    if (auto deno = shell_env::find_tool("deno")) {
        entry.executable = std::string(*deno);
        found.version_run = VersionRun{*deno, {"--version"}, {}};
    }
    found.manager = std::move(entry);
    return found;
}

DetectedManager detect_java(const ScanContext& context) {
    auto vms = find_java_vms(context.home);
    if (vms.empty()) return std::nullopt;
    ManagerEntry entry;
    entry.id = ManagerId::Java;
    entry.name = "Java";
    entry.detected = true;
    // The root is the parent of the first bundle found; Java gets no executable and no version.
    entry.root = std::string(parent_of(vms.front()));
    return entry;
}

DetectedManager detect_simulators(const ScanContext& context) {
    auto output = process::run_tool_checked(
        platform::system_tool_path(platform::SystemTool::XcodeSelect), {"-p"}, kProbeTimeoutSeconds,
        context.cancel, process::OutputForm::Bytes);
    if (!output) return std::nullopt;
    // The output is the developer folder, taken as reported; it counts only when simctl exists
    // below it.
    const std::string developer(trim_unicode(*output));
    if (developer.empty() || !platform::path_exists(join_path(developer, "usr/bin/simctl")))
        return std::nullopt;
    ManagerEntry entry =
        new_detected_manager(ManagerId::Simulators, "Xcode Simulators",
                             platform::system_tool_path(platform::SystemTool::Xcrun));
    entry.root = std::string(developer);
    return entry;
}

// The probe of `id`, its version run (where one is left) not yet given the scan's flag.
PendingDetection detect_unbound(ManagerId id, const ScanContext& context) {
    using enum ManagerId;
    // Managers after Simulators in `ManagerId` fall to `default` and are never detected; probes
    // that already asked the version return an empty version run.
    switch (id) {
        case Homebrew:
            return by_new_detected(Homebrew, "Homebrew", "brew");
        case Npm:
            return by_new_detected(Npm, "npm", "npm");
        case Pnpm:
            return detect_pnpm(context);
        case Yarn:
            return {detect_yarn(context), std::nullopt};
        case Bun:
            return by_new_detected(Bun, "Bun", "bun");
        case Nvm:
            return {detect_nvm(context), std::nullopt};
        case Fnm:
            // The macOS folder first, then the Linux one, then the legacy one.
            return by_home_folder(Fnm, context,
                                  {"Library/Application Support/fnm", ".local/share/fnm", ".fnm"},
                                  "node-versions", "fnm");
        case Volta:
            return by_home_folder(Volta, context, {".volta"}, "tools/image/node", "volta");
        case N:
            return detect_n();
        case Pipx:
            return by_new_detected(Pipx, "pipx", "pipx");
        case Uv:
            return by_new_detected(Uv, "uv", "uv");
        case Pip:
            return {detect_pip(context), std::nullopt};
        case Pyenv:
            return by_home_folder(Pyenv, context, {".pyenv"}, "versions", "pyenv");
        case Rustup:
            return by_new_detected(Rustup, "rustup", "rustup");
        case Cargo:
            return by_new_detected(Cargo, "Cargo", "cargo");
        case Gem:
            return by_new_detected(Gem, "RubyGems", "gem");
        case Rbenv:
            return by_home_folder(Rbenv, context, {".rbenv"}, "versions", "rbenv");
        case Asdf:
            return by_home_folder(Asdf, context, {".asdf"}, "installs", "asdf");
        case Mise:
            return by_home_folder(Mise, context, {".local/share/mise"}, "installs", "mise");
        case Go:
            return detect_go(context);
        case Deno:
            return detect_deno(context);
        case Java:
            return {detect_java(context), std::nullopt};
        case Simulators:
            return {detect_simulators(context), std::nullopt};
        default:
            return {};
    }
}

}  // namespace

ManagerEntry new_detected_manager(ManagerId id, std::string_view name,
                                  std::string_view executable) {
    ManagerEntry entry;
    entry.id = id;
    entry.name = std::string(name);
    entry.detected = true;
    entry.executable = std::string(executable);
    return entry;
}

std::optional<std::string> version_from_output(std::string_view stdout_text,
                                               std::string_view stderr_text) {
    // Standard error is read only when standard output is blank, since some tools print their
    // version there.
    const std::string_view text = trim_unicode(stdout_text).empty() ? stderr_text : stdout_text;
    std::string_view line = first_nonblank_line(text);
    while (!line.empty()) {
        const std::size_t end = line.find_first_of(" \t");
        std::string_view word = line.substr(0, end);
        line = end == std::string_view::npos ? std::string_view{} : line.substr(end + 1);
        while (word.starts_with("go")) word.remove_prefix(2);
        while (word.starts_with('v')) word.remove_prefix(1);
        // Words that do not start with a digit after stripping are skipped: in "go version
        // go1.22.1", "go" strips to empty, "version" fails and "go1.22.1" becomes "1.22.1".
        if (word.empty() || !is_digit(word.front())) continue;
        // Drops closing punctuation, so a word like "3.12)" gives "3.12".
        while (!word.empty() && (word.back() == ')' || word.back() == ',' || word.back() == ';'))
            word.remove_suffix(1);
        return std::string(word);
    }
    return std::nullopt;
}

std::optional<std::string> probe_version(std::string_view program,
                                         const std::vector<std::string>& args,
                                         const CancelFlag& cancel) {
    auto run = process::run_named_tool(program, args, kProbeTimeoutSeconds, cancel);
    // A run that fails to start, times out or exits nonzero gives no version at all, even when it
    // printed one.
    if (!run || !run->success()) return std::nullopt;
    return version_from_output(run->stdout_text, run->stderr_text);
}

DetectedManager PendingDetection::finished() && {
    // The version is asked only when a manager was detected and a run is left; the `&&` qualifier
    // means a pending is finished only once.
    if (manager && version_run)
        manager->version =
            probe_version(version_run->program, version_run->args, version_run->cancel);
    return std::move(manager);
}

DetectedManager probe_by_version(ManagerId id, std::string_view name, std::string_view tool,
                                 const CancelFlag& cancel) {
    return with_cancel(by_new_detected(id, name, tool), cancel).finished();
}

ManagerEntry probe_home_folder(ManagerId id, std::string_view name, const std::string& folder,
                               std::string_view tool, const CancelFlag& cancel) {
    // The dereference holds because `home_folder_pending` always sets the manager.
    return *with_cancel(home_folder_pending(id, name, folder, tool), cancel).finished();
}

std::optional<std::string> probe_go_env(std::string_view go, std::string_view variable,
                                        const CancelFlag& cancel) {
    auto output =
        process::run_tool_checked(go, {"env", std::string(variable)}, kProbeTimeoutSeconds, cancel,
                                  process::OutputForm::Bytes);
    if (!output) return std::nullopt;
    const std::string_view value = trim_unicode(*output);
    // Only an absolute value counts; empty output or a relative path gives nothing, letting
    // `detect_go` fall back.
    if (value.empty() || !value.starts_with('/')) return std::nullopt;
    return std::string(value);
}

Result<PythonProbe> probe_python(std::string_view interpreter, const CancelFlag& cancel) {
    // The user site folder, and whether the interpreter's standard library carries the
    // marker file that makes pip refuse to change it.
    static constexpr std::string_view kScript =
        "import json, os, site, sysconfig; print(json.dumps({'userSite': "
        "site.getusersitepackages(), 'externallyManaged': "
        "os.path.exists(os.path.join(sysconfig.get_path('stdlib'), 'EXTERNALLY-MANAGED'))}))";
    // `TRY` returns the runner's error as it is; only parse and read failures are wrapped below.
    auto output = TRY(process::run_tool_checked(interpreter, {"-c", std::string(kScript)},
                                                kProbeTimeoutSeconds, cancel));
    PythonProbe probe;
    const std::array fields{
        json::Field{"userSite", json::Field::Presence::Required,
                    [&](const json::Value& v) -> json::Read<void> {
                        auto text = json::read_string(v);
                        if (!text) return std::unexpected(std::move(text).error());
                        probe.user_site = std::move(*text);
                        return {};
                    }},
        json::Field{"externallyManaged", json::Field::Presence::Required,
                    [&](const json::Value& v) -> json::Read<void> {
                        auto flag = json::read_bool(v);
                        if (!flag) return std::unexpected(std::move(flag).error());
                        probe.externally_managed = *flag;
                        return {};
                    }},
    };
    // The output is trimmed first so the trailing newline of Python's print does not reach the
    // parser.
    auto value = json::parse(trim_unicode(output));
    // A parse error is carried into `read` so both failures take the same error path; both fields
    // are required, so a missing key also fails.
    json::Read<void> read = value ? records::read_record(*value, "PythonProbe", fields)
                                  : json::Read<void>(std::unexpected(value.error()));
    if (!read)
        return std::unexpected(
            CommandError::io("python3's package list could not be read", read.error()));
    return probe;
}

std::vector<std::string> pnpm_global_dir(const std::string& home) {
    std::vector<std::string> roots = {join_path(home, "Library/pnpm/global"),
                                      join_path(home, ".local/share/pnpm/global")};
    // The $PNPM_HOME root is added last, so its folders come after those of the two home
    // locations.
    if (auto pnpm_home = platform::env_folder("PNPM_HOME"))
        roots.push_back(join_path(*pnpm_home, "global"));
    std::vector<std::string> out;
    // What is returned are the subfolders of each existing root, not the roots; no root or no
    // subfolders gives an empty result, which `detect_pnpm` reads as "no pnpm folders".
    for (const std::string& root : roots)
        for (std::string& path : fsutil::list_dir(root))
            if (is_dir(path)) out.push_back(std::move(path));
    return out;
}

std::vector<std::string> find_java_vms(const std::string& home) {
    // The user's folder is passed before the system's.
    return java_vm_folders({join_path(home, "Library/Java/JavaVirtualMachines"),
                            platform::system_location("/Library/Java/JavaVirtualMachines")});
}

bool has_go_build_info(const std::string& path) {
    // Only a regular file: a named pipe in the folder cannot hold the scan.
    auto opened = platform::open_regular_file(path);
    if (!opened) return false;
    const int fd = opened->get();
    constexpr std::size_t kChunk = 1 << 20;
    // Keeping one byte fewer than the marker's length between reads is enough to find a marker
    // split across a chunk boundary without finding the same bytes twice.
    const std::size_t keep = kGoBuildInfoMagic.size() - 1;
    std::string buffer;
    // Memory stays bounded to one chunk plus the kept tail, however large the file.
    buffer.reserve(kChunk + keep);
    std::vector<char> chunk(kChunk);
    const std::boyer_moore_horspool_searcher searcher(kGoBuildInfoMagic.begin(),
                                                      kGoBuildInfoMagic.end());
    bool found = false;
    while (!found) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        // An interrupted read is retried; any other error, like end of file, ends the scan with
        // what was found so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        buffer.append(chunk.data(), static_cast<std::size_t>(got));
        found = std::search(buffer.begin(), buffer.end(), searcher) != buffer.end();
        // A marker split between two reads is found once the next one is appended.
        if (buffer.size() > keep) buffer.erase(0, buffer.size() - keep);
    }
    return found;
}

std::vector<std::string> go_built_tools(const std::string& folder) {
    std::vector<std::string> out;
    // Every file is read until its marker is found or it ends, so a folder of large non-Go files
    // costs a full read of each.
    for (std::string& path : list_folder_tools(folder, std::nullopt))
        if (has_go_build_info(path)) out.push_back(std::move(path));
    return out;
}

DetectedManager detect(ManagerId id, const ScanContext& context) {
    // Version asked synchronously here, unlike `detect_pending`.
    return detect_pending(id, context).finished();
}

PendingDetection detect_pending(ManagerId id, const ScanContext& context) {
    return with_cancel(detect_unbound(id, context), context.cancel);
}

}  // namespace vantorel::packages
