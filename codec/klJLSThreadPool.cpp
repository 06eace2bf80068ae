#include "klJLSThreadPool.h"

#include <algorithm>

#include "../platform/Processors.h"
#include "../platform/System.h"

namespace jls_internal {

int32_t available_processors() { return AvailableProcessors(); }

TklJLSThreadPool::TklJLSThreadPool(int32_t threads)
    : FLaneSeconds(static_cast<size_t>(std::max(threads, 1))), FLastSeconds(FLaneSeconds.size())
{
    for (int32_t lane = 1; lane < threads; ++lane)
        FWorkers.emplace_back([this, lane] { work(lane); });
}

TklJLSThreadPool::~TklJLSThreadPool()
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    for (std::thread& worker : FWorkers)
        worker.join();
}

void TklJLSThreadPool::Run(int32_t count, const std::function<void(int32_t, int32_t)>& task)
{
    std::fill(FLastSeconds.begin(), FLastSeconds.end(), 0.0);
    if (count <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        std::fill(FLaneSeconds.begin(), FLaneSeconds.end(), 0.0);
        FTask = &task;
        FCount = count;
        FNext = 0;
        FBusy = 0;
        FErrorIndex = -1;
        FError = nullptr;
        ++FGeneration;
    }
    FWake.notify_all();
    take_tasks(0);
    std::unique_lock<std::mutex> lock(FMutex);
    FDone.wait(lock, [this] { return FNext >= FCount && FBusy == 0; });
    FTask = nullptr;
    // A lane that took no task may still add its moment awake after this: ignored.
    FLastSeconds = FLaneSeconds;
    if (FError)
        std::rethrow_exception(std::exchange(FError, nullptr));
}

void TklJLSThreadPool::take_tasks(int32_t lane)
{
    const double start = ThreadCpuSeconds();
    std::unique_lock<std::mutex> lock(FMutex);
    while (FTask && FNext < FCount) {
        const int32_t index = FNext++;
        ++FBusy;
        const auto* task = FTask;
        lock.unlock();
        std::exception_ptr error;
        try {
            (*task)(index, lane);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && (FErrorIndex < 0 || index < FErrorIndex)) {
            FErrorIndex = index;
            FError = error;
        }
        if (--FBusy == 0 && FNext >= FCount)
            FDone.notify_all();
    }
    // Still under the lock, so that Run's caller, who takes it last, sees every lane's share.
    FLaneSeconds[static_cast<size_t>(lane)] += ThreadCpuSeconds() - start;
}

void TklJLSThreadPool::work(int32_t lane)
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
            if (FStop)
                return;
            seen = FGeneration;
        }
        take_tasks(lane);
    }
}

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
