#include "fsutil/plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd.h"

namespace vantorel::fsutil {
namespace {

// Seconds between the Unix epoch and the property-list epoch (2001-01-01T00:00:00Z).
constexpr std::int64_t kPlistEpoch = 978307200;
// Deeper nesting than this is refused rather than followed.
constexpr int kMaxDepth = 256;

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

std::string take_string(char* text) {
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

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
        case PLIST_KEY: {
            char* text = nullptr;
            plist_get_string_val(node, &text);
            return PlistValue{take_string(text)};
        }
        case PLIST_DATE: {
            std::int32_t sec = 0;
            std::int32_t usec = 0;
            plist_get_date_val(node, &sec, &usec);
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
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                if (item == nullptr) {
                    std::free(key);
                    break;
                }
                std::string name = take_string(key);
                auto value = convert(item, depth + 1);
                if (!value) {
                    std::free(it);
                    return std::nullopt;
                }
                entries.emplace_back(std::move(name), std::move(*value));
            }
            std::free(it);
            return PlistValue{std::move(entries)};
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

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
    if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
    plist_t root = nullptr;
    constexpr std::string_view kBinaryMagic = "bplist00";
    if (bytes.starts_with(kBinaryMagic))
        plist_from_bin(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    else
        plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    const PlistHandle handle(root);
    return convert(handle.get(), 0);
}

Result<PlistValue> plist_string(std::string_view path) {
    const std::string file(path);
    if (file.find('\0') != std::string::npos)
        return std::unexpected(CommandError::from_io(path, EINVAL));
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(CommandError::from_io(path, errno));
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::unexpected(CommandError::from_io(path, errno));
        }
    }
    auto value = parse_plist(bytes);
    if (!value) return std::unexpected(CommandError::io(path, "not a property list"));
    return std::move(*value);
}

Result<PlistValue> read_plist_file(std::string_view path) {
    return plist_string(path);
}

}  // namespace vantorel::fsutil
