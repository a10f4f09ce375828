#pragma once

// The recent disk scans of the space map, kept in memory: at most four trees under the job
// ids of the scans that built them, the oldest dropped first.

#include <cstddef>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "scanner/tree.h"

namespace vantorel::scanner {

/// The answer for a scan id that is not stored.
inline constexpr std::string_view kMapGoneMessage =
    "This map is no longer in memory. Scan again to see it.";

namespace detail {
template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};
}  // namespace detail

class SpaceStore {
public:
    static constexpr std::size_t kCapacity = 4;

    SpaceStore() = default;
    SpaceStore(const SpaceStore&) = delete;
    SpaceStore& operator=(const SpaceStore&) = delete;

    /// Stores `tree` under `scan_id` as the newest scan; an id already stored is replaced and
    /// becomes the newest; beyond four scans the oldest is dropped.
    void insert(std::string scan_id, ScanTree tree);
    /// Drops the scan; an id that is not stored is no error.
    void forget(std::string_view scan_id);

    /// Runs `operation` on the stored tree of `scan_id` while the lock is held (it may change
    /// the tree) and returns its result; an operation returning a Result is passed through.
    /// An id that is not stored gives kind not-found with `kMapGoneMessage` and runs nothing.
    template <class Operation>
    auto with_scan(std::string_view scan_id, Operation&& operation) {
        using Returned = std::invoke_result_t<Operation, ScanTree&>;
        using Out =
            std::conditional_t<detail::IsResult<Returned>::value, Returned, Result<Returned>>;
        auto guard = lock();
        const auto found = trees_.find(std::string(scan_id));
        if (found == trees_.end())
            return Out(std::unexpected(
                CommandError{CommandErrorKind::NotFound, std::string(kMapGoneMessage)}));
        try {
            return Out(std::forward<Operation>(operation)(found->second));
        } catch (...) {
            // A tree left half-changed is never used again.
            poisoned_ = true;
            throw;
        }
    }

    /// The stored ids, oldest first.
    [[nodiscard]] std::vector<std::string> ids() const;

private:
    /// Takes the lock; a store whose lock was left broken by a failed operation stops the
    /// caller with a fatal error "space store" instead of being used.
    [[nodiscard]] std::unique_lock<std::mutex> lock() const;

    /// The "space store" lock: guards `order_`, `trees_` and `poisoned_`.
    mutable std::mutex mutex_;
    /// Scan ids, oldest at the front; the same ids as `trees_`, each once.
    std::deque<std::string> order_;
    std::unordered_map<std::string, ScanTree> trees_;
    bool poisoned_ = false;
};

}  // namespace vantorel::scanner
