/*
 * Builds the text of a Trash record (.trashinfo) from an item's original path and deletion time,
 * percent-encoding the path's bytes and writing the time as local time without a zone. It also
 * percent-decodes such text back into bytes.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "base/error.h"
#include "base/fd.h"
#include "base/paths.h"
#include "base/text.h"
#include "platform/containment.h"
#include "platform/durable.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/regular_file.h"
#include "platform/resolve.h"
#include "platform/trash.h"
#include "platform/trash_parts.h"

namespace vantorel::platform {
namespace {

std::string deletion_date_text(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char buffer[32];
    // Local time as "YYYY-MM-DDThh:mm:ss" is 19 characters, so the 32-byte buffer always holds it.
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

/// Cuts `name` so that `name` + suffix + ".trashinfo" fits in one file name, keeping whole

}  // namespace

std::string percent_encode_path(std::string_view bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        // Only ASCII letters, digits, "-_.~" and '/' stay as they are, so path separators survive;
        // every other byte becomes uppercase "%XX", including each byte of a UTF-8 character (a
        // space gives "%20").
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           c == '/';
        if (plain)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied as it is: "%41" gives "A", while "%4"
        // and "%zz" stay unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string trash_info_text(std::string_view original, long long deleted_at) {
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", percent_encode_path(original),
                       deletion_date_text(deleted_at));
}

}  // namespace vantorel::platform
