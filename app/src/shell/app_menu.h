#pragma once

#include <expected>
#include <string>

namespace vantorel::app::shell {

class ShellApp;

/// The setup step: installs the application menu.
[[nodiscard]] std::expected<void, std::string> setup_app(ShellApp& app);

/// Builds the menu bar from the platform's menu model, installs it as the application's menu
/// and then connects the menu-event handler. On the first failure (a shortcut that does not
/// parse) nothing is installed.
[[nodiscard]] std::expected<void, std::string> install_app_menu(ShellApp& app);

/// The action that every own item activates, with the item's id as its string target.
inline constexpr const char* kMenuItemAction = "menu-item";

}  // namespace vantorel::app::shell
