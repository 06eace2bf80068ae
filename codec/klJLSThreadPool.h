#pragma once
// The process's coding threads, for coding parts of one image side by side: restart intervals,
// stripes and plane-by-plane scans. Pools are started by the first run that can use them and
// kept, idle, for later runs of any codec object, so that coding many images starts threads
// once; a run leases a pool for its duration (TPoolLease), runs on other threads at the same
// time lease pools of their own. The only locking is per task handed out, never per sample.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace jls_internal {

// The processors this process may run on (its affinity mask), at least 1.
int32_t available_processors();

class TklJLSThreadPool {
public:
    // `threads` counts the calling thread too: a pool of 1 starts no thread.
    explicit TklJLSThreadPool(int32_t threads);
    ~TklJLSThreadPool();
    TklJLSThreadPool(const TklJLSThreadPool&) = delete;
    TklJLSThreadPool& operator=(const TklJLSThreadPool&) = delete;

    int32_t Threads() const { return static_cast<int32_t>(FWorkers.size()) + 1; }

    // Calls task(i, lane) for every i in [0, count), lowest indices first, on the pool's threads
    // and the caller's; returns when all are done. `lane` (0 to Threads() - 1) names the thread,
    // so that a task may use state of its own without locking. When tasks raise, every task
    // still runs to its end and the error of the lowest index is raised again here.
    void Run(int32_t count, const std::function<void(int32_t, int32_t)>& task);
    // Processor seconds each lane spent taking and running the last Run's tasks, lane 0's
    // (the caller's) first: the clock is read once per lane and Run, not per task.
    const std::vector<double>& LaneSeconds() const { return FLastSeconds; }

private:
    void work(int32_t lane);
    void take_tasks(int32_t lane);

    std::vector<std::thread> FWorkers;
    std::mutex FMutex;
    std::condition_variable FWake, FDone;
    const std::function<void(int32_t, int32_t)>* FTask = nullptr;
    int32_t FCount = 0;
    int32_t FNext = 0;
    int32_t FBusy = 0;
    uint64_t FGeneration = 0;
    bool FStop = false;
    int32_t FErrorIndex = -1;
    std::exception_ptr FError;
    // Written by each lane under the lock as it leaves a Run, copied for the caller at its end.
    std::vector<double> FLaneSeconds, FLastSeconds;
};

// A pool of the process's, held for one run and returned to the idle pools after it.
class TPoolLease {
public:
    // No pool for one thread.
    explicit TPoolLease(int32_t threads);
    ~TPoolLease();
    TPoolLease(const TPoolLease&) = delete;
    TPoolLease& operator=(const TPoolLease&) = delete;

    TklJLSThreadPool* Pool() const { return FPool.get(); }

private:
    std::unique_ptr<TklJLSThreadPool> FPool;
};

}  // namespace jls_internal
