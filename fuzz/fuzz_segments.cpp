// Fuzz target: the marker-segment readers on the bytes as the decoder's header walk meets them.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzing::RunTarget([&] {
        try {
            fuzzing::WalkSegments(data, size);
        } catch (const ECodecError&) {
            // A malformed segment, refused as it should be.
        }
    });
}
