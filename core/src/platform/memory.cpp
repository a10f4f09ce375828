/*
 * Hands out anonymous private mappings as zero-filled scratch pages, drops their contents while
 * keeping the range mapped, and unmaps them; free_pages needs the size allocate_pages was given.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace vantorel::platform {

std::byte* allocate_pages(std::size_t bytes) {
    void* data = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::byte*>(data);
}

void release_pages(std::byte* data, std::size_t bytes) noexcept {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up and end rounds down to whole pages: with 4096-byte pages, begin 4100 and
    // 10000 bytes give [8192, 12288).
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + bytes) / page * page;
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void free_pages(std::byte* data, std::size_t bytes) noexcept {
    if (data != nullptr && bytes != 0) ::munmap(data, bytes);
}

}  // namespace vantorel::platform
