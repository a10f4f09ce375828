/*
 * Hosts the embedded page in a GTK window around a WebKit web view and carries calls between that
 * page and the command router. ShellBuilder collects the launch key, the dialog switch, a setup
 * step and the router, then checks the WebKitGTK version and the display before building a
 * ShellApp whose Impl owns the application state. run_app_event_loop creates the view before the
 * GTK loop starts, and the loop's activate signal makes the window around it once. Page messages
 * arrive through a script message handler, are checked against our origin and the key, then either
 * run as shell commands under the permission table or go to the router. Replies and events return
 * as script evaluated on the main thread through GtkPort, and page resources are answered through
 * a custom URI scheme that serves our origin alone.
 */
#include "shell/shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/text.h"
#include "jobs/jobs.h"
#include "lib/embedded_page.h"
#include "lib/json_read.h"
#include "lib/launch_key.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "lib/wire.h"
#include "platform/env.h"
#include "scanner/space_store.h"
#include "shell/bridge_script.h"

namespace vantorel::app::shell {
namespace {

using nlohmann::json;

/// The page as the router and the jobs see it inside the application: replies and events
/// become script evaluated in the web view, always on the main thread.
class GtkPort final : public Port {
public:
    // Builds a call to settle(id, ok, value): for call_id 7, ok true and json {"a":1} the script
    // is settle(7,true,{"a":1}). An empty reply.json becomes null so the script still parses, and
    // the leading guard makes it do nothing when the bridge object is absent.
    void reply(std::uint64_t call_id, Reply reply) override {
        // The reply is JSON text, which is also a valid script expression.
        post(fmt::format("window.__VANTOREL_IPC__&&window.__VANTOREL_IPC__.settle({},{},{});",
                         call_id, reply.ok ? "true" : "false",
                         reply.json.empty() ? "null" : reply.json));
    }
    // The event name goes through json_string so it becomes a quoted literal; the payload is
    // inserted as it stands, and an empty one becomes null.
    void emit(std::string_view event, std::string payload_json) override {
        post(fmt::format("window.__VANTOREL_IPC__&&window.__VANTOREL_IPC__.emit({},{});",
                         json_string(event), payload_json.empty() ? "null" : payload_json));
    }

    /// Main thread only.
    void attach(WebKitWebView* view) { view_ = view; }
    // Called from the view's destroy handler, so scripts posted after that are dropped instead of
    // reaching a destroyed view.
    void detach() { view_ = nullptr; }

private:
    // Carries the script and its port across the hop to the main context; the destroy function
    // given to the invoke call deletes it after the callback.
    struct Posted {
        GtkPort* port;
        std::string script;
    };

    // The view is read inside the callback rather than here, so a detach that happens between
    // posting and running is still seen.
    void post(std::string script) {
        // Called from any thread; the view is touched on the main thread only. The port lives
        // as long as the process (the application state holds it).
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* posted = static_cast<Posted*>(data);
                // A null view, before attach or after detach, drops the script silently; no result
                // callback is given, so evaluation errors are ignored too.
                if (auto* view = posted->port->view_)
                    webkit_web_view_evaluate_javascript(
                        view, posted->script.data(), static_cast<gssize>(posted->script.size()),
                        nullptr, nullptr, nullptr, nullptr, nullptr);
                // Each posted script runs at most once.
                return G_SOURCE_REMOVE;
            },
            new Posted{this, std::move(script)},
            [](gpointer data) { delete static_cast<Posted*>(data); });
    }

    WebKitWebView* view_ = nullptr;  // main thread only
};

/// The GTK main loop as the commands see it: posted work runs as an idle call of the default
/// main context, in the order posted.
class GtkMainThread final : public MainThread {
public:
    // Never reports a failure: the work is moved to the heap, run once on the default context and
    // deleted by the destroy function.
    std::expected<void, std::string> post(std::function<void()> work) override {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return {};
    }
};

/// One message of the page with everything the shell needs, parsed once.
struct PageMessage {
    // The key is compared with the launch key, the id is echoed in every reply, and the arguments
    // are shared so that both the argument check and the routed call can hold them.
    std::string key;
    std::uint64_t id = 0;
    std::string cmd;
    std::shared_ptr<const ParsedArgs> args;
};

// A message lacking any one of key, id or cmd is rejected as a whole.
std::optional<PageMessage> parse_message(std::string_view text) {
    auto message = parse_call_message(text);
    if (!message || !message->key || !message->id || !message->cmd) return std::nullopt;
    return PageMessage{std::move(*message->key), *message->id, std::move(*message->cmd),
                       std::move(message->args)};
}

}  // namespace

// The state behind a ShellApp; the GTK objects are filled in by create_view and create_window and
// read on the main thread.
struct ShellApp::Impl {
    std::string key;
    // Set by ShellBuilder::dialog; while false, dialog requests fall through to the permission
    // refusal.
    bool dialog = false;
    // Run once from activate after the window exists; its failure quits the application and stops
    // start-up.
    SetupStep setup;
    Router router = nullptr;
    AppContext context;
    // Shared with AppState, so jobs and commands can reply and emit through the same port.
    std::shared_ptr<GtkPort> port;
    std::shared_ptr<const AppState> state;
    ShellProbes probes;

    GtkApplication* app = nullptr;
    GtkWindow* window = nullptr;
    GtkBox* layout = nullptr;
    GtkWidget* menu_bar = nullptr;
    WebKitWebView* view = nullptr;
    // Guards activate against a second activate signal, which would otherwise build a second
    // window.
    bool activated = false;

    // The last primary-button press on the page, for window dragging.
    struct Press {
        Press() = default;
        explicit Press(const GdkEventButton* e)
            : button(e->button),
              x_root(static_cast<gint>(e->x_root)),
              y_root(static_cast<gint>(e->y_root)),
              time(e->time) {}
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    };
    Press last_press;

    void activate();
    void create_view();
    void create_window();
    void handle_message(std::string_view text);
    void handle_message_unchecked(std::string_view text);
    void run_shell_command(const PermissionRow& grant, const PageMessage& message);
    void open_dialog(std::uint64_t id, const json& args);
    void serve(WebKitURISchemeRequest* request);
};

// ---- The page scheme ------------------------------------------------------------------------

void ShellApp::Impl::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The refusal is the starting value, so any URI outside our origin ends in an error without
    // reaching the page store.
    std::expected<PageAnswer, std::string> answer = std::unexpected(std::string("not our origin"));
    if (uri && is_page_origin_uri(uri))
        answer = answer_page_request(*context.page, path ? path : "/");
    if (!answer) {
        // Every failure is reported to WebKit as not found, carrying the answer's error text.
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = answer->body.size();
    // g_bytes_new copies the body, so the response does not depend on answer living past this
    // function.
    GBytes* bytes = g_bytes_new(answer->body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (answer->policy)
        soup_message_headers_append(headers, "Content-Security-Policy", answer->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The references created here are released once the request has been finished with the
    // response.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    // Reports both the path asked for and the path the page store answered with, which can differ.
    if (probes.served) probes.served(path ? path : "", answer->path);
}

// ---- Commands from the page -----------------------------------------------------------------

void ShellApp::Impl::handle_message(std::string_view text) {
    // Called from the web view's C callback: nothing thrown here may leave. A message that
    // cannot be handled for lack of memory is dropped like an ill-formed one.
    try {
        // Any exception from parsing or handling counts as a dropped message.
        handle_message_unchecked(text);
    } catch (...) {
        if (probes.dropped) probes.dropped();
    }
}

void ShellApp::Impl::handle_message_unchecked(std::string_view text) {
    // Returns void, so each check below can end with return drop().
    const auto drop = [&] {
        if (probes.dropped) probes.dropped();
    };
    // The key and the channel belong to our page alone: while any other document is shown
    // (the web view refuses to navigate elsewhere), nothing is accepted.
    const char* current = webkit_web_view_get_uri(view);
    // Compares the view's current URI, not the message, so a message sent while another document
    // is shown is dropped even with a valid key.
    if (!current || !is_page_origin_uri(current)) return drop();
    auto message = parse_message(text);
    if (!message) return drop();
    // A message without the current key never reaches the router; neither key is written
    // anywhere.
    if (!launch_key_matches(key, message->key)) return drop();

    // Shell commands are checked against the permission table for this window's label and never
    // reach the router.
    if (is_shell_command(message->cmd)) {
        const auto* grant = find_permission(message->cmd, context.window.label);
        if (!grant)
            return port->reply(message->id, {false, json_string(acl_refusal_text(message->cmd))});
        // Arguments are checked before any action runs, and their refusal text goes back as a JSON
        // string.
        if (auto refused = Args(message->cmd, message->args).refusal())
            return port->reply(message->id, {false, json_string(refused->text)});
        if (probes.granted) probes.granted(message->cmd);
        return run_shell_command(*grant, *message);
    }
    if (probes.routed) probes.routed(message->cmd);
    // The name is copied so the not-found text can still use it after the arguments move into the
    // call.
    const auto name = message->cmd;
    Call call{message->id, message->cmd, std::move(message->args)};
    // The router returns false for a command it does not know; the page is still answered so its
    // pending call settles.
    if (!router(state, std::move(call)))
        port->reply(message->id, {false, json_string(command_not_found_text(name))});
}

void ShellApp::Impl::run_shell_command(const PermissionRow& grant, const PageMessage& message) {
    switch (grant.action) {
        case ShellCommand::Listen:
        case ShellCommand::Unlisten:
            // Every event goes to the page; listeners are kept by the page's script.
            return port->reply(message.id, {true, "null"});
        case ShellCommand::OpenDialog:
            // Without the dialog switch, this leaves the switch and ends in the refusal below.
            if (!dialog) break;
            // open_dialog sends the reply itself, later, when the chooser responds.
            return open_dialog(message.id, message.args->object);
        case ShellCommand::StartDragging:
            // With no primary press recorded there is nothing to drag from, yet the call still
            // succeeds.
            if (last_press.button != 0)
                gtk_window_begin_move_drag(window, static_cast<gint>(last_press.button),
                                           last_press.x_root, last_press.y_root, last_press.time);
            return port->reply(message.id, {true, "null"});
        case ShellCommand::ToggleMaximize:
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
            return port->reply(message.id, {true, "null"});
    }
    // Reached by a disabled dialog request and by any action not handled above.
    port->reply(message.id, {false, json_string(acl_refusal_text(message.cmd))});
}

namespace {

// Carries the call to the chooser's response handler; it is deleted by the closure's destroy
// function.
struct DialogCall {
    ShellApp::Impl* app;
    std::uint64_t id;
    bool multiple;
};

// A missing or non-string value gives an empty string, so a title of 5 behaves like no title.
std::string optional_text(const json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; the string "true" or the number 1 give false.
bool optional_flag(const json& args, const char* key) {
    const auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void ShellApp::Impl::open_dialog(std::uint64_t id, const json& args) {
    // Non-object arguments are refused at once, before any chooser is made.
    if (!args.is_object())
        return port->reply(id, {false, json_string("invalid args for dialog|open")});
    const bool directory = optional_flag(args, "directory");
    const bool multiple = optional_flag(args, "multiple");
    auto title = optional_text(args, "title");
    // An empty title is replaced just like a missing one.
    if (title.empty()) title = directory ? "Choose a folder" : "Choose a file";
    // An empty start folder leaves the chooser's own default in place.
    const auto start = platform::dialog_start_folder(optional_text(args, "defaultPath"));

    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
        "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    // The start folder is applied only when one was derived.
    if (!start.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* call = static_cast<DialogCall*>(data);
            // Cancelling or closing leaves the result null, so the page gets a successful reply
            // whose value is null.
            json result = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                json paths = json::array();
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                for (GSList* f = files; f; f = f->next) {
                    paths.push_back(std::string(static_cast<const char*>(f->data)));
                    // Each filename is copied into the array before its GLib string is freed.
                    g_free(f->data);
                }
                g_slist_free(files);
                // With multiple the page gets the array, even an empty one; otherwise the first
                // path or null, so two chosen files and multiple false give just the first.
                if (call->multiple)
                    result = paths;
                else if (!paths.empty())
                    result = paths[0];
            }
            call->app->port->reply(call->id, {true, compact_json(result)});
            // Drops the reference from gtk_file_chooser_native_new, so the chooser lives until its
            // response.
            g_object_unref(dialog);
        }),
        new DialogCall{this, id, multiple},
        [](gpointer data, GClosure*) { delete static_cast<DialogCall*>(data); }, GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// ---- The window and its web view ------------------------------------------------------------

void ShellApp::Impl::create_view() {
    WebKitWebContext* web_context = webkit_web_context_get_default();
    // The handler gets this without a destroy function, so it relies on Impl staying alive while
    // the context can serve requests.
    webkit_web_context_register_uri_scheme(
        web_context, std::string(kPageScheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
            static_cast<Impl*>(data)->serve(request);
        },
        this, nullptr);
    // Under the C or POSIX locale the web view would report the language "C", which is no
    // language tag and makes the page's Intl formatting throw.
    const char* const* languages = g_get_language_names();
    // A missing list is treated as the C locale.
    const std::string_view first = languages && languages[0] ? languages[0] : "C";
    // "C.UTF-8" matches the C. prefix and gets the fallback, while "en_US.UTF-8" keeps the
    // context's own languages.
    if (first == "C" || first == "POSIX" || first.starts_with("C.") ||
        first.starts_with("POSIX.")) {
        const char* fallback[] = {"en-US", nullptr};
        webkit_web_context_set_preferred_languages(web_context, fallback);
    }
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // The scheme is registered as secure and CORS-enabled, so the page and its resources load
    // under it as a secure origin.
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kPageScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler_name(kMessageHandler);
    g_signal_connect(
        content, ("script-message-received::" + handler_name).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            JSCValue* value = webkit_javascript_result_get_js_value(result);
            // A message that is not a string is dropped before any parsing.
            if (!jsc_value_is_string(value)) {
                auto* impl = static_cast<Impl*>(data);
                if (impl->probes.dropped) impl->probes.dropped();
                return;
            }
            char* text = jsc_value_to_string(value);
            // A null conversion is handled as an empty message.
            static_cast<Impl*>(data)->handle_message(text ? text : "");
            g_free(text);
        }),
        this);
    webkit_user_content_manager_register_script_message_handler(content, handler_name.c_str());
    // The bridge script carries the launch key and is injected only into the top frame at document
    // start, and only for URLs under our origin.
    const auto script = bridge_script(key);
    const std::string allow = std::string(kPageOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, nullptr));
    // The view was given the content manager at construction, so this reference is no longer
    // needed here.
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Developer tools, script-opened windows and file URL access are all switched off.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    // Only our own origin may be shown, in the top frame or any other; no new windows.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         // Other decision types, such as responses, go back to WebKit's default
                         // handling.
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                             return FALSE;
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         // Only a navigation to our origin is allowed; a new-window action is
                         // refused even for our origin.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
                             is_page_origin_uri(uri)) {
                             webkit_policy_decision_use(decision);
                             return TRUE;
                         }
                         webkit_policy_decision_ignore(decision);
                         auto* impl = static_cast<Impl*>(data);
                         if (impl->probes.refused) impl->probes.refused(uri ? uri : "");
                         return TRUE;
                     }),
                     this);
    // Returning null means no new web view is ever created.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         // Only a single primary press is kept; returning FALSE lets the page
                         // still receive the click.
                         if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
                             impl->last_press = Impl::Press(event);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         if (event == WEBKIT_LOAD_FINISHED && impl->probes.loaded)
                             impl->probes.loaded();
                     }),
                     this);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // Detaching the port first makes scripts still queued for the view be
                         // dropped.
                         impl->port->detach();
                         impl->view = nullptr;
                     }),
                     this);

    // The port is attached before the load starts, so replies and events can reach the page from
    // its first script on.
    port->attach(view);
    // With a page value of index.html the URI is our origin followed by /index.html.
    const auto page_uri = fmt::format("{}/{}", kPageOrigin, context.window.page);
    if (probes.view_created) probes.view_created();
    // The first document goes to the web view with the load itself, under our origin, instead
    // of being asked for through the scheme: that request would cross the web view's processes
    // twice before the page could start. Its policy travels inside it. The scripts, styles and
    // fonts it names, and any later load of the page, come through the scheme as before. The
    // disk figures travel with it, so the first view paints them without a call.
    const auto path = "/" + std::string(context.window.page);
    // When the store yields an inline document, the served probe gets the same path twice because
    // no scheme request resolves it.
    if (auto document = inline_page_document(*context.page, path, first_answers_json())) {
        webkit_web_view_load_html(view, document->c_str(), page_uri.c_str());
        if (probes.served) probes.served(path, path);
    } else {
        // Without an inline document the first load goes through the scheme like any other
        // resource.
        webkit_web_view_load_uri(view, page_uri.c_str());
    }
}

void ShellApp::Impl::create_window() {
    window = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window, std::string(context.window.title).c_str());
    gtk_window_set_default_size(window, context.window.width, context.window.height);
    GdkGeometry hints{};
    hints.min_width = context.window.min_width;
    hints.min_height = context.window.min_height;
    // Only the minimum size is set as a geometry hint; the default size comes from the context
    // above.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, context.window.resizable);
    if (context.window.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The pixbuf wraps the icon bytes without copying or a destroy function, so the context's icon
    // must outlive the window; rows are kIconSide pixels of four bytes.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(const_cast<guchar*>(context.icon), GDK_COLORSPACE_RGB, TRUE, 8,
                                 kIconSide, kIconSide, kIconSide * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);

    // The menu bar is the window's own widget above the page; the application window's
    // automatic menu bar is off so that there is only ever one.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    layout = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    // The view is packed at the end so a menu bar packed at the start by show_menu_bar sits above
    // it.
    gtk_box_pack_end(layout, GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(layout));
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

void ShellApp::Impl::activate() {
    if (activated) return;
    activated = true;
    // The view is normally made already by run_app_event_loop; this path covers the case where it
    // was not.
    if (!view) create_view();
    create_window();
    if (setup) {
        // The ShellApp pointer is stored on the application object by build.
        ShellApp* outer =
            static_cast<ShellApp*>(g_object_get_data(G_OBJECT(app), "vantorel-shell-app"));
        if (auto done = setup(*outer); !done) {
            // The loop stops and start-up ends here, just after the window was created.
            g_application_quit(G_APPLICATION(app));
            stop_startup(setup_failure_text(done.error()));
        }
    }
}

// ---- Builder and application ----------------------------------------------------------------

ShellBuilder::ShellBuilder(std::string key) : key_(std::move(key)) {}

// Enables the file chooser for dialog requests.
ShellBuilder& ShellBuilder::dialog() {
    dialog_ = true;
    return *this;
}

// The step runs once, after the window is made on activation.
ShellBuilder& ShellBuilder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(Router router) {
    router_ = router;
    return *this;
}

// Checks the router, the page and the WebKitGTK version before GTK is started, so these failures
// need no display.
std::expected<std::unique_ptr<ShellApp>, std::string> ShellBuilder::build(AppContext context) {
    if (!router_) return std::unexpected(std::string("no command router registered"));
    if (!context.page) return std::unexpected(std::string("no embedded page"));
    // The page's command channel and script evaluation need WebKitGTK 2.40 or later.
    if (webkit_get_major_version() < 2 ||
        (webkit_get_major_version() == 2 && webkit_get_minor_version() < 40))
        return std::unexpected(fmt::format("WebKitGTK {}.{} is too old (2.40 or later needed)",
                                           webkit_get_major_version(), webkit_get_minor_version()));
    g_set_prgname(std::string(kPackageName).c_str());
    g_set_application_name(std::string(kProductName).c_str());
    // Fails when no display can be opened; the application is never created in that case.
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("failed to open a display"));

    auto impl = std::make_unique<ShellApp::Impl>();
    impl->key = std::move(key_);
    impl->dialog = dialog_;
    impl->setup = std::move(setup_);
    impl->router = router_;
    impl->context = std::move(context);
    impl->port = std::make_shared<GtkPort>();

    auto state = std::make_shared<AppState>();
    state->port = impl->port;
    state->main_thread = std::make_shared<GtkMainThread>();
    // operator[] inserts an empty entry for a type never registered, which then fails the check
    // below.
    state->jobs =
        std::static_pointer_cast<JobRegistry>(states_[std::type_index(typeid(JobRegistry))]);
    state->spaces = std::static_pointer_cast<scanner::SpaceStore>(
        states_[std::type_index(typeid(scanner::SpaceStore))]);
    if (!state->jobs || !state->spaces) return std::unexpected(std::string("shared state missing"));
    impl->state = std::move(state);

    // Non-unique, so each launch runs its own instance and its own window.
    impl->app = gtk_application_new(std::string(kIdentifier).c_str(), G_APPLICATION_NON_UNIQUE);
    if (!impl->app) return std::unexpected(std::string("failed to create the application"));
    g_signal_connect(impl->app, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                         static_cast<ShellApp::Impl*>(data)->activate();
                     }),
                     impl.get());
    auto app = std::unique_ptr<ShellApp>(new ShellApp(std::move(impl)));
    // Lets activate find the outer ShellApp to pass to the setup step.
    g_object_set_data(G_OBJECT(app->gtk_app()), "vantorel-shell-app", app.get());
    return app;
}

ShellApp::ShellApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ShellApp::~ShellApp() = default;
GtkApplication* ShellApp::gtk_app() const {
    return impl_->app;
}
// Null until the application is activated.
GtkWindow* ShellApp::window() const {
    return impl_->window;
}
// Null before create_view and again after the view is destroyed.
WebKitWebView* ShellApp::web_view() const {
    return impl_->view;
}
Port& ShellApp::port() const {
    return *impl_->port;
}
const AppContext& ShellApp::context() const {
    return impl_->context;
}
ShellProbes& ShellApp::probes() {
    return impl_->probes;
}

// Does nothing before the window exists, since layout is still null; a second call replaces the
// earlier bar, which is packed above the view.
void ShellApp::show_menu_bar(void* menu_bar) {
    if (!impl_->layout) return;
    if (impl_->menu_bar) gtk_widget_destroy(impl_->menu_bar);
    impl_->menu_bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(menu_bar));
    gtk_box_pack_start(impl_->layout, impl_->menu_bar, FALSE, FALSE, 0);
    gtk_widget_show_all(impl_->menu_bar);
}

void run_app_event_loop(std::unique_ptr<ShellApp> app) {
    // The page starts loading (and the web process starting) while the application registers
    // and its window is made; the view joins the window when the loop activates it.
    app->impl_->create_view();
    const int status = g_application_run(G_APPLICATION(app->gtk_app()), 0, nullptr);
    // Nothing is saved and running jobs are not awaited: the process ends with the loop.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors or exit handlers, so both streams are flushed first to keep output
    // already written.
    std::_Exit(status);
}

}  // namespace vantorel::app::shell
