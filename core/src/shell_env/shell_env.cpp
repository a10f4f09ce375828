/*
 * Runs the user's login shell to print its PATH between two markers, parses the text between them
 * into absolute folders in first-seen order, and hands the list to `publish_captured_path`.
 * `capture_login_path` does the two runs and merges their entries through `append_unique`;
 * `capture_shell_path` publishes the result, and the cell keeps only the first list ever
 * published.
 */
#include "shell_env/shell_env.h"

#include <optional>

#include "platform/env.h"
#include "process/runner.h"
#include "shell_env/tool_path.h"

namespace vantorel::shell_env {

std::string capture_command() {
    // The format is single-quoted, so the markers and %s reach printf literally, while the
    // double-quoted "$PATH" is expanded as one argument even when it holds spaces.
    std::string text = "printf '";
    text.append(kPathMarker);
    text.append("%s");
    text.append(kPathMarker);
    text.append("' \"$PATH\"");
    return text;
}

void append_marked_path(std::string_view output, std::vector<std::string>& entries) {
    const std::size_t first = output.find(kPathMarker);
    if (first == std::string_view::npos) return;
    const std::size_t begin = first + kPathMarker.size();
    // The search for the closing marker starts after the opening one; for "motd
    // __VANTOREL_PATH__/a:/b__VANTOREL_PATH__", the text passed on is "/a:/b".
    const std::size_t second = output.find(kPathMarker, begin);
    if (second == std::string_view::npos) return;
    for (auto& folder : split_folders(output.substr(begin, second - begin)))
        append_unique(entries, std::move(folder));
}

std::vector<std::string> capture_login_path(std::string_view shell, std::uint64_t timeout_seconds) {
    const std::string command = capture_command();
    // The interactive run can add folders set only by interactive startup files; folders already
    // found by the first run are skipped.
    const std::vector<std::vector<std::string>> runs{{"-l", "-c", command},
                                                     {"-i", "-l", "-c", command}};
    std::vector<std::string> entries;
    for (const auto& args : runs) {
        // A failed run contributes nothing; its exit status is not examined.
        auto output = process::run_tool(shell, args, timeout_seconds, std::nullopt);
        if (output) append_marked_path(output->stdout_text, entries);
    }
    return entries;
}

void capture_shell_path() {
    publish_captured_path(capture_login_path(platform::login_shell(), kCaptureTimeoutSeconds));
}

}  // namespace vantorel::shell_env
