// The floor of the launch benchmark (scripts/bench-launch.sh): a bare GTK window with a WebKit
// view of the application's size, showing one heading. The page stamps the wall clock (in ms
// since the epoch) into its title once the heading has been painted, beside the time its
// navigation started; the program prints "painted <ms> <navigation start ms>" and quits.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><h1>Overview</h1><script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => {"
    "document.title = 'painted ' + Date.now() + ' ' + Math.round(performance.timeOrigin); }));"
    "</script></body></html>";

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    if (title == nullptr || std::strncmp(title, "painted ", 8) != 0) return;
    std::printf("%s\n", title);
    std::fflush(stdout);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_main();
    return 0;
}
