/*
 * Reads property lists into PlistValue trees. parse_plist chooses libplist's binary or XML reader
 * from the leading magic bytes, and convert then walks libplist's node tree recursively into
 * PlistValue; PlistHandle frees the libplist tree once the copy is made. TextPlistParser is a
 * separate hand-written reader for the old-style text form, which read_plist_any_form tries only
 * after the binary/XML attempt has failed. File access goes through read_whole_file, which maps
 * failures to CommandError. The PlistValue accessors are typed lookups that answer nullptr or
 * nullopt on a kind mismatch instead of failing.
 */
#include "fsutil/plist.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/regular_file.h"

namespace vantorel::fsutil {
namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr std::int64_t kPlistEpoch = 978307200;
// Deeper nesting than this is refused rather than followed.
constexpr int kMaxDepth = 256;

// Owns a libplist root node and frees the whole tree when destroyed. Copying is deleted so that
// the tree is freed exactly once; a null node is allowed and is not freed.
class PlistHandle {
public:
    explicit PlistHandle(plist_t node) : node_(node) {}
    ~PlistHandle() {
        if (node_ != nullptr) plist_free(node_);
    }
    PlistHandle(const PlistHandle&) = delete;
    PlistHandle& operator=(const PlistHandle&) = delete;
    [[nodiscard]] plist_t get() const { return node_; }

private:
    plist_t node_;
};

// Takes ownership of a C string allocated by libplist, copies it, and releases it with free. A
// null pointer gives the empty string.
std::string take_string(char* text) {
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

// The depth is checked first, so nesting deeper than kMaxDepth gives nothing instead of using up
// the stack. A container whose child fails to convert fails as a whole, so a partial tree is never
// returned. A null node also gives nothing.
std::optional<PlistValue> convert(plist_t node, int depth) {
    if (node == nullptr || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue{b != 0};
        }
        case PLIST_UINT: {
            std::uint64_t n = 0;
            plist_get_uint_val(node, &n);
            return PlistValue{static_cast<std::int64_t>(n)};
        }
        case PLIST_UID: {
            std::uint64_t n = 0;
            plist_get_uid_val(node, &n);
            return PlistValue{static_cast<std::int64_t>(n)};
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlistValue{d};
        }
        case PLIST_STRING:
        // Dictionary keys reached as nodes are read as ordinary strings.
        case PLIST_KEY: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            return PlistValue{take_string(text)};
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // Microseconds are dropped, and the seconds are shifted from the property-list epoch
            // to Unix seconds, so sec 0 becomes 978307200.
            return PlistValue{PlistDate{kPlistEpoch + sec}};
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            std::uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            PlistData data{
                std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0)};
            std::free(bytes);
            return PlistValue{std::move(data)};
        }
        case PLIST_ARRAY: {
            PlistArray items;
            const std::uint32_t count = plist_array_get_size(node);
            items.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) {
                auto item = convert(plist_array_get_item(node, i), depth + 1);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
            }
            return PlistValue{std::move(items)};
        }
        case PLIST_DICT: {
            PlistDict entries;
            plist_dict_iter it = nullptr;
            // Entries are appended in iteration order, which gives PlistDict its key order; find
            // returns the first entry whose key matches.
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                // A null item ends the iteration. The key pointer may still hold an allocation, so
                // it is freed here.
                if (item == nullptr) {
                    std::free(key);
                    break;
                }
                std::string name = take_string(key);
                auto value = convert(item, depth + 1);
                if (!value) {
                    // The iterator is freed on this early return as well as after the loop.
                    std::free(it);
                    return std::nullopt;
                }
                entries.emplace_back(std::move(name), std::move(*value));
            }
            std::free(it);
            return PlistValue{std::move(entries)};
        }
        // Any other node type makes the whole conversion give nothing.
        default:
            return std::nullopt;
    }
}

// The old-style text form: { key = value; ... }, ( item, ... ), "quoted" or bare strings and
// <hex> data. Every scalar is a string, as the form itself has no other types.
class TextPlistParser {
public:
    explicit TextPlistParser(std::string_view text) : text_(text) {}

    // A document is exactly one value followed only by whitespace or comments. For example, "a b"
    // parses "a" and then fails on the leftover "b".
    std::optional<PlistValue> document() {
        auto value = parse(0);
        if (!value) return std::nullopt;
        skip_space();
        if (at_ < text_.size()) return std::nullopt;
        return value;
    }

private:
    // These are the characters an unquoted string may contain; the first other character ends the
    // word.
    static bool is_bare(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    void skip_space() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                ++at_;
            } else if (text_.substr(at_).starts_with("//")) {
                const auto end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(at_).starts_with("/*")) {
                const auto end = text_.find("*/", at_ + 2);
                at_ = end == std::string_view::npos ? text_.size() : end + 2;
            } else {
                break;
            }
        }
    }

    // Leading space and comments are skipped before the one-character test, so every punctuation
    // check in parse tolerates whitespace before it. On a mismatch, only that space is consumed.
    bool take(char c) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    std::optional<std::string> string() {
        skip_space();
        if (at_ >= text_.size()) return std::nullopt;
        if (text_[at_] != '"') {
            const std::size_t start = at_;
            while (at_ < text_.size() && is_bare(text_[at_])) ++at_;
            if (at_ == start) return std::nullopt;
            return std::string(text_.substr(start, at_ - start));
        }
        ++at_;
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c == '\\') {
                if (at_ >= text_.size()) return std::nullopt;
                c = text_[at_++];
                switch (c) {
                    case 'n':
                        c = '\n';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    default:
                        break;
                }
            }
            out.push_back(c);
        }
        if (at_ >= text_.size()) return std::nullopt;
        ++at_;
        return out;
    }

    // Called after '<' has been consumed. Hex digits are read two per byte up to '>', with space
    // or comments allowed anywhere between digits, so "<0a 1B>" gives the bytes 0x0a and 0x1b. A
    // non-hex character, an odd digit count or a missing '>' fails.
    std::optional<PlistValue> data() {
        std::string bytes;
        int high = -1;
        for (;;) {
            skip_space();
            if (at_ >= text_.size()) return std::nullopt;
            const char c = text_[at_++];
            if (c == '>') break;
            int nibble = -1;
            if (c >= '0' && c <= '9') nibble = c - '0';
            if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
            if (nibble < 0) return std::nullopt;
            if (high < 0) {
                high = nibble;
            } else {
                bytes.push_back(static_cast<char>(high * 16 + nibble));
                high = -1;
            }
        }
        if (high >= 0) return std::nullopt;
        return PlistValue{PlistData{std::move(bytes)}};
    }

    // The first significant character picks the form: '{' dictionary, '(' array, '<' data,
    // anything else a string. Each nested value adds one to depth.
    std::optional<PlistValue> parse(int depth) {
        if (depth > kMaxDepth) return std::nullopt;
        if (take('{')) {
            PlistDict entries;
            // Each entry must be key = value followed by ';', including the last one: "{a=1;}"
            // parses, while "{a=1}" fails.
            while (!take('}')) {
                auto key = string();
                if (!key || !take('=')) return std::nullopt;
                auto value = parse(depth + 1);
                if (!value || !take(';')) return std::nullopt;
                entries.emplace_back(std::move(*key), std::move(*value));
            }
            return PlistValue{std::move(entries)};
        }
        if (take('(')) {
            PlistArray items;
            if (take(')')) return PlistValue{std::move(items)};
            for (;;) {
                auto item = parse(depth + 1);
                if (!item) return std::nullopt;
                items.push_back(std::move(*item));
                if (take(')')) break;
                // Anything other than ',' or ')' after an item fails.
                if (!take(',')) return std::nullopt;
                // A comma before the closing parenthesis is allowed.
                if (take(')')) break;
            }
            return PlistValue{std::move(items)};
        }
        if (take('<')) return data();
        auto text = string();
        if (!text) return std::nullopt;
        return PlistValue{std::move(*text)};
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// A NUL byte is refused with EINVAL before any system call, because the C string would name a
// shorter path.
Result<std::string> read_whole_file(std::string_view path) {
    const std::string file(path);
    if (file.find('\0') != std::string::npos)
        return std::unexpected(CommandError::from_io(path, EINVAL));
    auto bytes = platform::read_regular_file(file);
    if (!bytes) return std::unexpected(CommandError::from_io(path, bytes.error()));
    return std::move(*bytes);
}

}  // namespace

// Linear scan in file order; the first matching key wins.
const PlistValue* PlistValue::find(std::string_view key) const {
    const auto* dict = as_dict();
    if (dict == nullptr) return nullptr;
    for (const auto& [name, item] : *dict)
        if (name == key) return &item;
    return nullptr;
}

const std::string* PlistValue::as_string() const {
    return std::get_if<std::string>(&value);
}
const PlistArray* PlistValue::as_array() const {
    return std::get_if<PlistArray>(&value);
}
const PlistDict* PlistValue::as_dict() const {
    return std::get_if<PlistDict>(&value);
}

// Only integer nodes answer here; reals are not converted.
std::optional<std::int64_t> PlistValue::as_integer() const {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
    return std::nullopt;
}

std::optional<bool> PlistValue::as_bool() const {
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    return std::nullopt;
}

const std::string* PlistValue::string_at(std::string_view key) const {
    const PlistValue* item = find(key);
    return item != nullptr ? item->as_string() : nullptr;
}

std::optional<PlistValue> parse_plist(std::string_view bytes) {
    // Empty input, and input whose size does not fit libplist's 32-bit length, are refused before
    // parsing.
    if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    constexpr std::string_view kBinaryMagic = "bplist00";
    // Only the exact "bplist00" prefix selects the binary reader; everything else goes to the XML
    // reader.
    if (bytes.starts_with(kBinaryMagic))
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    else
        plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    // When the parser fails, root stays null, the handle holds null, and convert gives nothing.
    const PlistHandle handle(root);
    return convert(handle.get(), 0);
}

Result<PlistValue> plist_string(std::string_view path) {
    const std::string bytes = TRY(read_whole_file(path));
    auto value = parse_plist(bytes);
    if (!value) return std::unexpected(CommandError::io(path, "not a property list"));
    return std::move(*value);
}

std::optional<PlistValue> parse_text_plist(std::string_view bytes) {
    // A byte-order mark may lead a text file.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return TextPlistParser(bytes).document();
}

Result<PlistValue> read_plist_any_form(std::string_view path) {
    const std::string bytes = TRY(read_whole_file(path));
    auto value = parse_plist(bytes);
    // The text form is tried only after binary and XML give nothing, so a file readable both ways
    // is taken as binary or XML.
    if (!value) value = parse_text_plist(bytes);
    if (!value) return std::unexpected(CommandError::io(path, "not a property list"));
    return std::move(*value);
}

Result<PlistValue> read_plist_file(std::string_view path) {
    return plist_string(path);
}

}  // namespace vantorel::fsutil
