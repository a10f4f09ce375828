/*
 * Finds the label of the file system mounted at "/" from mountinfo text. `root_source` reads the
 * text line by line: it takes each mount whose mount point is "/" and decodes that mount's source,
 * and the last such line wins. `root_file_system_label` resolves that source to a real path. It
 * then lists the label folder and gives the first entry whose link resolves to the same path, with
 * its name decoded. A source that is not an absolute path, a path that cannot be resolved, an
 * unreadable folder, no match or an empty name all give nothing.
 */
#include "platform/words.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <vector>

namespace vantorel::platform {
namespace {

// Splits on blanks only, so tabs stay inside a field; leading, trailing and repeated blanks make
// no empty fields, e.g. " a  b " gives "a" and "b".
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos) break;
        line.remove_prefix(end);
    }
    return fields;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// mountinfo writes a blank, tab, newline and backslash in a field as "\ooo" (octal).
std::string decode_octal(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs three characters after the backslash; a first digit of at most 3 keeps the value
        // within a byte (0377 is 255). "\040" gives 4*8 = 32, a blank; a backslash not followed by
        // such digits is copied as it is.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const auto a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

/// udev writes characters unsafe in a link name as "\xNN".
std::string decode_hex(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\x20" gives 2*16 + 0 = 32, a blank; a bad or cut-short escape is kept literally.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = hex_digit(text[i + 2]), lo = hex_digit(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<std::string> real_path(const std::string& path) {
    char buffer[PATH_MAX];
    // realpath follows every link, so a source and a label link that reach the same device node
    // compare equal.
    if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
}

/// The device that the last mount on "/" names (a later mount hides the earlier ones).
std::optional<std::string> root_source(std::string_view mountinfo) {
    std::optional<std::string> source;
    while (!mountinfo.empty()) {
        const auto end = mountinfo.find('\n');
        const auto line = mountinfo.substr(0, end);
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        const auto fields = split_fields(line);
        // The fifth field is the mount point; optional fields follow from the sixth up to "-",
        // after which come the file system type and then the source.
        if (fields.size() < 5 || fields[4] != "/") continue;
        std::size_t dash = 5;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // A line with no "-" or nothing two fields after it is skipped.
        if (dash + 2 >= fields.size()) continue;
        source = decode_octal(fields[dash + 2]);
    }
    return source;
}

}  // namespace

std::optional<std::string> root_file_system_label(std::string_view mountinfo,
                                                  const std::string& by_label_dir) {
    const auto source = root_source(mountinfo);
    // A source not starting with '/', such as an overlay or network mount, names no device node.
    if (!source || !source->starts_with('/')) return std::nullopt;
    const auto device = real_path(*source);
    if (!device) return std::nullopt;
    DIR* dir = ::opendir(by_label_dir.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> label;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The first matching entry in readdir order wins.
        if (real_path(by_label_dir + "/" + std::string(name)) == device) {
            label = decode_hex(name);
            break;
        }
    }
    ::closedir(dir);
    // An empty decoded name counts as no label.
    if (label && label->empty()) return std::nullopt;
    return label;
}

}  // namespace vantorel::platform
