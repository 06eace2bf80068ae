// Fuzz target: the C API driven with fuzzed formats, strides, parameters and stream bytes.
#include "ApiHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::RunTarget([&] { fuzzing::DriveApi(data, size); });
}
