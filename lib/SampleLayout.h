#pragma once
// Where each sample of an image lies in a buffer: the caller's (8- or 16-bit host-order
// samples, interleaved or planar, any row stride) or the codec's sample buffer (1 byte, or
// 2 bytes least significant first; interleaved or plane after plane). Copies between two
// layouts convert the samples on the way.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jls_internal {

// The size of every component's plane.
struct TGeometry {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> widths;
    std::vector<int32_t> heights;
    int32_t Components() const { return static_cast<int32_t>(widths.size()); }
    // All components at the image's size.
    static TGeometry Full(int32_t width, int32_t height, int32_t components);
};

enum class TByteOrder { Host, LittleEndian };

// Products and sums of sizes that come from a caller or a stream: false when the exact result
// does not fit, so that no wrapped size ever reaches an allocation or a copy.
[[nodiscard]] inline bool CheckedProduct(size_t a, size_t b, size_t& result)
{
    return !__builtin_mul_overflow(a, b, &result);
}
[[nodiscard]] inline bool CheckedSum(size_t a, size_t b, size_t& result)
{
    return !__builtin_add_overflow(a, b, &result);
}

// Why TLayout::Make gave no layout.
enum class TLayoutFault { None, ShortStride, TooLarge };

struct TLayout {
    int32_t sampleBytes = 1;
    TByteOrder order = TByteOrder::Host;
    bool planar = false;
    // Per component: the offset of its first row, the bytes from a row to the next, the bytes
    // from one of its samples to the next.
    std::vector<size_t> start;
    std::vector<size_t> rowStride;
    size_t step = 0;
    // Bytes from the buffer's start to the end of its last sample; at most PTRDIFF_MAX, the
    // largest object a pointer difference can span.
    size_t size = 0;
    TLayoutFault fault = TLayoutFault::None;

    // stride 0 packs rows without gaps. A stride shorter than a row, or a buffer larger than
    // PTRDIFF_MAX bytes, gives an empty layout (no components) with its fault.
    static TLayout Make(const TGeometry& geometry, int32_t sampleBytes, TByteOrder order, bool planar, size_t stride);
    bool Valid() const { return !start.empty(); }
    bool SameAs(const TLayout& other) const;
};

// Copies every sample of `geometry` from `source` laid out as `from` to `target` laid out as
// `to`. Returns the largest sample value seen.
uint32_t CopySamples(const TGeometry& geometry, const uint8_t* source, const TLayout& from, uint8_t* target,
                     const TLayout& to);

// The largest sample of a buffer.
uint32_t LargestSample(const TGeometry& geometry, const uint8_t* source, const TLayout& layout);

}  // namespace jls_internal
