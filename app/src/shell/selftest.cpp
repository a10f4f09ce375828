/*
 * Runs an automated check of the running application when the VANTOREL_SELFTEST variable names a
 * script file, and writes what it finds to selftest.json in the output folder.
 * install_selftest_if_requested hooks the shell's probes so that served requests, routed commands,
 * grants, drops and refusals are recorded, and starts a 90-second timeout. The first page load
 * records the window and the key bindings, starts a timer that keeps activating the menu's
 * "navigate:overview" item, and runs the page script. Each later step is started by a timer or by
 * the reply to a JavaScript evaluation, in this order: overview, keys, space, settings, About
 * dialog, window size, then finish. All steps share one SelfTest that is never freed, so the raw
 * pointers passed to callbacks stay valid.
 */
#include "shell/selftest.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/env.h"
#include "shell/app_menu.h"
#include "shell/shell.h"

namespace vantorel::app::shell {
namespace {

using nlohmann::json;

// The interval of the repeated "navigate:overview" activation that runs while the page script is
// running.
constexpr guint kMenuPumpMs = 400;
// After this many seconds the report is written with "timeout": true, whichever step has been
// reached.
constexpr guint kTimeoutSeconds = 90;

// Accumulates the report and the state shared by the step chain; the probe lambdas append to the
// arrays as events arrive, and write_report copies them into the report.
struct SelfTest {
    ShellApp* app = nullptr;
    std::string script;
    std::string out_dir;
    json report = json::object();
    json served = json::array();
    json routed = json::array();
    json granted = json::array();
    json refused = json::array();
    int dropped = 0;
    bool started = false;
    bool finished = false;
    // The timer source id of the navigation activation; 0 when no such timer runs.
    guint pump = 0;

    GtkWindow* window() const { return app->window(); }

    void write_report() {
        report["served"] = served;
        report["routed"] = routed;
        report["granted"] = granted;
        report["dropped"] = dropped;
        report["refused"] = refused;
        // Overwrites the file with indented JSON each time; finish makes this happen once.
        std::ofstream(out_dir + "/selftest.json") << report.dump(2) << "\n";
    }

    // Both the timeout and the end of the chain call this; the flag lets only the first of them
    // write the report and quit.
    void finish() {
        if (finished) return;
        finished = true;
        write_report();
        g_application_quit(G_APPLICATION(app->gtk_app()));
    }
};

json size_of(GtkWindow* window) {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    return {{"width", w}, {"height", h}};
}

/// Saves the window as `<name>.png` in the output folder; its path (or the error) goes to the
/// report under `key`.
void save_screenshot(SelfTest& test, const char* name = "window", const char* key = "screenshot") {
    // Captures the window's whole drawable area; a failed capture or save is recorded under the
    // key plus "Error", for example "screenshotError".
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(test.window()));
    const int w = gdk_window_get_width(gdk);
    const int h = gdk_window_get_height(gdk);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
    const auto path = test.out_dir + "/" + name + ".png";
    GError* error = nullptr;
    if (shot && gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr))
        test.report[key] = path;
    else
        test.report[std::string(key) + "Error"] = error ? error->message : "no image";
    if (error) g_error_free(error);
    if (shot) g_object_unref(shot);
}

/// Sends one key press and release with Control held to the window, as the keyboard would.
void press_control_key(GtkWindow* window, guint keyval) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkKeymapKey* keys = nullptr;
    gint n_keys = 0;
    // Looks up which hardware key produces the keyval, so the synthetic event carries a keycode
    // and group as a real one would; the first entry is used and, without any, the event carries
    // only the keyval.
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n_keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event takes its own reference to the window, since gdk_event_free releases the
        // window reference along with the event.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = GDK_CONTROL_MASK;
        event->key.keyval = keyval;
        if (n_keys > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
        }
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        // Dispatched directly through GTK's event handling, so application accelerators and the
        // focused web view see it as a real key.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// Evaluates `script` in the page and passes its result to `then` as JSON; a failed evaluation
// gives null and text that does not parse gives a discarded value, and `then` runs in both cases
// so the chain goes on.
void evaluate(SelfTest& test, const char* script, std::function<void(SelfTest&, json)> then) {
    struct Step {
        SelfTest* test;
        std::function<void(SelfTest&, json)> then;
    };
    webkit_web_view_evaluate_javascript(
        test.app->web_view(), script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The Step allocated below is owned here once the reply arrives, so it is freed after
            // `then` returns.
            std::unique_ptr<Step> step(static_cast<Step*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            json out;
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                if (text) out = json::parse(text, nullptr, false);
                g_free(text);
                g_object_unref(value);
            }
            step->then(*step->test, out);
        },
        new Step{&test, std::move(then)});
}

void check_window_size(SelfTest& test);
void check_keys(SelfTest& test);

// What the page shows: the location hash and the view header's title.
constexpr const char* kShownView =
    "(() => ({hash: location.hash, header: document.querySelector('header h1')?.textContent ?? "
    "null}))()";

/// After `delay_ms`, records the shown view under `views.<name>` and saves `<name>.png`, then
/// goes on with `then`.
void record_view(SelfTest& test, const char* name, guint delay_ms, void (*then)(SelfTest&)) {
    struct Step {
        SelfTest* test;
        const char* name;
        void (*then)(SelfTest&);
    };
    g_timeout_add(
        delay_ms,
        [](gpointer data) -> gboolean {
            // A shared_ptr because the lambda stored in std::function must be copyable, which a
            // lambda capturing a unique_ptr would not be.
            std::shared_ptr<Step> step(static_cast<Step*>(data));
            evaluate(*step->test, kShownView, [step](SelfTest& t, json shown) {
                t.report["views"][step->name] = shown;
                save_screenshot(t, step->name, step->name);
                step->then(t);
            });
            return G_SOURCE_REMOVE;
        },
        new Step{&test, name, then});
}

// The Overview first; then Control+2 (pressed in check_keys) shows the Space Map and
// Control+comma shows Settings, each through the menu's "navigate".
void check_overview(SelfTest& test) {
    // 1.5 seconds for the Overview to render before it is recorded.
    record_view(test, "overview", 1500, check_keys);
}

void check_about(SelfTest& test);

void check_settings(SelfTest& test) {
    // Control+comma should reach the Settings item through the menu's accelerator; the view is
    // read 1.5 seconds later.
    press_control_key(test.window(), GDK_KEY_comma);
    record_view(test, "settings", 1500, check_about);
}

/// The About dialog of the application menu: its logo's size and the colour of its middle and
/// of its corner; `about.png` is the dialog on screen. Then the dialog closes.
void check_about(SelfTest& test) {
    // Opens the dialog through the same "about" action the menu item activates.
    g_action_group_activate_action(G_ACTION_GROUP(test.app->gtk_app()), "about", nullptr);
    g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
            auto& t = *static_cast<SelfTest*>(data);
            GtkAboutDialog* about = nullptr;
            GList* windows = gtk_window_list_toplevels();
            for (GList* each = windows; each; each = each->next)
                if (GTK_IS_ABOUT_DIALOG(each->data)) about = GTK_ABOUT_DIALOG(each->data);
            g_list_free(windows);
            json report = {{"shown", about != nullptr}};
            if (GdkPixbuf* logo = about ? gtk_about_dialog_get_logo(about) : nullptr) {
                const auto pixel = [logo](int x, int y) {
                    const guchar* p = gdk_pixbuf_get_pixels(logo) +
                                      y * gdk_pixbuf_get_rowstride(logo) +
                                      x * gdk_pixbuf_get_n_channels(logo);
                    // Reads four bytes per pixel starting at the pixel's offset, whatever the
                    // channel count.
                    return json::array({p[0], p[1], p[2], p[3]});
                };
                const int w = gdk_pixbuf_get_width(logo);
                const int h = gdk_pixbuf_get_height(logo);
                report["logo"] = {{"width", w},
                                  {"height", h},
                                  {"channels", gdk_pixbuf_get_n_channels(logo)},
                                  {"middle", pixel(w / 3, h * 2 / 3)},
                                  {"corner", pixel(0, 0)}};
            }
            if (about) {
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(about));
                GdkPixbuf* shot =
                    gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                     gdk_window_get_height(gdk))
                        : nullptr;
                const auto path = t.out_dir + "/about.png";
                if (shot && gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr))
                    t.report["about.png"] = path;
                if (shot) g_object_unref(shot);
                // The dialog is destroyed only after its screenshot, so the next step starts with
                // the main window alone.
                gtk_widget_destroy(GTK_WIDGET(about));
            }
            t.report["about"] = report;
            check_window_size(t);
            return G_SOURCE_REMOVE;
        },
        &test);
}

void after_space_key(SelfTest& test) {
    record_view(test, "space", 1500, check_settings);
}

// Keys pressed while a text field of the page has the focus: Control+A must select its text
// (the menu takes no editing key), Control+2 must still reach the Go menu.
void check_keys(SelfTest& test) {
    // Adds a focused text field holding "hello world" with its caret at 0 and listens for navigate
    // events; the reply is whether the field really has the focus.
    evaluate(
        test,
        "(() => { window.__selftestNav = []; window.__VANTOREL__.listen('navigate', p => "
        "window.__selftestNav.push(p)); const i = document.createElement('input'); i.id = "
        "'selftest-input'; i.value = 'hello world'; document.body.appendChild(i); i.focus(); "
        "i.setSelectionRange(0, 0); return document.activeElement === i; })()",
        [](SelfTest& t, json focused) {
            t.report["keys"] = {{"focused", focused}};
            g_timeout_add(
                300,
                [](gpointer data) -> gboolean {
                    auto& t2 = *static_cast<SelfTest*>(data);
                    press_control_key(t2.window(), GDK_KEY_a);
                    // Control+A should select the text in the field and Control+2 should still
                    // send a navigate event through the Go menu.
                    press_control_key(t2.window(), GDK_KEY_2);
                    g_timeout_add(
                        600,
                        [](gpointer d) -> gboolean {
                            evaluate(
                                *static_cast<SelfTest*>(d),
                                "(() => { const i = document.getElementById('selftest-input'); "
                                "const r = {start: i.selectionStart, end: i.selectionEnd, length: "
                                "i.value.length, navigate: window.__selftestNav}; i.remove(); "
                                "return r; })()",
                                [](SelfTest& t3, json keys) {
                                    // A pass shows start 0, end 11 and length 11 (all of "hello
                                    // world" selected) and one entry in navigate; the field is
                                    // removed before the next step.
                                    t3.report["keys"]["after"] = keys;
                                    after_space_key(t3);
                                });
                            return G_SOURCE_REMOVE;
                        },
                        &t2);
                    return G_SOURCE_REMOVE;
                },
                &t);
        });
}

void after_page_script(SelfTest& test) {
    // The page script has finished, so the repeated navigation stops here before the views are
    // checked.
    if (test.pump) g_source_remove(test.pump);
    test.pump = 0;
    check_overview(test);
}

void check_window_size(SelfTest& test) {
    // The window must not become smaller than its minimum size.
    gtk_window_resize(test.window(), 300, 200);
    g_timeout_add(
        700,
        [](gpointer data) -> gboolean {
            auto& t = *static_cast<SelfTest*>(data);
            // The size the window actually took after the 300 by 200 request, which its minimum
            // size may have kept larger.
            t.report["shrunk"] = size_of(t.window());
            // The page's own size at the smallest window: what is left under the menu bar.
            evaluate(t, "({width: window.innerWidth, height: window.innerHeight})",
                     [](SelfTest& t2, json page) {
                         t2.report["shrunkPage"] = page;
                         save_screenshot(t2, "smallest", "smallest");
                         // Back to the configured size from the context, then a 1.2-second wait
                         // before the final size and screenshot.
                         gtk_window_resize(t2.window(), t2.app->context().window.width,
                                           t2.app->context().window.height);
                         g_timeout_add(
                             1200,
                             [](gpointer d) -> gboolean {
                                 auto& t3 = *static_cast<SelfTest*>(d);
                                 t3.report["restored"] = size_of(t3.window());
                                 save_screenshot(t3);
                                 t3.finish();
                                 return G_SOURCE_REMOVE;
                             },
                             &t2);
                     });
            return G_SOURCE_REMOVE;
        },
        &test);
}

void run_page_script(SelfTest& test) {
    // The file's text is run as the body of an async function, and its resolved value is stored as
    // JSON under "page"; a rejection or failure is stored under "pageError", and the chain
    // continues either way.
    webkit_web_view_call_async_javascript_function(
        test.app->web_view(), test.script.c_str(), static_cast<gssize>(test.script.size()), nullptr,
        nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& t = *static_cast<SelfTest*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                char* text = jsc_value_to_json(value, 0);
                t.report["page"] = text ? json::parse(text, nullptr, false) : json();
                g_free(text);
                g_object_unref(value);
            } else {
                t.report["pageError"] = error ? error->message : "no result";
            }
            if (error) g_error_free(error);
            after_page_script(t);
        },
        &test);
}

void on_loaded(SelfTest& test) {
    // Only the first load starts the checks; later loads of the page are ignored.
    if (test.started) return;
    test.started = true;
    GtkWindow* window = test.window();
    test.report["window"] = size_of(window);
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    test.report["position"] = {{"x", x}, {"y", y}};
    test.report["screen"] = {{"width", screen.width}, {"height", screen.height}};
    GdkGeometry hints{};
    (void)hints;
    json accels = json::object();
    // For each accelerator, the actions bound to it; the editing keys are included to show whether
    // any menu action takes them from the page.
    for (const char* accel :
         {"<Primary>comma", "<Primary>1", "<Primary>2", "<Primary>3", "<Primary>4", "<Primary>c",
          "<Primary>v", "<Primary>a", "<Primary>z", "<Primary>x"}) {
        gchar** actions = gtk_application_get_actions_for_accel(test.app->gtk_app(), accel);
        json list = json::array();
        for (gchar** a = actions; a && *a; ++a) list.push_back(*a);
        g_strfreev(actions);
        accels[accel] = list;
    }
    test.report["accels"] = accels;

    test.pump = g_timeout_add(
        kMenuPumpMs,
        [](gpointer data) -> gboolean {
            auto& t = *static_cast<SelfTest*>(data);
            // The floating string target is consumed by the activation; returning
            // G_SOURCE_CONTINUE repeats it every interval until after_page_script removes the
            // timer.
            g_action_group_activate_action(G_ACTION_GROUP(t.app->gtk_app()), kMenuItemAction,
                                           g_variant_new_string("navigate:overview"));
            return G_SOURCE_CONTINUE;
        },
        &test);
    run_page_script(test);
}

}  // namespace

void install_selftest_if_requested(ShellApp& app) {
    const auto script_path = platform::env_var("VANTOREL_SELFTEST");
    // An unset or empty variable leaves the application running as usual.
    if (!script_path || script_path->empty()) return;
    auto* test = new SelfTest();  // lives until the process ends
    test->app = &app;
    // Without VANTOREL_SELFTEST_OUT the report and images go to the current directory.
    test->out_dir = platform::env_var("VANTOREL_SELFTEST_OUT").value_or(".");
    std::ifstream in(*script_path);
    // A script path that cannot be opened gives an empty script, which run_page_script still runs.
    test->script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    auto& probes = app.probes();
    probes.served = [test](std::string_view request, std::string_view path) {
        test->served.push_back({{"request", std::string(request)}, {"path", std::string(path)}});
    };
    probes.routed = [test](std::string_view name) { test->routed.push_back(std::string(name)); };
    probes.granted = [test](std::string_view name) { test->granted.push_back(std::string(name)); };
    probes.dropped = [test] { ++test->dropped; };
    probes.refused = [test](std::string_view uri) { test->refused.push_back(std::string(uri)); };
    probes.loaded = [test] { on_loaded(*test); };
    // The page's console goes to standard output, for the test's log.
    probes.view_created = [test] {
        // Set when the view is created, so console messages from the start of the page load are
        // included.
        webkit_settings_set_enable_write_console_messages_to_stdout(
            webkit_web_view_get_settings(test->app->web_view()), TRUE);
    };
    // This timer is never removed; after a normal finish its own finish call does nothing.
    g_timeout_add_seconds(
        kTimeoutSeconds,
        [](gpointer data) -> gboolean {
            auto& t = *static_cast<SelfTest*>(data);
            t.report["timeout"] = true;
            t.finish();
            return G_SOURCE_REMOVE;
        },
        test);
}

}  // namespace vantorel::app::shell
