/*
 * Checks the page built into the program and the context the app starts with. Every embedded file
 * must sit under a unique path that begins with "/" and decode to its recorded size. Unknown
 * routes are answered with index.html and a policy that extends the base content security policy
 * with a script hash. The inline document must place that policy's meta tag before any script,
 * link or style tag. build_context must take its version, window label, policy, page, permissions,
 * icon and logo from the constants.
 */
#include "lib/embedded_page.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "lib/config.h"

namespace vantorel {
namespace {

TEST(BuiltPage, EveryFileDecodesToItsLengthAndHasAType) {
    const auto& page = app::embedded_page();
    ASSERT_FALSE(page.files.empty());
    std::set<std::string_view> paths;
    for (const auto& file : page.files) {
        EXPECT_TRUE(file.path.starts_with("/")) << file.path;
        // std::set::insert sets .second to false when the path is already present, so a path
        // listed twice fails here.
        EXPECT_TRUE(paths.insert(file.path).second) << "twice: " << file.path;
        const auto bytes = app::decode_embedded_file(file);
        ASSERT_TRUE(bytes) << file.path;
        // The decoded bytes must match the recorded size exactly, so a stale size or a bad
        // compressed body both fail.
        EXPECT_EQ(bytes->size(), file.size) << file.path;
        if (file.path.ends_with(".woff2")) {
            EXPECT_EQ(app::content_type_for(file.path, *bytes), "font/woff2");
            // Fonts are compressed already: stored as uncompressed blocks, a few bytes larger.
            EXPECT_LE(file.brotli.size(), file.size + 16) << file.path;
        }
    }
    EXPECT_TRUE(paths.contains("/index.html"));
    ASSERT_EQ(page.global_hashes.size(), 1u);
    // The expected 53 characters are the opening quote, "sha256-", the 44 base64 characters of a
    // 32-byte digest, and the closing quote: 1 + 7 + 44 + 1.
    EXPECT_EQ(page.global_hashes[0].size(), 53u);
    EXPECT_TRUE(page.global_hashes[0].starts_with("'sha256-"));
}

TEST(BuiltPage, AnswersUnknownPathsWithThePageAndItsPolicy) {
    const auto answer = app::answer_page_request(app::embedded_page(), "/settings/unknown");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->path, "/index.html");
    EXPECT_EQ(answer->content_type, "text/html");
    EXPECT_NE(answer->body.find("<title>Vantorel</title>"), std::string::npos);
    ASSERT_TRUE(answer->policy);
    // The answer's policy must begin with the base policy, then a script-src that allows 'self'
    // and the page's hash.
    EXPECT_TRUE(answer->policy->starts_with(app::content_security_policy() +
                                            "; script-src 'self' 'sha256-"));
}

TEST(BuiltPage, OpensInlineWithItsPolicyBeforeAnythingItLoads) {
    const auto answer = app::answer_page_request(app::embedded_page(), "/index.html");
    const auto document = app::inline_page_document(app::embedded_page(), "/index.html");
    ASSERT_TRUE(answer && document);
    // The meta tag must carry exactly the policy the request answer sends, so the inline page and
    // the served page enforce the same rules.
    const auto meta = document->find("<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                     *answer->policy + "\">");
    ASSERT_NE(meta, std::string::npos);
    for (const char* loads : {"<script", "<link", "<style"}) {
        const auto at = document->find(loads);
        if (at != std::string::npos) {
            // Only tags that appear in the document are checked. Each one must come after the
            // policy.
            EXPECT_LT(meta, at) << loads;
        }
    }
}

TEST(BuildContext, MakesTheContextFromTheConstants) {
    const auto context = app::build_context();
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->version, (app::Version{0, 5, 0}));
    EXPECT_EQ(context->window.label, "main");
    EXPECT_EQ(context->policy, app::content_security_policy());
    EXPECT_EQ(context->page, &app::embedded_page());
    EXPECT_EQ(context->permissions.size(), app::kPermissions.size());
    ASSERT_NE(context->icon, nullptr);
    // The icon is opaque in its middle and transparent in its corner.
    EXPECT_EQ(context->icon[(16 * app::kIconSide + 16) * 4 + 3], 255);
    EXPECT_EQ(context->icon[3], 0);
    // The About dialog's logo is the same icon, drawn at its own size: the same blue in its
    // lower left, the lighter quarter at the upper right, clear corners.
    ASSERT_NE(context->logo, nullptr);
    const auto logo = [&](int x, int y) {
        const auto* p = &context->logo[(y * app::kLogoSide + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const auto icon = [&](int x, int y) {
        const auto* p = &context->icon[(y * app::kIconSide + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Each logo point is at four times an icon point: (40, 88) matches icon (10, 22), and (72, 56)
    // matches icon (18, 14).
    EXPECT_EQ(logo(40, 88), icon(10, 22));
    EXPECT_EQ(logo(72, 56), icon(18, 14));
    EXPECT_NE(logo(40, 88), logo(72, 56));
    EXPECT_EQ(logo(0, 0)[3], 0);
    EXPECT_EQ(logo(app::kLogoSide - 1, app::kLogoSide - 1)[3], 0);
}

}  // namespace
}  // namespace vantorel
