#pragma once
// Detection: is a manager on this machine, which executable runs it, which version it reports
// and which folder is its root. Probes never fail: anything missing leaves a field empty or
// the manager undetected.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packages/records.h"

namespace vantorel::packages {

/// Every tool run of a probe ends after this many seconds.
inline constexpr std::uint64_t kProbeTimeoutSeconds = 15;

inline constexpr std::string_view kPnpmNote =
    "Includes dependencies and retained global copies. Shared files may remain after "
    "uninstalling.";
inline constexpr std::string_view kExternallyManagedNote =
    "This Python is externally managed (PEP 668), so pip refuses to remove packages from it.";

/// A detected manager with its executable; root, version and note absent.
[[nodiscard]] ManagerEntry new_detected_manager(ManagerId id, std::string_view name,
                                                std::string_view executable);

/// The version a tool prints when run with `args` (status 0 required): the first word of its
/// first non-blank line (standard output, else standard error) that starts with a digit once
/// leading "go"s and "v"s are dropped, without trailing ")", "," and ";".
[[nodiscard]] std::optional<std::string> probe_version(std::string_view program,
                                                       const std::vector<std::string>& args,
                                                       const CancelFlag& cancel = {});
/// The version-reading part of `probe_version`, on a tool's outputs.
[[nodiscard]] std::optional<std::string> version_from_output(std::string_view stdout_text,
                                                             std::string_view stderr_text);

/// The tool found on the tool path as the detected manager, with its "--version"; nothing
/// when the tool is not found.
[[nodiscard]] DetectedManager probe_by_version(ManagerId id, std::string_view name,
                                               std::string_view tool,
                                               const CancelFlag& cancel = {});
/// A manager found by its folder: root = `folder`; the tool's path and version when found.
[[nodiscard]] ManagerEntry probe_home_folder(ManagerId id, std::string_view name,
                                             const std::string& folder, std::string_view tool,
                                             const CancelFlag& cancel = {});
/// `go env {variable}`, trimmed, when it is an absolute folder.
[[nodiscard]] std::optional<std::string> probe_go_env(std::string_view go,
                                                      std::string_view variable,
                                                      const CancelFlag& cancel = {});

/// What the Python probe reports.
struct PythonProbe {
    std::string user_site;
    bool externally_managed = false;
};
/// Runs the interpreter's one-line probe. Errors: the run fails (the runner's error) or its
/// output does not read -> "python3's package list could not be read: {reader's text}".
[[nodiscard]] Result<PythonProbe> probe_python(std::string_view interpreter,
                                               const CancelFlag& cancel = {});

/// The folders that pnpm's global packages live in: those of (home) "Library/pnpm/global",
/// (home) ".local/share/pnpm/global" and $PNPM_HOME/global that are folders, in that order.
[[nodiscard]] std::vector<std::string> pnpm_global_dir(const std::string& home);

/// The Java bundles of the user's and the system's "Library/Java/JavaVirtualMachines".
[[nodiscard]] std::vector<std::string> find_java_vms(const std::string& home);

/// True when the file at `path` carries Go's build-information marker (what the Go linker
/// writes into every program it builds). Unreadable files and anything but regular files
/// carry none.
[[nodiscard]] bool has_go_build_info(const std::string& path);
/// The files of `folder` that `list_folder_tools` lists and Go built.
[[nodiscard]] std::vector<std::string> go_built_tools(const std::string& folder);

/// A tool run whose output gives a detected manager's version (read as `probe_version` does).
struct VersionRun {
    std::string program;
    std::vector<std::string> args;
    /// The scan's cancel flag (`ScanContext::cancel`).
    CancelFlag cancel;
};

/// A detection whose version may still be to ask: the manager as detected (version empty when
/// `version_run` is set) and the run that gives its version. Where the version decides whether
/// the manager is detected at all, it has already been asked and `version_run` is empty.
struct PendingDetection {
    DetectedManager manager;
    std::optional<VersionRun> version_run;

    /// The manager with its version asked now, as `detect` returns it.
    [[nodiscard]] DetectedManager finished() &&;
};

/// The detection probe of `id`; managers 23 to 30 are never detected.
[[nodiscard]] DetectedManager detect(ManagerId id, const ScanContext& context);
/// `detect` with the version run, where it does not decide detection, left to the caller, so
/// that it can run beside the manager's other tool runs.
[[nodiscard]] PendingDetection detect_pending(ManagerId id, const ScanContext& context);

}  // namespace vantorel::packages
