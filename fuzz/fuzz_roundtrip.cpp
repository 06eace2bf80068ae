// Fuzz target: encode a small image with fuzzed parameters, decode it, compare.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::RunTarget([&] { fuzzing::RoundTrip(data, size); });
}
