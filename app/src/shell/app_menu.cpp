/*
 * Builds the application's GTK menu bar from the platform's menu model and registers the
 * application actions that its items activate. Standard items (About, Quit, editing, window items)
 * are looked up in a fixed table that gives each one a title, an action name and an optional
 * accelerator; the page's own items all share the one string-targeted action `kMenuItemAction`,
 * with the item's id as the target. install_app_menu first builds the whole bar and collects the
 * accelerators, returning early on a shortcut that does not parse, and only then registers the
 * actions, binds the accelerators, installs the bar and connects the handler that passes each item
 * id to on_menu_event.
 */
#include "shell/app_menu.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/config.h"
#include "lib/menu.h"
#include "platform/words.h"
#include "shell/shell.h"

namespace vantorel::app::shell {
namespace {

/// How one standard item is made here: its title, the application action it activates and the
/// accelerator of that action (none where the page's web view must keep the key).
struct StandardRow {
    StandardItem item;
    const char* title;  // "{}" is the product name; none: the system's own word below
    // The action's bare name: install_app_menu prefixes it with "app." for the menu item, and
    // add_standard_actions registers a handler under the same bare name.
    const char* action;
    // In GTK's accelerator syntax ("<Primary>q"); nullptr binds no key to the action.
    const char* accelerator;
};

// The editing items carry no accelerator: the web view handles Ctrl+Z, Ctrl+X, Ctrl+C, Ctrl+V
// and Ctrl+A itself in the page's text fields, and an accelerator would take the key first.
constexpr std::array<StandardRow, 11> kStandardRows{{
    {StandardItem::About, "About {}", "about", nullptr},
    {StandardItem::Quit, "Quit {}", "quit", "<Primary>q"},
    {StandardItem::Undo, "Undo", "edit-undo", nullptr},
    {StandardItem::Redo, "Redo", "edit-redo", nullptr},
    {StandardItem::Cut, "Cut", "edit-cut", nullptr},
    {StandardItem::Copy, "Copy", "edit-copy", nullptr},
    {StandardItem::Paste, "Paste", "edit-paste", nullptr},
    {StandardItem::SelectAll, "Select All", "edit-select-all", nullptr},
    {StandardItem::Minimize, "Minimize", "minimize", nullptr},
    {StandardItem::Zoom, nullptr, "zoom", nullptr},
    {StandardItem::CloseWindow, "Close Window", "close-window", "<Primary>w"},
}};

// A linear search of the table; nullptr for an item without a row, which install_app_menu then
// leaves out of the menu.
const StandardRow* standard_row(StandardItem item) {
    for (const auto& row : kStandardRows)
        if (row.item == item) return &row;
    return nullptr;
}

// Does nothing while there is no web view; the command acts on whatever has the focus in the page.
void edit(ShellApp& app, const char* command) {
    if (auto* view = app.web_view()) webkit_web_view_execute_editing_command(view, command);
}

void add_standard_actions(ShellApp& app) {
    struct Handler {
        const char* name;
        void (*run)(ShellApp&);
    };
    // Static, so the captureless activate callback below can find the table without capturing
    // anything; each entry's name must match a `action` in kStandardRows, or that menu item stays
    // inactive.
    static constexpr Handler kHandlers[] = {
        {"about",
         [](ShellApp& a) {
             const auto version = fmt::format("{}.{}.{}", a.context().version.major,
                                              a.context().version.minor, a.context().version.patch);
             // The application's own icon: without one the dialog shows the toolkit's
             // missing-image picture.
             const auto* pixels = a.context().logo;
             GdkPixbuf* logo =
                 pixels ? gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, kLogoSide,
                                                   kLogoSide, kLogoSide * 4, nullptr, nullptr)
                        : nullptr;
             gtk_show_about_dialog(a.window(), "program-name",
                                   std::string(a.context().product_name).c_str(), "version",
                                   version.c_str(), "logo", logo, nullptr);
             if (logo) g_object_unref(logo);
         }},
        {"quit", [](ShellApp& a) { g_application_quit(G_APPLICATION(a.gtk_app())); }},
        {"edit-undo", [](ShellApp& a) { edit(a, WEBKIT_EDITING_COMMAND_UNDO); }},
        {"edit-redo", [](ShellApp& a) { edit(a, WEBKIT_EDITING_COMMAND_REDO); }},
        {"edit-cut", [](ShellApp& a) { edit(a, WEBKIT_EDITING_COMMAND_CUT); }},
        {"edit-copy", [](ShellApp& a) { edit(a, WEBKIT_EDITING_COMMAND_COPY); }},
        {"edit-paste", [](ShellApp& a) { edit(a, WEBKIT_EDITING_COMMAND_PASTE); }},
        {"edit-select-all", [](ShellApp& a) { edit(a, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
        {"minimize", [](ShellApp& a) { gtk_window_iconify(a.window()); }},
        {"zoom",
         [](ShellApp& a) {
             if (gtk_window_is_maximized(a.window()))
                 gtk_window_unmaximize(a.window());
             else
                 gtk_window_maximize(a.window());
         }},
        {"close-window", [](ShellApp& a) { gtk_window_close(a.window()); }},
    };
    for (const auto& handler : kHandlers) {
        GSimpleAction* action = g_simple_action_new(handler.name, nullptr);
        // The unary plus turns the captureless lambda into a plain function pointer for
        // G_CALLBACK; the callback finds its handler by the activated action's name, and `app`
        // travels as user data, so it must outlive the actions.
        g_signal_connect(action, "activate",
                         G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                             for (const auto& h : kHandlers)
                                 if (std::string_view(h.name) == g_action_get_name(G_ACTION(self)))
                                     h.run(*static_cast<ShellApp*>(data));
                         }),
                         &app);
        g_action_map_add_action(G_ACTION_MAP(app.gtk_app()), G_ACTION(action));
        // The action map keeps its own reference, so the local one can go.
        g_object_unref(action);
    }
}

}  // namespace

std::expected<void, std::string> install_app_menu(ShellApp& app) {
    GtkApplication* gtk_app = app.gtk_app();
    GMenu* bar = g_menu_new();
    struct Accel {
        std::string detailed_action;
        std::string accelerator;
    };
    std::vector<Accel> accels;
    for (const auto& submenu : platform_menu_model()) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
        for (const auto& entry : submenu.entries) {
            // A separator closes the section built so far and starts a new one, so the menu shows
            // a divider between them; an empty final section is still appended after the loop.
            if (entry.standard == StandardItem::Separator) {
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
                g_object_unref(section);
                section = g_menu_new();
                continue;
            }
            if (entry.standard) {
                const auto* row = standard_row(*entry.standard);
                if (!row) continue;
                // The window's zoom item is named as the system names it ("Zoom", "Maximize").
                const auto title = row->title ? fmt::format(fmt::runtime(row->title), kProductName)
                                              : std::string(platform::words().window_zoom);
                // For example the quit row gives the detailed action "app.quit", which is also the
                // key its accelerator is bound under.
                const auto action = fmt::format("app.{}", row->action);
                g_menu_append(section, title.c_str(), action.c_str());
                if (row->accelerator) accels.push_back({action, row->accelerator});
                continue;
            }
            // An empty shortcut is not an error; only a non-empty one that fails to parse ends the
            // build.
            auto accelerator = gtk_accelerator(entry.shortcut);
            if (!entry.shortcut.empty() && !accelerator) {
                // Submenus already appended are owned by `bar`, so releasing these three objects
                // frees everything built so far and nothing is installed.
                g_object_unref(section);
                g_object_unref(menu);
                g_object_unref(bar);
                return std::unexpected(accelerator.error());
            }
            GMenuItem* item = g_menu_item_new(entry.title.c_str(), nullptr);
            const auto action = fmt::format("app.{}", kMenuItemAction);
            // The floating string variant is taken over by the item.
            g_menu_item_set_action_and_target_value(item, action.c_str(),
                                                    g_variant_new_string(entry.id.c_str()));
            g_menu_append_item(section, item);
            g_object_unref(item);
            if (!entry.shortcut.empty()) {
                GVariant* target = g_variant_new_string(entry.id.c_str());
                // For the id "navigate:overview" this gives "app.menu-item('navigate:overview')",
                // the name that gtk_application_set_accels_for_action expects for an action with a
                // target.
                gchar* detailed = g_action_print_detailed_name(action.c_str(), target);
                // Sinking first makes the floating reference a real one, so this unref frees the
                // variant that g_action_print_detailed_name only read.
                g_variant_unref(g_variant_ref_sink(target));
                accels.push_back({detailed, *accelerator});
                g_free(detailed);
            }
        }
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        g_menu_append_submenu(bar, submenu.title.c_str(), G_MENU_MODEL(menu));
        g_object_unref(menu);
    }

    // Reached only once the whole bar has been built without a parse failure, so actions and
    // accelerators are never registered for a menu that is then dropped.
    add_standard_actions(app);
    for (const auto& accel : accels) {
        const char* list[] = {accel.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(gtk_app, accel.detailed_action.c_str(), list);
    }
    gtk_application_set_menubar(gtk_app, G_MENU_MODEL(bar));
    // The shell gets the same model to show in its window; the application and the shell hold
    // their own references, so the local one is dropped.
    app.show_menu_bar(bar);
    g_object_unref(bar);

    // The menu-event handler: every own item's id reaches on_menu_event.
    GSimpleAction* item_action = g_simple_action_new(kMenuItemAction, G_VARIANT_TYPE_STRING);
    // The activated item's string target is its id, passed on unchanged to the handler together
    // with the shell's port.
    g_signal_connect(item_action, "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer data) {
                         on_menu_event(static_cast<ShellApp*>(data)->port(),
                                       g_variant_get_string(target, nullptr));
                     }),
                     &app);
    g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(item_action));
    g_object_unref(item_action);
    return {};
}

// The setup step is the menu installation alone; its error text is returned unchanged.
std::expected<void, std::string> setup_app(ShellApp& app) {
    return install_app_menu(app);
}

}  // namespace vantorel::app::shell
