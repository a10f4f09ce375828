#pragma once

// The application menu as data: the four submenus with their standard and own items, the Go
// table, the accelerator notation, and what an activated item sends to the page. The GTK shell
// turns this model into its menu bar; nothing here needs GTK.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::app {

class Port;

/// Items whose title and action come from the platform's own menu support.
enum class StandardItem : std::uint8_t {
    Separator,
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Zoom,
    CloseWindow,
};

/// One row of the Go menu.
struct GoMenuItem {
    std::string_view view_id;
    std::string_view title;
    std::string_view shortcut;
};

inline constexpr std::array<GoMenuItem, 4> GO_MENU_ITEMS{{
    {"overview", "Overview", "CmdOrCtrl+1"},
    {"space", "Space Map", "CmdOrCtrl+2"},
    {"apps", "Applications", "CmdOrCtrl+3"},
    {"downloads", "Downloads", "CmdOrCtrl+4"},
}};

/// Ids of the program's own items begin with this.
inline constexpr std::string_view kNavigatePrefix = "navigate:";

/// One entry of a submenu: a standard item, or an own item (id, title, shortcut; always
/// enabled).
struct MenuEntry {
    std::optional<StandardItem> standard;
    std::string id;
    std::string title;
    std::string shortcut;  // accelerator notation, empty for none
};

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

/// The menu bar in order: the application submenu ("Vantorel"), "Edit", "Go", "Window".
/// Holds every item, also those the platform has no equivalent for.
[[nodiscard]] std::vector<Submenu> app_menu_model();

/// False for standard items that this platform has no equivalent for (Services, Hide, Hide
/// Others, Show All); the shell leaves them out.
[[nodiscard]] bool platform_has_item(StandardItem item);

/// The submenus without the items the platform lacks, and without separators that would then
/// lead, trail or follow another separator.
[[nodiscard]] std::vector<Submenu> platform_menu_model();

/// An accelerator in the shell's notation ("CmdOrCtrl+," , "Shift+CmdOrCtrl+Z") as GTK's
/// ("<Primary>comma"). "CmdOrCtrl" is the Control key here. Unknown modifiers or keys fail
/// with a message naming the accelerator.
[[nodiscard]] std::expected<std::string, std::string> gtk_accelerator(std::string_view shortcut);

/// The view id of an activated item: the rest of the id when it begins with "navigate:"
/// (possibly empty), nothing for every other id.
[[nodiscard]] std::optional<std::string> navigate_view_id(std::string_view item_id);

/// Handles an activated menu item: a navigate item sends "navigate" with its view id as a JSON
/// text to the page; every other id is ignored.
void on_menu_event(Port& port, std::string_view item_id);

}  // namespace vantorel::app
