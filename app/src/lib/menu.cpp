/*
 * Builds the menu bar as plain data and turns the shell's accelerator notation into GTK's.
 * app_menu_model lists every item, and platform_menu_model copies it, dropping the standard items
 * this platform lacks and tidying the separators left over. A menu activation reaches
 * on_menu_event, which passes only "navigate:" ids on to the page as a "navigate" event.
 */
#include "lib/menu.h"

#include <fmt/format.h>

#include "lib/config.h"
#include "lib/json_writer.h"
#include "lib/port.h"

namespace vantorel::app {
namespace {

// A standard item carries no id, title or shortcut; the platform supplies them.
MenuEntry standard(StandardItem item) {
    return MenuEntry{item, {}, {}, {}};
}

// The id is the prefix followed by the view id, e.g. "settings" becomes "navigate:settings", which
// navigate_view_id later splits back apart.
MenuEntry own(std::string_view view_id, std::string_view title, std::string_view shortcut) {
    return MenuEntry{std::nullopt, fmt::format("{}{}", kNavigatePrefix, view_id),
                     std::string(title), std::string(shortcut)};
}

// `written` is the key as the shell's notation spells it; `gtk` is the GTK key name used in its
// place.
struct KeyName {
    std::string_view written;
    std::string_view gtk;
};

// Keys written in the shell's notation whose GTK name differs from the character itself.
constexpr std::array<KeyName, 16> kKeyNames{{
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"-", "minus"},
    {"=", "equal"},
    {"`", "grave"},
    {"\\", "backslash"},
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Backspace", "BackSpace"},
}};

}  // namespace

std::vector<Submenu> app_menu_model() {
    using S = StandardItem;
    std::vector<Submenu> bar;
    bar.push_back(
        {std::string(kProductName),
         {standard(S::About), standard(S::Separator), own("settings", "Settings…", "CmdOrCtrl+,"),
          standard(S::Separator), standard(S::Services), standard(S::Separator), standard(S::Hide),
          standard(S::HideOthers), standard(S::ShowAll), standard(S::Separator),
          standard(S::Quit)}});
    bar.push_back({"Edit",
                   {standard(S::Undo), standard(S::Redo), standard(S::Separator), standard(S::Cut),
                    standard(S::Copy), standard(S::Paste), standard(S::SelectAll)}});
    Submenu go{"Go", {}};
    // The Go submenu is filled from GO_MENU_ITEMS in table order, each entry a navigate item with
    // its shortcut.
    for (const auto& row : GO_MENU_ITEMS)
        go.entries.push_back(own(row.view_id, row.title, row.shortcut));
    bar.push_back(std::move(go));
    bar.push_back({"Window",
                   {standard(S::Minimize), standard(S::Zoom), standard(S::Separator),
                    standard(S::CloseWindow)}});
    return bar;
}

// Separators and every item not listed here count as present.
bool platform_has_item(StandardItem item) {
    switch (item) {
        case StandardItem::Services:
        case StandardItem::Hide:
        case StandardItem::HideOthers:
        case StandardItem::ShowAll:
            return false;
        default:
            return true;
    }
}

// Traced on the application submenu: Services is dropped, so the separator after it follows
// another and is dropped too. Hide, Hide Others and Show All go, along with the separator after
// them. What is left is About, separator, Settings, separator, Quit.
std::vector<Submenu> platform_menu_model() {
    auto bar = app_menu_model();
    for (auto& submenu : bar) {
        std::vector<MenuEntry> kept;
        for (auto& entry : submenu.entries) {
            const bool separator = entry.standard == StandardItem::Separator;
            if (entry.standard && !separator && !platform_has_item(*entry.standard)) continue;
            // A separator is kept only after a kept non-separator, so none leads and none repeats.
            if (separator && (kept.empty() || kept.back().standard == StandardItem::Separator))
                continue;
            kept.push_back(std::move(entry));
        }
        while (!kept.empty() && kept.back().standard == StandardItem::Separator) kept.pop_back();
        submenu.entries = std::move(kept);
    }
    return bar;
}

std::expected<std::string, std::string> gtk_accelerator(std::string_view shortcut) {
    const auto fail = [&] {
        return std::unexpected(fmt::format("invalid accelerator {}", shortcut));
    };
    std::string modifiers;
    std::string_view rest = shortcut;
    // Split on "+", the last part being the key; a key may itself be "+" only as "Plus".
    while (true) {
        const auto plus = rest.find('+');
        if (plus == std::string_view::npos) break;
        const auto part = rest.substr(0, plus);
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" ||
            part == "Control")
            modifiers += "<Primary>";
        else if (part == "Shift")
            modifiers += "<Shift>";
        else if (part == "Alt" || part == "Option")
            modifiers += "<Alt>";
        else
            return fail();
        rest = rest.substr(plus + 1);
    }
    // A shortcut ending in "+" (e.g. "Ctrl+") leaves no key.
    if (rest.empty()) return fail();
    // Named keys are checked first, so "CmdOrCtrl+," becomes "<Primary>comma".
    for (const auto& key : kKeyNames)
        if (key.written == rest) return modifiers + std::string(key.gtk);
    if (rest.size() == 1) {
        const char c = rest[0];
        if (c >= '0' && c <= '9') return modifiers + std::string(1, c);
        if (c >= 'a' && c <= 'z') return modifiers + std::string(1, c);
        // Capital letters are written in lower case, so "Z" gives "z".
        if (c >= 'A' && c <= 'Z')
            return modifiers + std::string(1, static_cast<char>(c - 'A' + 'a'));
    }
    // Function keys F1 to F24 keep their written form; "F0", "F25" and "F1x" fail. A lone "F" was
    // already taken as a letter.
    if (rest.size() >= 2 && rest.size() <= 3 && rest[0] == 'F') {
        int n = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return fail();
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return modifiers + std::string(rest);
    }
    return fail();
}

std::optional<std::string> navigate_view_id(std::string_view item_id) {
    if (!item_id.starts_with(kNavigatePrefix)) return std::nullopt;
    // "navigate:apps" gives "apps"; "navigate:" alone gives an empty id.
    return std::string(item_id.substr(kNavigatePrefix.size()));
}

void on_menu_event(Port& port, std::string_view item_id) {
    auto view_id = navigate_view_id(item_id);
    if (!view_id) return;
    // The payload is the view id as a JSON string, e.g. "\"apps\"".
    port.emit("navigate", json_string(*view_id));
}

}  // namespace vantorel::app
