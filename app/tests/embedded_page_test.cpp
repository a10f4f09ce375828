/*
 * Tests serving the embedded page. Its files are stored as Brotli streams, each with its
 * uncompressed length. lookup_page_file maps a request to a file, falling back to /index.html.
 * answer_page_request decodes the file, picks its content type and adds the policy only to HTML
 * answers. inline_page_document places the policy as a meta element at the start of the head and
 * can embed first answers as a JSON data block. decode_embedded_file refuses a damaged stream or
 * one whose length differs from the one recorded.
 */
#include "lib/embedded_page.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/config.h"

namespace vantorel {
namespace {

// The buffer is sized to Brotli's worst case plus slack. The encoder then rewrites size to the
// bytes it actually wrote, and resize trims the buffer to that. A failed compression is reported
// through EXPECT rather than by throwing.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

/// A small page: its files, compressed as the build compresses them.
class FixturePage {
public:
    // Each fixture file gets its path, its compressed stream and the length of the original text.
    // decode_embedded_file checks that length, as the wrong-length case at the end shows.
    explicit FixturePage(std::initializer_list<std::pair<std::string, std::string>> files)
        : contents_(files) {
        for (const auto& [path, body] : contents_) streams_.push_back(compress(body));
        for (std::size_t i = 0; i < contents_.size(); ++i)
            files_.push_back({contents_[i].first, streams_[i], contents_[i].second.size()});
        page.files = files_;
        page.global_hashes = hashes_;
    }
    app::EmbeddedPage page;

private:
    std::vector<std::pair<std::string, std::string>> contents_;
    std::vector<std::vector<std::uint8_t>> streams_;
    std::vector<app::EmbeddedFile> files_;
    // The single global hash that answer_page_request appends to the policy of every HTML answer.
    std::string_view hashes_[1] = {"'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"};
};

TEST(LookupPageFile, TriesThePathThenHtmlThenIndexThenThePage) {
    FixturePage fixture({{"/index.html", "<p>page</p>"},
                         {"/about.html", "about"},
                         {"/docs/index.html", "docs"},
                         {"/assets/app.js", "js"},
                         {"/notes", "notes"}});
    struct Case {
        const char* request;
        const char* answered_by;
    };
    // Order of tries for a request: the path itself, then path + ".html", then path +
    // "/index.html", then /index.html. Example: "/docs" has no exact or .html match, so
    // "/docs/index.html" answers. "/notes" exists as written, so it is returned before any ".html"
    // try.
    const Case cases[] = {
        {"/assets/app.js", "/assets/app.js"},
        {"assets/app.js", "/assets/app.js"},  // a leading "/" is added first
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/notes", "/notes"},  // unchanged before ".html"
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/missing.png", "/index.html"},
        {"/assets/", "/index.html"},
        {"/ABOUT", "/index.html"},  // paths are compared exactly
    };
    for (const auto& c : cases) {
        const auto* file = app::lookup_page_file(fixture.page, c.request);
        ASSERT_NE(file, nullptr) << c.request;
        EXPECT_EQ(file->path, c.answered_by) << c.request;
    }
}

// With no /index.html the final fallback is missing, so lookup returns null and
// answer_page_request returns an empty result.
TEST(LookupPageFile, HasNoAnswerForAPageWithoutIndex) {
    FixturePage fixture({{"/a.js", "x"}});
    EXPECT_EQ(app::lookup_page_file(fixture.page, "/b"), nullptr);
    EXPECT_FALSE(app::answer_page_request(fixture.page, "/b"));
}

TEST(AnswerPageRequest, DecodesAndSendsThePolicyOnHtmlOnly) {
    const std::string font = std::string("wOF2") + std::string(64, '\x07');
    FixturePage fixture({{"/index.html", "<!doctype html><title>Vantorel</title>"},
                         {"/assets/s.css", "body{}"},
                         {"/assets/m.js", "export{}"},
                         {"/assets/f.woff2", font}});
    // "/nowhere" matches nothing and falls back to /index.html, so it gets the text/html answer
    // carrying the policy with the fixture's hash.
    const auto html = app::answer_page_request(fixture.page, "/nowhere");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->path, "/index.html");
    EXPECT_EQ(html->body, "<!doctype html><title>Vantorel</title>");
    EXPECT_EQ(html->content_type, "text/html");
    ASSERT_TRUE(html->policy);
    EXPECT_EQ(*html->policy,
              app::content_security_policy() +
                  "; script-src 'self' 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");

    struct Case {
        const char* path;
        const char* type;
    };
    // Non-HTML answers get their content type but no policy. The font body holds non-text bytes,
    // and the check after this loop confirms they come back unchanged.
    for (const Case& c :
         {Case{"/assets/s.css", "text/css"}, Case{"/assets/m.js", "text/javascript"},
          Case{"/assets/f.woff2", "font/woff2"}}) {
        const auto answer = app::answer_page_request(fixture.page, c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->content_type, c.type) << c.path;
        EXPECT_FALSE(answer->policy) << c.path;
    }
    EXPECT_EQ(app::answer_page_request(fixture.page, "/assets/f.woff2")->body, font);
}

TEST(InlinePageDocument, CarriesItsPolicyAsTheHeadsFirstElement) {
    const std::string meta = R"(<meta http-equiv="Content-Security-Policy" content=")" +
                             app::content_security_policy() +
                             "; script-src 'self' "
                             "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='\">";
    struct Case {
        const char* html;
        std::string expected;  // empty: refused
    };
    // The meta element goes right after the head's opening tag, even when that tag is written in
    // uppercase or has attributes. "<header>" is not taken for the head. A document with no head,
    // or with an unclosed "<head", is refused.
    const Case cases[] = {
        {"<!doctype html><html><head><script src=a.js></script></head></html>",
         "<!doctype html><html><head>" + meta + "<script src=a.js></script></head></html>"},
        {"<html><HEAD lang=\"en\">\n<title>t</title>",
         "<html><HEAD lang=\"en\">" + meta + "\n<title>t</title>"},
        {"<html><header><head></head>", "<html><header><head>" + meta + "</head>"},
        {"<html><header></header><body><script src=a.js></script>", ""},
        {"<html><body>no head</body><head", ""},
    };
    for (const auto& c : cases) {
        FixturePage fixture({{"/index.html", c.html}, {"/assets/m.js", "export{}"}});
        const auto document = app::inline_page_document(fixture.page, "/index.html");
        if (c.expected.empty()) {
            EXPECT_FALSE(document) << c.html;
            continue;
        }
        ASSERT_TRUE(document) << c.html << ": " << document.error();
        EXPECT_EQ(*document, c.expected);
    }
    FixturePage fixture({{"/index.html", "<head>"}, {"/assets/m.js", "export{}"}});
    // Inlining is refused for a path that is not HTML.
    EXPECT_FALSE(app::inline_page_document(fixture.page, "/assets/m.js"));
}

// A volume may be named anything: no text inside the answers can end their element or open
// another, and the answers read back as the same JSON.
TEST(InlinePageDocument, CarriesTheFirstAnswersAsADataBlockNothingInsideCanEnd) {
    FixturePage fixture(
        {{"/index.html", "<html><head><title>t</title></head>"}, {"/assets/m.js", "export{}"}});
    // The volume name holds text that would end a script element and open another. The checks
    // below require the block's body to contain no '<', '>' or '&', yet parse back to the same
    // JSON, so these characters must be escaped in a form JSON reads back.
    const std::string answers =
        R"({"disk_usage":{"volumeName":"</script><script>alert(1)</script><!-- & -->",)"
        R"("freeBytes":1}})";
    const auto document = app::inline_page_document(fixture.page, "/index.html", answers);
    ASSERT_TRUE(document) << document.error();
    const std::string open = R"(<script type="application/json" id="first-answers">)";
    const auto start = document->find(open);
    ASSERT_NE(start, std::string::npos) << *document;
    // After the policy, before the document's own head.
    EXPECT_LT(document->find("Content-Security-Policy"), start);
    const auto title = document->find("<title>");
    ASSERT_NE(title, std::string::npos) << *document;
    EXPECT_GT(title, start);
    const auto body = start + open.size();
    const auto end = document->find("</script>", body);
    ASSERT_NE(end, std::string::npos);
    const std::string inside = document->substr(body, end - body);
    EXPECT_EQ(inside.find_first_of("<>&"), std::string::npos) << inside;
    EXPECT_EQ(nlohmann::json::parse(inside), nlohmann::json::parse(answers));
    // Without answers, no block.
    const auto plain = app::inline_page_document(fixture.page, "/index.html");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->find("first-answers"), std::string::npos);
}

TEST(ContentTypeFor, SniffsUnknownExtensionsFromTheFirstBytes) {
    struct Case {
        const char* path;
        std::string bytes;
        const char* type;
    };
    // A known extension decides the type regardless of content. Otherwise the first bytes do:
    // "wOFF" gives font/woff even under ".bin", and the PNG signature is recognised with no
    // extension. Anything unrecognised becomes application/octet-stream.
    const Case cases[] = {
        {"/a.html", "x", "text/html"},
        {"/a.mjs", "x", "text/javascript"},
        {"/f.bin", "wOFFxxxx", "font/woff"},
        {"/i", "\x89PNG\r\n\x1a\nxxxx", "image/png"},
        {"/i.svg", "<svg xmlns=''>", "image/svg+xml"},
        {"/blob", "\x01\x02", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::content_type_for(c.path, c.bytes), c.type) << c.path;
}

TEST(DecodeEmbeddedFile, RefusesADamagedStreamOrAWrongLength) {
    // The stream decodes to 11 bytes, so declaring 5 is refused. The three 0xff bytes are not a
    // valid stream, so even the right length of 11 is refused.
    auto stream = compress("hello world");
    app::EmbeddedFile wrong_size{"/x", stream, 5};
    EXPECT_FALSE(app::decode_embedded_file(wrong_size));
    std::vector<std::uint8_t> junk{0xff, 0xff, 0xff};
    app::EmbeddedFile damaged{"/x", junk, 11};
    EXPECT_FALSE(app::decode_embedded_file(damaged));
}

}  // namespace
}  // namespace vantorel
