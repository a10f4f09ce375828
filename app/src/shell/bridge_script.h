#pragma once

#include <string>
#include <string_view>

namespace vantorel::app::shell {

/// The script that the shell injects at document start into the top frame of its own page.
/// It defines `window.__VANTOREL__` ({invoke, listen}) for the page, holds `key` in a closure
/// (never on an object the page or another frame could read), and defines the receiving end
/// `window.__VANTOREL_IPC__` ({settle, emit}) through which the shell delivers replies and
/// events. Drag areas (`data-vantorel-drag-region`) drag the window and zoom on a double click.
[[nodiscard]] std::string bridge_script(std::string_view key);

/// The name of the script message handler that carries commands to the shell.
inline constexpr std::string_view kMessageHandler = "vantorel";

}  // namespace vantorel::app::shell
