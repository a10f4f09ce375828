/*
 * Tests the app's fixed configuration: the Content-Security-Policy text and its HTML form with
 * script hashes, the table of shell permissions granted to the main window, the check that a URI
 * is the page's own origin, version parsing and the main window's sizes. Each test reads constants
 * or calls pure functions, so none depends on another or on any order.
 */
#include "lib/config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantorel {
namespace {

// The base policy is a single line whose directives are joined by "; " and has no script-src.
// script-src is added only by the HTML form tested next.
TEST(ContentSecurityPolicy, IsTheOneLineOfTheFiveDirectives) {
    EXPECT_EQ(app::content_security_policy(),
              "default-src 'self'; img-src 'self' asset: http://asset.localhost data: blob:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost");
}

// html_content_security_policy appends "; script-src 'self'" followed by each hash. With an empty
// hash list it returns the base policy unchanged, so an HTML answer never carries a script-src
// that lacks its hashes.
TEST(ContentSecurityPolicy, HtmlAnswersAddTheHashSourcesForScripts) {
    const std::string_view hashes[] = {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"};
    EXPECT_EQ(app::html_content_security_policy(hashes),
              app::content_security_policy() +
                  "; script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(app::html_content_security_policy({}), app::content_security_policy());
}

TEST(ContentSecurityPolicy, HoldsOnlyDirectivesThatTheDocumentItselfCanCarry) {
    // The window's first document carries its policy in a <meta> element, where browsers ignore
    // these directives: the policy would silently lose them.
    for (const auto& directive : app::kCspDirectives)
        for (std::string_view ignored : {"frame-ancestors", "report-uri", "report-to", "sandbox"})
            EXPECT_NE(directive.name, ignored);
}

TEST(Permissions, GrantListeningTheFolderChooserDragAndZoomToMainOnly) {
    std::set<std::string_view> granted;
    // Every row must name a shell command, be bound to the "main" window and be local only.
    // Collecting the commands into a set lets the size check below catch a command listed twice.
    for (const auto& row : app::kPermissions) {
        EXPECT_TRUE(app::is_shell_command(row.command)) << row.command;
        EXPECT_EQ(row.window, "main");
        EXPECT_TRUE(row.local_only);
        granted.insert(row.command);
    }
    EXPECT_EQ(granted.size(), app::kPermissions.size());
    EXPECT_NE(app::find_permission("event|listen", "main"), nullptr);
    EXPECT_NE(app::find_permission("dialog|open", "main"), nullptr);
    // Outside the grants: other shell commands, other windows.
    for (const char* name :
         {"window|set_title", "dialog|message", "dialog|save", "event|emit", "shell|open"})
        EXPECT_EQ(app::find_permission(name, "main"), nullptr) << name;
    EXPECT_EQ(app::find_permission("event|listen", "other"), nullptr);
    // The refusal text is built from the command name alone, in this exact wording.
    EXPECT_EQ(app::acl_refusal_text("window|set_title"),
              "Command window|set_title not allowed by ACL");
    EXPECT_FALSE(app::is_shell_command("disk_usage"));
}

TEST(PageOrigin, AcceptsOnlyThePageSchemeAndHost) {
    struct Case {
        const char* uri;
        bool own;
    };
    // Only the lowercase scheme "vantorel" with host exactly "localhost" and no port counts, with
    // or without a path. A look-alike host, a port, another scheme, uppercase or an empty string
    // is refused.
    const Case cases[] = {
        {"vantorel://localhost", true},
        {"vantorel://localhost/", true},
        {"vantorel://localhost/index.html", true},
        {"vantorel://localhost.evil/", false},
        {"vantorel://localhost:8080/", false},
        {"vantorel://other/", false},
        {"https://localhost/", false},
        {"about:blank", false},
        {"VANTOREL://localhost/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::is_page_origin_uri(c.uri), c.own) << c.uri;
}

TEST(ParseVersion, ReadsThreeNumbersAndNothingElse) {
    EXPECT_EQ(app::parse_version("0.5.0"), (app::Version{0, 5, 0}));
    EXPECT_EQ(app::parse_version(app::kVersionText), (app::Version{0, 5, 0}));
    // A version is exactly three dot-separated numbers. An empty part, a fourth part, a suffix or
    // leading space makes parse_version return nothing. Because kVersionText is checked against
    // 0.5.0, this test changes whenever that constant does.
    for (const char* bad : {"", "0.5", "0.5.0.1", "0..5", "a.b.c", "0.5.0-beta", " 0.5.0"})
        EXPECT_FALSE(app::parse_version(bad)) << bad;
}

TEST(MainWindow, OpensAt1180By760AndNoSmallerThan940By600) {
    EXPECT_EQ(app::kMainWindow.label, "main");
    EXPECT_EQ(app::kMainWindow.title, "Vantorel");
    EXPECT_EQ(app::kMainWindow.width, 1180);
    EXPECT_EQ(app::kMainWindow.height, 760);
    EXPECT_EQ(app::kMainWindow.min_width, 940);
    EXPECT_EQ(app::kMainWindow.min_height, 600);
}

}  // namespace
}  // namespace vantorel
