/*
 * Counts the processors in the process's affinity mask and falls back to the hardware's count
 * where the system gives no usable mask.
 */
#include "Processors.h"

#include <bit>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

int32_t AvailableProcessors()
{
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<int32_t>(std::popcount(static_cast<uint64_t>(process)));
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    // The standard library reports 0 when it cannot tell; callers then get 1.
    return hardware > 0 ? static_cast<int32_t>(hardware) : 1;
}
