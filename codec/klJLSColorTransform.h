#pragma once
// The colour transforms that some writers code RGB images through, announced by an APP8
// "mrfx" segment: each maps a pixel's R, G, B to three components modulo the alphabet and back
// exactly. Not part of the standard; transformed samples decode to the transformed values.
#include <cstdint>

namespace jls_internal {

// Transforms 1 to 3; 0 is none.
constexpr int32_t LAST_COLOR_TRANSFORM = 3;

// Why a stream's transform cannot be undone, or null when it can: the transforms work on three
// components, modulo an alphabet of 2^n values, and only losslessly (near-lossless errors would
// spread over the other components).
const char* color_transform_refusal(int32_t transform, int32_t components, int32_t maxval, int32_t NEAR);

// Transforms (or, `inverse`, undoes) a whole sample buffer of width x height pixels of three
// components: pixel-interleaved, or three planes one after the other (`planar`); samples of 1
// byte, or of 2 bytes least significant first.
void color_transform_buffer(bool inverse, int32_t transform, int32_t maxval, int32_t sampleBytes, bool planar,
                            uint8_t* buffer, int64_t width, int64_t height);

}  // namespace jls_internal
