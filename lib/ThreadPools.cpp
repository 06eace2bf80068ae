#include "ThreadPools.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace jls_internal {

namespace {

// Idle pools kept for reuse: enough for a few threads of a program coding at once; a pool
// returned beyond that is stopped.
constexpr size_t kKeptPools = 8;

struct TIdlePools {
    std::mutex mutex;
    std::vector<std::unique_ptr<TklJLSThreadPool>> pools;
};

// Never destroyed: a thread still coding while the process exits must not find its pool gone,
// and waiting workers need no joining at exit.
TIdlePools& idle_pools()
{
    static TIdlePools* pools = new TIdlePools;
    return *pools;
}

}  // namespace

TPoolLease::TPoolLease(int32_t threads)
{
    if (threads <= 1)
        return;
    TIdlePools& idle = idle_pools();
    {
        std::lock_guard<std::mutex> lock(idle.mutex);
        const auto found = std::find_if(idle.pools.begin(), idle.pools.end(),
                                        [threads](const auto& pool) { return pool->Threads() == threads; });
        if (found != idle.pools.end()) {
            FPool = std::move(*found);
            idle.pools.erase(found);
            return;
        }
    }
    FPool = std::make_unique<TklJLSThreadPool>(threads);
}

TPoolLease::~TPoolLease()
{
    if (!FPool)
        return;
    TIdlePools& idle = idle_pools();
    std::lock_guard<std::mutex> lock(idle.mutex);
    // A pool not kept stops with this lease, after the lock is released.
    if (idle.pools.size() < kKeptPools)
        idle.pools.push_back(std::move(FPool));
}

}  // namespace jls_internal
