// Fuzz target: the decoder on a whole stream.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::RunTarget([&] { fuzzing::DecodeBytes(data, size); });
}
