#pragma once

// The tool path: the ordered folders in which external tools are looked up and which every
// child of the tool runner receives as PATH. It starts with the PATH that the user's login
// shell builds (captured once per launch, in the background, by shell_env/shell_env.h, which
// publishes it here) and goes on with well-known tool folders. VANTOREL_TOOL_PATH (absolute
// folders joined with ":") replaces the whole list, so that tests see only their own stand-in
// tools. Nothing here runs a program, so the tool runner can rely on it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorel::shell_env {

/// A value written at most once and read without locks afterwards. The first `set` wins;
/// later values are discarded. The value lives as long as the cell.
template <class T>
class SetOnceCell {
public:
    SetOnceCell() = default;
    SetOnceCell(const SetOnceCell&) = delete;
    SetOnceCell& operator=(const SetOnceCell&) = delete;
    ~SetOnceCell() { delete value_.load(std::memory_order_acquire); }

    /// Publishes `value` unless the cell already holds one; true when this call set it.
    bool set(T value) {
        auto* fresh = new T(std::move(value));
        const T* expected = nullptr;
        if (value_.compare_exchange_strong(expected, fresh, std::memory_order_release,
                                           std::memory_order_acquire))
            return true;
        delete fresh;
        return false;
    }
    /// The value, or nullptr while the cell is empty.
    [[nodiscard]] const T* get() const { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<const T*> value_{nullptr};
};

/// The absolute folders of a ":"-separated list, in order, each once (by `same_path`). Empty
/// and relative entries ("", ".", "bin") are dropped: they would let a file in the working
/// folder pass for a tool.
[[nodiscard]] std::vector<std::string> split_folders(std::string_view value);

/// Appends `folder` to `list` unless a folder with the same components is already there.
void append_unique(std::vector<std::string>& list, std::string folder);

/// Publishes the captured entries; false (and nothing changes) when they were published before.
bool publish_captured_path(std::vector<std::string> entries);

/// The published entries, or nullptr while the capture has not finished.
[[nodiscard]] const std::vector<std::string>* captured_path();

/// The well-known folders appended after the captured entries, in order, for `home`.
[[nodiscard]] std::vector<std::string> fixed_tool_folders(std::string_view home);

/// `captured`, then every fixed folder not already present. Nothing is looked up on disk.
[[nodiscard]] std::vector<std::string> compose_tool_path(std::span<const std::string> captured,
                                                         std::string_view home);

/// The tool path of this moment: VANTOREL_TOOL_PATH when set, else the captured entries (none
/// before the capture has finished; it is never awaited) followed by the fixed folders.
[[nodiscard]] std::vector<std::string> tool_path();

/// True when `path` names a regular file (links followed) with any execute bit set.
[[nodiscard]] bool is_executable_file(const std::string& path);

/// A tool's executable: `name` itself when it contains "/" (and passes the executable test),
/// else the first folder of the tool path holding an executable `name`, joined as is (links
/// not resolved). Nothing when not found or when `name` is empty.
[[nodiscard]] std::optional<std::string> find_tool(std::string_view name);

/// Tool name -> executable path.
using ToolMap = std::unordered_map<std::string, std::string>;

/// The developer tools found on the tool path, among "xcrun", "pnpm", "brew", "go", "docker".
[[nodiscard]] ToolMap discover_tools();

}  // namespace vantorel::shell_env
