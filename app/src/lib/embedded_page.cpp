/*
 * Serves the page compiled into the program. A requested path goes through a fallback chain to an
 * embedded file. That file is Brotli-decoded and checked against its recorded length, then given a
 * content type from its extension or its first bytes. HTML answers also carry a policy built from
 * the page's hash sources. `inline_page_document` builds on `answer_page_request`: it puts that
 * policy, and optionally a JSON data block, right after the opening `<head>` tag. Each failure
 * comes back as an error text in `std::expected`, not as an exception.
 */
#include "lib/embedded_page.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>

#include "base/error.h"
#include "lib/config.h"

namespace vantorel::app {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Only the last path segment is searched for a dot, so "/a.b/file" yields "" and "/x/pack.tar.gz"
// yields "gz".
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// `substr` clamps to the available length, so a body shorter than `magic` compares unequal instead
// of throwing.
bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
    return bytes.substr(0, magic.size()) == magic;
}

}  // namespace

// Linear scan over the table; if a path were stored twice, the first entry would win.
const EmbeddedFile* find_embedded_file(const EmbeddedPage& page, std::string_view path) {
    for (const auto& file : page.files)
        if (file.path == path) return &file;
    return nullptr;
}

const EmbeddedFile* lookup_page_file(const EmbeddedPage& page, std::string_view path) {
    // A bare "app" becomes "/app", which is then tried as "/app", "/app.html" and
    // "/app/index.html", in that order.
    std::string base = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
    // For "/" the candidates are "/", "/.html" and "//index.html"; none of them is stored, so the
    // root reaches the page only through the fallback below.
    for (const auto& candidate : {base, base + ".html", base + "/index.html"})
        if (const auto* file = find_embedded_file(page, candidate)) return file;
    // Every other request gets the page itself: its routes live in the location hash.
    return find_embedded_file(page, "/index.html");
}

std::expected<std::string, std::string> decode_embedded_file(const EmbeddedFile& file) {
    // The buffer is sized from the recorded length, and `decoded` goes in as its capacity and
    // comes back as the number of bytes written.
    std::string out(file.size, '\0');
    std::size_t decoded = file.size;
    const auto result = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // Output shorter than the recorded size also counts as a failure, because of the length
    // comparison.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        return std::unexpected(fmt::format("embedded file {} does not decode", file.path));
    return out;
}

std::string_view content_type_for(std::string_view path, std::string_view bytes) {
    const auto ext = extension_of(path);
    // Extensions decide text types, since HTML, CSS and scripts have no fixed leading bytes. These
    // matches are case-sensitive, so "INDEX.HTML" falls through to the byte checks.
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "css") return "text/css";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
    if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
    if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
    if (starts_with_bytes(bytes, "GIF8")) return "image/gif";
    // Only a file that begins exactly with these bytes is matched; leading whitespace falls
    // through to the later checks.
    if (starts_with_bytes(bytes, "<svg") || starts_with_bytes(bytes, "<?xml"))
        return "image/svg+xml";
    if (ends_with(path, ".json")) return "application/json";
    return "application/octet-stream";
}

std::expected<PageAnswer, std::string> answer_page_request(const EmbeddedPage& page,
                                                           std::string_view path) {
    const auto* file = lookup_page_file(page, path);
    if (!file) return std::unexpected(fmt::format("no embedded file answers {}", path));
    std::string body = TRY(decode_embedded_file(*file));
    PageAnswer answer;
    // This records the file that answered, not the request: "/settings" answered by "/index.html"
    // reports "/index.html", and the content type is derived from that path.
    answer.path = std::string(file->path);
    answer.content_type = std::string(content_type_for(file->path, body));
    answer.body = std::move(body);
    // Only HTML gets a policy, and `inline_page_document` relies on that to tell a document from
    // other answers.
    if (answer.content_type == "text/html")
        answer.policy = html_content_security_policy(page.global_hashes);
    return answer;
}

std::expected<std::string, std::string> inline_page_document(const EmbeddedPage& page,
                                                             std::string_view path,
                                                             std::string_view first_answers) {
    auto answer = TRY(answer_page_request(page, path));
    if (!answer.policy) return std::unexpected(fmt::format("{} is not a document", answer.path));
    std::string& html = answer.body;
    // The first "<head" that opens an element (not "<header"), matched without regard to case.
    std::size_t at = std::string::npos;
    for (std::size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
        // This keeps `html[i + 5]` in range: a trailing "<head" with five characters left stops
        // the scan.
        if (html.size() - i < 6) break;
        const auto tag = html.substr(i + 1, 4);
        const char after = html[i + 5];
        // OR-ing with 0x20 folds ASCII capitals to lower case, so 'H' matches 'h'.
        if (std::equal(tag.begin(), tag.end(), "head",
                       [](char a, char b) { return (a | 0x20) == b; }) &&
            (after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r')) {
            // Searching for '>' from the tag skips any attributes, as in `<head lang="en">`.
            at = html.find('>', i);
            break;
        }
    }
    if (at == std::string::npos)
        return std::unexpected(fmt::format("{} has no head to carry its policy", answer.path));
    // The policy is escaped as an attribute value, so a quote or angle bracket in it cannot end
    // the attribute or the element.
    std::string meta = R"(<meta http-equiv="Content-Security-Policy" content=")";
    for (char c : *answer.policy) {
        switch (c) {
            case '&':
                meta += "&amp;";
                break;
            case '"':
                meta += "&quot;";
                break;
            case '<':
                meta += "&lt;";
                break;
            case '>':
                meta += "&gt;";
                break;
            default:
                meta += c;
        }
    }
    meta += "\">";
    if (!first_answers.empty()) {
        // Outside its strings JSON has none of these characters; inside them the escapes read
        // back as the same text.
        meta += R"(<script type="application/json" id="first-answers">)";
        for (char c : first_answers) {
            switch (c) {
                case '<':
                    meta += "\\u003c";
                    break;
                case '>':
                    meta += "\\u003e";
                    break;
                case '&':
                    meta += "\\u0026";
                    break;
                default:
                    meta += c;
            }
        }
        meta += "</script>";
    }
    // Inserting right after the head tag's '>' makes the meta element the first child of the head.
    html.insert(at + 1, meta);
    return std::move(html);
}

}  // namespace vantorel::app
