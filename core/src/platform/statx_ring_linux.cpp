#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/dirent.h"
#include "platform/env.h"
#include "platform/statx_ring.h"

namespace vantorel::platform {
namespace {

// Requests one ring takes at once; a longer batch goes in several rounds.
constexpr unsigned kRingEntries = 128;

// Set by the switch; also set for good once a ring could not be made for a reason every
// thread would meet (no io_uring in the kernel, forbidden by a sandbox or the sysctl).
std::atomic<bool> ring_disabled{[] {
    const auto value = env_var("VANTOREL_NO_IO_URING");
    return value && *value == "1";
}()};
std::atomic<bool> ring_unsupported{false};

int ring_setup(unsigned entries, io_uring_params* params) {
    return static_cast<int>(::syscall(SYS_io_uring_setup, entries, params));
}

int ring_enter(int fd, unsigned to_submit, unsigned min_complete, unsigned flags) {
    return static_cast<int>(
        ::syscall(SYS_io_uring_enter, fd, to_submit, min_complete, flags, nullptr, 0));
}

template <typename T>
T load_acquire(T* at) {
    return std::atomic_ref<T>(*at).load(std::memory_order_acquire);
}

template <typename T>
void store_release(T* at, T value) {
    std::atomic_ref<T>(*at).store(value, std::memory_order_release);
}

void plain_statx(int dir_fd, const char* name, StatxResult& result) {
    result.error = ::statx(dir_fd, name, kStatxFlags, kStatxMask, &result.stx) == 0 ? 0 : errno;
}

// One thread's ring. Each request carries its slot in the round as user data.
class StatxRing {
public:
    static std::unique_ptr<StatxRing> make() {
        auto ring = std::unique_ptr<StatxRing>(new StatxRing);
        return ring->open() ? std::move(ring) : nullptr;
    }

    ~StatxRing() {
        // A ring that failed with requests still in the kernel keeps its memory: the kernel's
        // workers may still write into it.
        if (broken_ || !drain()) return;
        if (sqes_ != nullptr) ::munmap(sqes_, sqes_bytes_);
        if (rings_ != nullptr) ::munmap(rings_, rings_bytes_);
        if (fd_ >= 0) ::close(fd_);
    }

    StatxRing(const StatxRing&) = delete;
    StatxRing& operator=(const StatxRing&) = delete;

    [[nodiscard]] bool broken() const { return broken_; }

    // Waits for every request in flight (results nobody reads).
    bool drain() {
        while (in_flight_ > 0) {
            reap([](std::uint64_t, int) {});
            if (in_flight_ > 0 && !wait_for(1)) return false;
        }
        return true;
    }

    // Reads every name's status into its result. False when the ring failed; the entries whose
    // result did not arrive are then marked with `error` -1 for the caller to read plainly.
    // The kernel writes into the ring's own slots, copied out once complete: a ring that fails
    // with requests in flight never has them write into the caller's memory.
    bool batch(int dir_fd, std::span<const char* const> names, std::span<StatxResult> results) {
        for (StatxResult& result : results) result.error = -1;
        if (!drain()) return false;
        for (std::size_t first = 0; first < names.size(); first += sq_entries_) {
            const auto count =
                static_cast<unsigned>(std::min<std::size_t>(sq_entries_, names.size() - first));
            for (unsigned i = 0; i < count; ++i) push(dir_fd, names[first + i], &slots_[i], i);
            if (!submit(count, count)) return false;
            unsigned waiting = count;
            while (waiting > 0) {
                reap([&](std::uint64_t slot, int res) {
                    StatxResult& result = results[first + slot];
                    result.error = res < 0 ? -res : 0;
                    if (res >= 0) result.stx = slots_[slot];
                    --waiting;
                });
                if (waiting > 0 && !wait_for(1)) return false;
            }
        }
        return true;
    }

private:
    StatxRing() = default;

    bool open() {
        io_uring_params params{};
        // One thread submits and reaps; completions are finished when it asks for them.
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
        fd_ = ring_setup(kRingEntries, &params);
        if (fd_ < 0 && errno == EINVAL) {
            params = {};
            fd_ = ring_setup(kRingEntries, &params);
        }
        if (fd_ < 0) {
            if (errno == ENOSYS || errno == EPERM || errno == EACCES) ring_unsupported = true;
            return false;
        }
        // Status reads arrived in the same kernel release as the current-personality feature;
        // an older ring would fail every request, so such a kernel reads plainly.
        if ((params.features & IORING_FEAT_CUR_PERSONALITY) == 0) {
            ring_unsupported = true;
            return false;
        }
        if ((params.features & IORING_FEAT_SINGLE_MMAP) == 0) return false;
        sq_entries_ = params.sq_entries;
        slots_ = std::make_unique<struct statx[]>(sq_entries_);
        cq_entries_ = params.cq_entries;
        rings_bytes_ = std::max(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                                params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
        void* rings = ::mmap(nullptr, rings_bytes_, PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
        if (rings == MAP_FAILED) return false;
        rings_ = static_cast<std::byte*>(rings);
        sqes_bytes_ = params.sq_entries * sizeof(io_uring_sqe);
        void* sqes = ::mmap(nullptr, sqes_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                            fd_, IORING_OFF_SQES);
        if (sqes == MAP_FAILED) return false;
        sqes_ = static_cast<io_uring_sqe*>(sqes);
        sq_head_ = field<unsigned>(params.sq_off.head);
        sq_tail_ = field<unsigned>(params.sq_off.tail);
        sq_mask_ = *field<unsigned>(params.sq_off.ring_mask);
        cq_head_ = field<unsigned>(params.cq_off.head);
        cq_tail_ = field<unsigned>(params.cq_off.tail);
        cq_mask_ = *field<unsigned>(params.cq_off.ring_mask);
        cqes_ = field<io_uring_cqe>(params.cq_off.cqes);
        // Submission slot i always names request i.
        unsigned* array = field<unsigned>(params.sq_off.array);
        for (unsigned i = 0; i < sq_entries_; ++i) array[i] = i;
        return true;
    }

    template <typename T>
    T* field(unsigned offset) const {
        return reinterpret_cast<T*>(rings_ + offset);
    }

    void push(int dir_fd, const char* name, struct statx* into, std::uint64_t slot) {
        const unsigned tail = *sq_tail_;
        io_uring_sqe& sqe = sqes_[tail & sq_mask_];
        std::memset(&sqe, 0, sizeof sqe);
        sqe.opcode = IORING_OP_STATX;
        sqe.fd = dir_fd;
        sqe.addr = reinterpret_cast<std::uint64_t>(name);
        sqe.len = kStatxMask;
        sqe.off = reinterpret_cast<std::uint64_t>(into);
        sqe.statx_flags = static_cast<std::uint32_t>(kStatxFlags);
        sqe.user_data = slot;
        store_release(sq_tail_, tail + 1);
    }

    // Hands `count` queued requests to the kernel, waiting for `wait` completions. The kernel
    // copies each request's name as it takes it, so the names may go once this returns.
    bool submit(unsigned count, unsigned wait) {
        unsigned done = 0;
        for (;;) {
            // Asking for events also finishes the completions that came in meanwhile (the ring
            // defers that work to this thread), which lets go of the folders they held.
            const int n = ring_enter(fd_, count - done, wait, IORING_ENTER_GETEVENTS);
            if (n >= 0) {
                done += static_cast<unsigned>(n);
                in_flight_ += static_cast<unsigned>(n);
                if (done == count) return true;
                // Fewer taken than queued: the rest are taken on the next call.
                wait = 0;
                continue;
            }
            if (errno == EINTR) {
                if (done == count) return true;
                continue;
            }
            broken_ = true;
            return false;
        }
    }

    bool wait_for(unsigned completions) { return submit(0, completions); }

    template <typename Each>
    void reap(Each&& each) {
        unsigned head = *cq_head_;
        const unsigned tail = load_acquire(cq_tail_);
        for (; head != tail; ++head) {
            const io_uring_cqe& cqe = cqes_[head & cq_mask_];
            --in_flight_;
            each(cqe.user_data, cqe.res);
        }
        store_release(cq_head_, head);
    }

    int fd_ = -1;
    std::byte* rings_ = nullptr;
    std::size_t rings_bytes_ = 0;
    io_uring_sqe* sqes_ = nullptr;
    std::size_t sqes_bytes_ = 0;
    unsigned* sq_head_ = nullptr;
    unsigned* sq_tail_ = nullptr;
    unsigned sq_mask_ = 0;
    unsigned* cq_head_ = nullptr;
    unsigned* cq_tail_ = nullptr;
    unsigned cq_mask_ = 0;
    io_uring_cqe* cqes_ = nullptr;
    unsigned sq_entries_ = 0;
    unsigned cq_entries_ = 0;
    /// Requests handed to the kernel whose completion was not reaped yet.
    unsigned in_flight_ = 0;
    bool broken_ = false;
    /// Where a batch's results land, one per submission slot.
    std::unique_ptr<struct statx[]> slots_;
};

struct ThreadRing {
    std::unique_ptr<StatxRing> ring;
    bool tried = false;
};
thread_local ThreadRing tls_ring;

// The calling thread's ring, made at its first use; nothing when the thread cannot have one.
StatxRing* thread_ring() {
    if (!statx_rings_enabled()) return nullptr;
    if (!tls_ring.tried) {
        tls_ring.tried = true;
        tls_ring.ring = StatxRing::make();
    }
    StatxRing* ring = tls_ring.ring.get();
    return ring != nullptr && !ring->broken() ? ring : nullptr;
}

}  // namespace

void statx_batch(int dir_fd, std::span<const char* const> names, std::span<StatxResult> results) {
    if (StatxRing* ring = thread_ring()) {
        if (ring->batch(dir_fd, names, results)) return;
        // The ring failed part-way: what did not arrive is read plainly.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (results[i].error == -1) plain_statx(dir_fd, names[i], results[i]);
        return;
    }
    for (std::size_t i = 0; i < names.size(); ++i) plain_statx(dir_fd, names[i], results[i]);
}

bool statx_rings_enabled() {
    return !ring_disabled.load(std::memory_order_relaxed) &&
           !ring_unsupported.load(std::memory_order_relaxed);
}

bool statx_ring_active() {
    return thread_ring() != nullptr;
}

void set_statx_ring_disabled(bool disabled) {
    ring_disabled.store(disabled, std::memory_order_relaxed);
}

}  // namespace vantorel::platform
