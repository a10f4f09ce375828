/*
 * Creates a uniquely named folder for a test with mkdtemp and deletes it on destruction, first
 * restoring owner access to folders a test may have locked. The stored path is canonical, and
 * write and mkdir build every path from it, so all returned paths share that resolved prefix.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vantorel::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
    // which is why pattern is passed as writable data.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantorel-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // canonical resolves symbolic links in the base, such as a TMPDIR that is itself a link.
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    // Every call takes ec, so the destructor never throws and errors are ignored.
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links to folders are skipped, so permissions are never changed outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The root needs its own call because the iterator only visits entries below it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view bytes) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return target;
}

std::filesystem::path TempDir::mkdir(std::string_view relative) const {
    const auto target = path_ / relative;
    std::filesystem::create_directories(target);
    return target;
}

}  // namespace vantorel::testing
