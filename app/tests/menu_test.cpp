/*
 * Checks the menu bar model, the translation of shortcut strings into GTK accelerator syntax, and
 * the routing of menu clicks. app_menu_model gives the full bar. platform_menu_model gives a
 * trimmed one. gtk_accelerator returns either the accelerator text or an error string.
 * on_menu_event turns the app's own item ids into "navigate" events on a port, and FakePort
 * records them for inspection. describe flattens a submenu into strings so a whole submenu can be
 * compared in one expectation.
 */
#include "lib/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_port.h"

namespace vantorel {
namespace {

using app::StandardItem;

// Standard entries carry no id or title of their own, so they are written as "std" plus their enum
// value. std_item builds the same text, so expected lists stay correct even if the enum values
// change.
std::vector<std::string> describe(const app::Submenu& submenu) {
    std::vector<std::string> out;
    for (const auto& entry : submenu.entries) {
        if (!entry.standard)
            out.push_back(entry.id + " " + entry.title + " " + entry.shortcut);
        else
            out.push_back("std" + std::to_string(static_cast<int>(*entry.standard)));
    }
    return out;
}

std::string std_item(StandardItem item) {
    return "std" + std::to_string(static_cast<int>(item));
}

// The Edit submenu is not itemised here; only its entry count is checked, in the platform test.
TEST(AppMenuModel, HasTheFourSubmenusWithTheirItemsInOrder) {
    const auto bar = app::app_menu_model();
    ASSERT_EQ(bar.size(), 4u);
    EXPECT_EQ(bar[0].title, "Vantorel");
    EXPECT_EQ(bar[1].title, "Edit");
    EXPECT_EQ(bar[2].title, "Go");
    EXPECT_EQ(bar[3].title, "Window");
    const auto sep = std_item(StandardItem::Separator);
    EXPECT_EQ(describe(bar[0]),
              (std::vector<std::string>{
                  std_item(StandardItem::About), sep, "navigate:settings Settings… CmdOrCtrl+,",
                  sep, std_item(StandardItem::Services), sep, std_item(StandardItem::Hide),
                  std_item(StandardItem::HideOthers), std_item(StandardItem::ShowAll), sep,
                  std_item(StandardItem::Quit)}));
    EXPECT_EQ(
        describe(bar[2]),
        (std::vector<std::string>{
            "navigate:overview Overview CmdOrCtrl+1", "navigate:space Space Map CmdOrCtrl+2",
            "navigate:apps Applications CmdOrCtrl+3", "navigate:downloads Downloads CmdOrCtrl+4"}));
    EXPECT_EQ(describe(bar[3]), (std::vector<std::string>{std_item(StandardItem::Minimize),
                                                          std_item(StandardItem::Zoom), sep,
                                                          std_item(StandardItem::CloseWindow)}));
}

// In the platform bar, Services, Hide, HideOthers and ShowAll are missing. Removing them from the
// full list would leave About, sep, Settings, sep, sep, sep, Quit. The adjacent separators
// collapse into one, giving the five entries expected.
TEST(PlatformMenuModel, LeavesOutMissingItemsWithoutDoubledSeparators) {
    const auto bar = app::platform_menu_model();
    const auto sep = std_item(StandardItem::Separator);
    EXPECT_EQ(describe(bar[0]), (std::vector<std::string>{std_item(StandardItem::About), sep,
                                                          "navigate:settings Settings… CmdOrCtrl+,",
                                                          sep, std_item(StandardItem::Quit)}));
    EXPECT_EQ(bar[1].entries.size(), 7u);  // the editing items all exist here
}

// CmdOrCtrl becomes <Primary> and modifiers keep their order. Punctuation and named keys become
// GTK key names: "," becomes comma and Space becomes space. Letters are lowercased (Z becomes z),
// while function keys keep their case (F4).
TEST(GtkAccelerator, WritesCmdOrCtrlAsTheControlKey) {
    struct Case {
        const char* shortcut;
        const char* gtk;
    };
    const Case cases[] = {
        {"CmdOrCtrl+,", "<Primary>comma"},
        {"CmdOrCtrl+1", "<Primary>1"},
        {"CmdOrCtrl+4", "<Primary>4"},
        {"Shift+CmdOrCtrl+Z", "<Shift><Primary>z"},
        {"Alt+F4", "<Alt>F4"},
        {"CmdOrCtrl+Space", "<Primary>space"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::gtk_accelerator(c.shortcut), c.gtk) << c.shortcut;
    // Each of these fails in a different way: empty input, a missing key, an unknown modifier, an
    // unknown key name and a function key out of range. Each gives no value.
    for (const char* bad : {"", "CmdOrCtrl+", "Hyper+1", "CmdOrCtrl+Nothing", "F99"})
        EXPECT_FALSE(app::gtk_accelerator(bad)) << bad;
    EXPECT_EQ(app::gtk_accelerator("Hyper+1").error(), "invalid accelerator Hyper+1");
    // Every shortcut of the menu parses.
    for (const auto& submenu : app::app_menu_model())
        for (const auto& entry : submenu.entries) {
            // Entries with no shortcut, including every standard item, are skipped, so only the
            // app's own shortcuts must parse.
            if (!entry.shortcut.empty()) {
                EXPECT_TRUE(app::gtk_accelerator(entry.shortcut)) << entry.shortcut;
            }
        }
}

// Only ids with the exact, case-sensitive prefix "navigate:" send anything. The payload is the
// rest of the id as a JSON string, even when that rest is empty ("navigate:" gives ""). quit,
// copy, a bare "navigate" and "Navigate:x" send nothing.
TEST(OnMenuEvent, SendsNavigateWithTheViewIdOfOwnItemsOnly) {
    testing::FakePort port;
    for (const char* id :
         {"navigate:settings", "navigate:overview", "navigate:space", "navigate:apps",
          "navigate:downloads", "navigate:", "quit", "copy", "navigate", "Navigate:x"})
        app::on_menu_event(port, id);
    const auto events = port.events();
    std::vector<std::string> payloads;
    for (const auto& e : events) {
        EXPECT_EQ(e.name, "navigate");
        payloads.push_back(e.payload);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{"\"settings\"", "\"overview\"", "\"space\"",
                                                  "\"apps\"", "\"downloads\"", "\"\""}));
}

}  // namespace
}  // namespace vantorel
