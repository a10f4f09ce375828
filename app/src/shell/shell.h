#pragma once

// The desktop shell on GTK 3 and WebKitGTK: the application builder, the one window "main"
// with its web view, the page served from the embedded files (its first document loaded inline
// under the page's origin, everything else over the page scheme), the command channel (launch
// key and permissions checked on the main thread), and replies and events delivered to the
// page by evaluating script on the main thread.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "lib/command.h"
#include "lib/config.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vantorel::app::shell {

class ShellApp;

/// Runs the event loop on the main thread until it ends, then ends the process with the loop's
/// exit code. Never returns.
[[noreturn]] void run_app_event_loop(std::unique_ptr<ShellApp> app);

/// The setup step: run once when the event loop is ready and the window "main" exists.
using SetupStep = std::function<std::expected<void, std::string>(ShellApp&)>;
/// The command router: starts the call and returns true, or false when the name is no command.
using Router = bool (*)(const std::shared_ptr<const AppState>&, Call);

/// Collects what the application is made of, in the order start-up registers it.
class ShellBuilder {
public:
    /// `key` is the launch key that the page's command script carries.
    explicit ShellBuilder(std::string key);

    /// The dialog facility: native file dialogs (the page may use its open dialog).
    ShellBuilder& dialog();
    ShellBuilder& setup(SetupStep step);
    /// Registers one shared state object under its type. Each type is registered once.
    template <class T>
    ShellBuilder& manage(std::shared_ptr<T> state) {
        states_[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    ShellBuilder& invoke_handler(Router router);

    /// Turns the registered items and `context` into an application: initialises the window
    /// system, checks the web view's version and makes the event loop object. Nothing is
    /// shown yet.
    [[nodiscard]] std::expected<std::unique_ptr<ShellApp>, std::string> build(AppContext context);

private:
    std::string key_;
    bool dialog_ = false;
    SetupStep setup_;
    Router router_ = nullptr;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

/// Test-only observation points, set by the self-test hook; empty in normal runs.
struct ShellProbes {
    /// A page request was answered by the embedded file `path`.
    std::function<void(std::string_view request, std::string_view path)> served;
    /// A call carrying the key was handed to the router.
    std::function<void(std::string_view name)> routed;
    /// A shell command within the grants was run for the page.
    std::function<void(std::string_view name)> granted;
    /// A message was dropped (no key, wrong key, wrong origin or ill-formed); no detail.
    std::function<void()> dropped;
    /// A navigation or a new window was refused: the address asked for.
    std::function<void(std::string_view uri)> refused;
    /// The web view exists and is about to load the page.
    std::function<void()> view_created;
    /// The page finished loading.
    std::function<void()> loaded;
};

/// The running application. Lives until the process ends.
class ShellApp {
public:
    ~ShellApp();
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    [[nodiscard]] GtkApplication* gtk_app() const;
    /// The window "main"; null before the loop is ready.
    [[nodiscard]] GtkWindow* window() const;
    [[nodiscard]] WebKitWebView* web_view() const;
    [[nodiscard]] Port& port() const;
    [[nodiscard]] const AppContext& context() const;
    [[nodiscard]] ShellProbes& probes();
    /// Shows `menu_bar` (a GMenuModel) above the page, replacing an earlier one. Main thread.
    void show_menu_bar(void* menu_bar);

    struct Impl;

private:
    friend class ShellBuilder;
    explicit ShellApp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

    friend void run_app_event_loop(std::unique_ptr<ShellApp> app);
};

}  // namespace vantorel::app::shell
