#include "scanner/scan_pool.h"

#include <fmt/format.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_scheduler_observer.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

namespace vantorel::scanner {
namespace {

// A worker keeps the scan pool's name only while it works in the pool; the name it had
// before (in the general pool) is given back when it leaves.
thread_local char saved_name[16] = {};

// Arena slots kept for the threads that ask for a scan: the pool's own threads take the slots
// after them, so a worker's index counted from 0 is its slot less these.
constexpr int kCallerSlots = 1;

class NamingObserver final : public tbb::task_scheduler_observer {
public:
    explicit NamingObserver(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
        observe(true);
    }
    ~NamingObserver() override { observe(false); }

    void on_scheduler_entry(bool is_worker) override {
        if (!is_worker) return;
        pthread_getname_np(pthread_self(), saved_name, sizeof saved_name);
        const int index = tbb::this_task_arena::current_thread_index() - kCallerSlots;
        const std::string name = fmt::format("vantorel-scan-{}", index < 0 ? 0 : index);
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    }
    void on_scheduler_exit(bool is_worker) override {
        if (!is_worker || saved_name[0] == '\0') return;
        pthread_setname_np(pthread_self(), saved_name);
    }
};

class ArenaPool final : public ScanPool {
public:
    explicit ArenaPool(std::size_t threads)
        : threads_(threads),
          // One slot is kept for the thread that asks for a scan: it helps while it waits.
          arena_(static_cast<int>(threads), kCallerSlots),
          observer_(arena_) {
        arena_.initialize();
    }

    void run(const std::function<void()>& work) override { arena_.execute(work); }
    [[nodiscard]] std::size_t threads() const override { return threads_; }

private:
    std::size_t threads_;
    tbb::task_arena arena_;
    NamingObserver observer_;
};

}  // namespace

void set_pool_thread_stacks() {
    // The setting lasts as long as its control object: until the process ends.
    static const tbb::global_control control(tbb::global_control::thread_stack_size,
                                             kPoolThreadStack);
}

std::size_t scan_thread_count(long online) {
    if (online <= 0) return 4;
    return static_cast<std::size_t>(std::clamp<long>(online, 2, 8));
}

ScanPool* scan_pool() {
    static ScanPool* const pool = []() -> ScanPool* {
        set_pool_thread_stacks();
        try {
            return new ArenaPool(scan_thread_count(::sysconf(_SC_NPROCESSORS_ONLN)));
        } catch (const std::exception&) {
            // No pool for the rest of the process: walks run on the calling thread.
            return nullptr;
        }
    }();
    return pool;
}

void run_in_scan_pool(const std::function<void()>& work) {
    if (ScanPool* pool = scan_pool()) {
        pool->run(work);
    } else {
        work();
    }
}

}  // namespace vantorel::scanner
