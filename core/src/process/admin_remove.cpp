#include "process/admin_remove.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "base/paths.h"
#include "base/text.h"
#include "fsutil/delete.h"
#include "platform/env.h"
#include "platform/folders.h"

namespace vantorel::process {
namespace {

constexpr std::string_view kDoneLine = "ok";
constexpr std::string_view kMountedLine = "mounted";
constexpr std::string_view kErrorPrefix = "error ";

/// Exit status for arguments the program does not understand.
constexpr int kUsageStatus = 2;

void append_result(std::string& out, const AdminResult& result) {
    switch (result.status) {
        case AdminResult::Status::Done:
            out += kDoneLine;
            break;
        case AdminResult::Status::MountedInside:
            out += kMountedLine;
            break;
        case AdminResult::Status::Failed:
            out += fmt::format("{}{}", kErrorPrefix, result.error_number);
            break;
    }
    out += '\n';
}

// True when `path` is a folder that is the root of a mounted volume: on another device than
// its parent, or marked by the system as a mount root (which also catches a bind mount of the
// same device).
bool is_mount_root(const std::string& path) {
    struct stat own {};
    struct stat above {};
    if (::lstat(path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) return false;
    if (::stat(parent_of(path).c_str(), &above) == 0 && own.st_dev != above.st_dev) return true;
    return platform::is_mount_root_path(path);
}

AdminResult delete_one(const std::string& path) {
    if (!path.starts_with('/')) return {AdminResult::Status::Failed, EINVAL};
    // Safety: a mounted volume is never entered, whether it is the item itself or lies inside.
    if (is_mount_root(path)) return {AdminResult::Status::MountedInside, 0};
    // The parent is opened without following any link, and the item removed relative to it.
    auto parent = platform::open_folder_without_links(parent_of(path));
    if (!parent) {
        if (parent.error() == ENOENT) return {};  // already gone: nothing more to do
        return {AdminResult::Status::Failed, parent.error()};
    }
    const auto deleted = fsutil::delete_entry(parent->get(), last_name(path));
    // A path that is already gone needs nothing more.
    if (!deleted.failure ||
        (!deleted.failure->mounted_volume && deleted.failure->error_number == ENOENT))
        return {};
    if (deleted.failure->mounted_volume) return {AdminResult::Status::MountedInside, 0};
    return {AdminResult::Status::Failed, deleted.failure->error_number};
}

AdminResult rename_one(const std::string& source, const std::string& destination) {
    if (!source.starts_with('/') || !destination.starts_with('/'))
        return {AdminResult::Status::Failed, EINVAL};
    // One rename: an item never leaves its volume and is never copied.
    if (::rename(source.c_str(), destination.c_str()) != 0)
        return {AdminResult::Status::Failed, errno};
    return {};
}

}  // namespace

int admin_remove_main(std::span<const std::string> args, std::string& out) {
    bool rename = false;
    if (!args.empty() && args.front() == "--rename") {
        rename = true;
        args = args.subspan(1);
    }
    if (args.empty() || args.front() != "--") return kUsageStatus;
    args = args.subspan(1);
    if (rename && args.size() % 2 != 0) return kUsageStatus;

    bool all_done = true;
    const std::size_t step = rename ? 2 : 1;
    for (std::size_t i = 0; i < args.size(); i += step) {
        const AdminResult result = rename ? rename_one(args[i], args[i + 1]) : delete_one(args[i]);
        all_done = all_done && result.status == AdminResult::Status::Done;
        append_result(out, result);
    }
    return all_done ? 0 : 1;
}

std::optional<std::vector<AdminResult>> read_admin_results(std::string_view output,
                                                           std::size_t count) {
    std::vector<AdminResult> results;
    while (!output.empty()) {
        const auto end = output.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // cut short
        const std::string_view line = output.substr(0, end);
        output.remove_prefix(end + 1);
        if (line == kDoneLine) {
            results.push_back({});
        } else if (line == kMountedLine) {
            results.push_back({AdminResult::Status::MountedInside, 0});
        } else if (line.starts_with(kErrorPrefix)) {
            const std::string_view digits = line.substr(kErrorPrefix.size());
            int number = 0;
            const auto [rest, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), number);
            if (ec != std::errc() || rest != digits.data() + digits.size()) return std::nullopt;
            results.push_back({AdminResult::Status::Failed, number});
        } else {
            return std::nullopt;
        }
    }
    if (results.size() != count) return std::nullopt;
    return results;
}

CommandError admin_result_error(const AdminResult& result, std::string_view path) {
    if (result.status == AdminResult::Status::MountedInside)
        return {CommandErrorKind::Io,
                fmt::format("{}: a volume mounted inside it was left untouched", lossy_utf8(path))};
    return CommandError::from_io(path, result.error_number);
}

std::string admin_remove_program() {
    const auto configured = platform::system_tool_path(platform::SystemTool::AdminRemove);
    if (configured != platform::system_tool_row(platform::SystemTool::AdminRemove).path)
        return configured;
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) {
        const std::string self(buffer, static_cast<std::size_t>(n));
        const std::string beside =
            fmt::format("{}/{}", self.substr(0, self.rfind('/')), kAdminRemoveName);
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return configured;
}

}  // namespace vantorel::process
