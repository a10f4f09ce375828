#include "scanner/space_store.h"

#include <algorithm>

#include "platform/memory.h"

namespace vantorel::scanner {

std::unique_lock<std::mutex> SpaceStore::lock() const {
    std::unique_lock guard(mutex_);
    if (poisoned_) throw std::runtime_error("space store");
    return guard;
}

void SpaceStore::insert(std::string scan_id, ScanTree tree) {
    ScanTree replaced;
    std::vector<ScanTree> dropped;
    {
        auto guard = lock();
        std::erase(order_, scan_id);
        order_.push_back(scan_id);
        auto [slot, inserted] = trees_.try_emplace(std::move(scan_id), std::move(tree));
        if (!inserted) {
            replaced = std::move(slot->second);
            slot->second = std::move(tree);
        }
        while (order_.size() > kCapacity) {
            const auto oldest = trees_.find(order_.front());
            if (oldest != trees_.end()) {
                dropped.push_back(std::move(oldest->second));
                trees_.erase(oldest);
            }
            order_.pop_front();
        }
    }
    // The old trees are freed here, after the lock is released, and their memory goes back to
    // the system: a window that rescans would otherwise keep the peak of every scan it made.
    replaced = ScanTree();
    dropped.clear();
    platform::release_free_memory();
}

void SpaceStore::forget(std::string_view scan_id) {
    ScanTree dropped;
    {
        auto guard = lock();
        const std::string id(scan_id);
        if (const auto found = trees_.find(id); found != trees_.end()) {
            dropped = std::move(found->second);
            trees_.erase(found);
        }
        std::erase(order_, id);
    }
    dropped = ScanTree();
    platform::release_free_memory();
}

std::vector<std::string> SpaceStore::ids() const {
    auto guard = lock();
    return {order_.begin(), order_.end()};
}

}  // namespace vantorel::scanner
