#pragma once
// The process's coding threads: pools started on the first run that can use them and kept for
// later runs, so that coding many images, through any number of objects or one-call functions,
// starts threads once. A run leases a pool for its duration; runs on other threads at the same
// time lease pools of their own, and return them for the next.
#include <cstdint>
#include <memory>

#include "codec/klJLSThreadPool.h"

namespace jls_internal {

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
