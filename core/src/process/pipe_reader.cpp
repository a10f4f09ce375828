#include "process/pipe_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/progress.h"
#include "process/runner.h"

namespace vantorel::process {

void PipeReader::drain() {
    char buffer[65536];
    std::size_t late_bytes = 0;
    for (;;) {
        // Past the deadline nothing more is waited for, but what is already there is read.
        const bool late = monotonic_now_ns() >= stop_at_.load(std::memory_order_acquire);
        if (late && late_bytes >= kLateReadBytes) break;
        pollfd entry{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, late ? 0 : 20);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            if (late) break;
            continue;
        }
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            keep(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (late) late_bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            break;  // keep what was read
        }
    }
    fd_.reset();
}

void PipeReader::keep(std::string_view chunk) {
    if (tail_) {
        bytes_.append(chunk);
        // Cut now and then rather than per chunk, so the buffer stays under twice the tail.
        if (bytes_.size() > 2 * *tail_) cut_to_tail();
        return;
    }
    const std::size_t room = kOutputCapBytes - bytes_.size();
    if (chunk.size() > room) {
        truncated_ = true;
        chunk = chunk.substr(0, room);
    }
    bytes_.append(chunk);
}

void PipeReader::cut_to_tail() {
    if (bytes_.size() <= *tail_) return;
    std::size_t from = bytes_.size() - *tail_;
    for (int step = 0; step < 3 && from < bytes_.size() &&
                       (static_cast<unsigned char>(bytes_[from]) & 0xC0) == 0x80;
         ++step)
        ++from;
    bytes_.erase(0, from);
    truncated_ = true;
}

}  // namespace vantorel::process
