#pragma once
// Rows of samples between a sample buffer's bytes (8-bit, or 16-bit least significant byte
// first) and the coders' lines: plain loops over pointers that never overlap, which the
// compiler turns into vector code.
#include <algorithm>
#include <cstdint>

#include "klJLSGlobal.h"

namespace jls_internal {

// The samples widened into line; returns the largest, so that a row is checked against MAXVAL
// in one comparison.
KL_ROW_LOOP KL_LINE_CLONES inline Pixel widen_row8(Pixel* __restrict line, const uint8_t* __restrict bytes, int32_t n)
{
    uint8_t largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        line[i] = bytes[i];
        largest = std::max(largest, bytes[i]);
    }
    return largest;
}

KL_ROW_LOOP KL_LINE_CLONES inline Pixel widen_row16(Pixel* __restrict line, const uint8_t* __restrict bytes, int32_t n)
{
    Pixel largest = 0;
    for (int32_t i = 0; i < n; ++i) {
        const auto value = static_cast<Pixel>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        line[i] = value;
        largest = std::max(largest, value);
    }
    return largest;
}

// The samples of line written out as bytes; the 8-bit form keeps each sample's low byte.
KL_ROW_LOOP KL_LINE_CLONES inline void narrow_row8(uint8_t* __restrict bytes, const Pixel* __restrict line, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(line[i]);
}

KL_ROW_LOOP KL_LINE_CLONES inline void narrow_row16(uint8_t* __restrict bytes, const Pixel* __restrict line, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(line[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(line[i] >> 8);
    }
}

}  // namespace jls_internal
