#pragma once

// The owner of one open file descriptor.

#include <utility>

namespace vantorel {

/// Closes the descriptor it holds when it goes away or is given another one. Move-only; -1
/// means it holds none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    /// The descriptor, still owned; -1 when there is none.
    [[nodiscard]] int get() const { return fd_; }
    /// True when a descriptor is held.
    [[nodiscard]] bool valid() const { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    /// Closes the descriptor held (if any) and takes `fd` instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace vantorel
