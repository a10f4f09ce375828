#pragma once

// The page compiled into the program: every file of the page build, Brotli-compressed at
// build time, and how a path that the web view asks for is answered from them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::app {

/// One compiled-in file.
struct EmbeddedFile {
    /// Absolute path inside the page ("/index.html", "/assets/...").
    std::string_view path;
    /// The file's bytes as a Brotli stream.
    std::span<const std::uint8_t> brotli;
    /// Length of the decoded file in bytes.
    std::size_t size = 0;
};

/// The files and the hash sources that the shell adds to the policy of HTML answers.
struct EmbeddedPage {
    std::span<const EmbeddedFile> files;
    /// Hash sources of the whole page ("'sha256-…'"), added to every HTML answer.
    std::span<const std::string_view> global_hashes;
};

/// The page of this build. Defined by the generated table that executables serving the page
/// link in (the page build's output, or a minimal page when the build had no web toolchain).
[[nodiscard]] const EmbeddedPage& embedded_page();

/// The file stored under exactly `path`, or null.
[[nodiscard]] const EmbeddedFile* find_embedded_file(const EmbeddedPage& page,
                                                     std::string_view path);

/// The file that answers a request for `path`: the path unchanged, then with ".html"
/// appended, then with "/index.html" appended, then "/index.html" itself (a path without a
/// leading "/" gets one first). Null only when the page has no "/index.html".
[[nodiscard]] const EmbeddedFile* lookup_page_file(const EmbeddedPage& page, std::string_view path);

/// The decoded bytes of `file`; an error when the stream is damaged or decodes to another length.
[[nodiscard]] std::expected<std::string, std::string> decode_embedded_file(
    const EmbeddedFile& file);

/// The content type of an answer: from the extension for HTML, CSS and scripts, otherwise
/// from the first bytes (fonts, images), "application/octet-stream" when nothing matches.
[[nodiscard]] std::string_view content_type_for(std::string_view path, std::string_view bytes);

/// One answer to the web view.
struct PageAnswer {
    /// The embedded path that answered.
    std::string path;
    std::string content_type;
    std::string body;
    /// The Content-Security-Policy header, on HTML answers only.
    std::optional<std::string> policy;
};

/// Answers a request for `path` from `page`: the lookup chain, decoding, the content type and,
/// for HTML, the policy completed with the page's hash sources.
[[nodiscard]] std::expected<PageAnswer, std::string> answer_page_request(const EmbeddedPage& page,
                                                                         std::string_view path);

/// The document the window opens with, loaded inline rather than fetched: the answer for `path`
/// with its policy moved into the document itself, as a `<meta http-equiv>` element that is the
/// first child of `<head>`, so it governs every script and style the document names. When
/// `first_answers` (JSON text) is not empty, it follows the policy as a data block the page reads
/// (`<script type="application/json" id="first-answers">`, never run), its `<`, `>` and `&`
/// written as JSON escapes so that nothing in it can end the element. An error when `path` is
/// not answered with HTML, or the HTML has no `<head>` element to carry the policy.
[[nodiscard]] std::expected<std::string, std::string> inline_page_document(
    const EmbeddedPage& page, std::string_view path, std::string_view first_answers = {});

}  // namespace vantorel::app
