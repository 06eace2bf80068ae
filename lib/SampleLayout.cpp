/*
 * Computes where samples lie in a buffer, copies images between two such layouts and finds their
 * largest sample. A layout is made once from a geometry, with every size checked for overflow; the
 * copying and scanning loops then index by its starts, strides and step without further checks.
 * They therefore need a valid layout made for the same geometry, and buffers of at least its size.
 * Sample width and byte order are settled before the copy loops start, by choosing a template
 * instance.
 */
#include "SampleLayout.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "klJLSRows.h"

namespace jls_internal {

namespace {

// Goes through memcpy because a caller's stride or start may leave a 16-bit sample at an odd
// address, where a direct read through a cast pointer is undefined.
template <typename Sample>
Sample load(const uint8_t* p)
{
    Sample value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename Sample>
void store(uint8_t* p, Sample value)
{
    std::memcpy(p, &value, sizeof value);
}

// The shift is done in int, and the cast drops what rises above 16 bits: 0x1234 becomes 0x123412,
// then 0x3412.
uint16_t swap_bytes(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }

// A little-endian buffer on a big-endian host has its 16-bit samples swapped.
bool swapped(const TLayout& layout)
{
    return layout.sampleBytes == 2 && layout.order == TByteOrder::LittleEndian &&
           std::endian::native == std::endian::big;
}

// The swap choices are template parameters so that the inner loop carries no test for them.
// Returns the largest value as read, before any narrowing: a 16-bit 300 stored into 8 bits becomes
// 44, but 300 is returned, which lets a caller detect the loss.
template <typename In, typename Out, bool SwapIn, bool SwapOut>
uint32_t copy_plane_rows(const TGeometry& geometry, const uint8_t* source, const TLayout& from, uint8_t* target,
                         const TLayout& to)
{
    uint32_t largest = 0;
    const size_t components = static_cast<size_t>(geometry.Components());
    // Without components max_element would return the end iterator, which must not be
    // dereferenced.
    if (components == 0)
        return largest;
    const size_t rows = static_cast<size_t>(*std::max_element(geometry.heights.begin(), geometry.heights.end()));
    // Row by row, each component in turn: an interleaved row is read or written while in cache.
    for (size_t y = 0; y < rows; ++y) {
        for (size_t c = 0; c < components; ++c) {
            // Subsampled planes are shorter: with heights 4 and 2, rows 2 and 3 copy the first
            // component only.
            if (y >= static_cast<size_t>(geometry.heights[c]))
                continue;
            const size_t w = static_cast<size_t>(geometry.widths[c]);
            const uint8_t* in = source + from.start[c] + y * from.rowStride[c];
            uint8_t* out = target + to.start[c] + y * to.rowStride[c];
            const size_t inStep = from.step;
            const size_t outStep = to.step;
            for (size_t x = 0; x < w; ++x) {
                uint32_t value = load<In>(in + x * inStep);
                if constexpr (SwapIn)
                    value = swap_bytes(static_cast<uint16_t>(value));
                // Taken between the two swaps, while the value is in host order; swapped bytes
                // would compare wrongly.
                largest = std::max(largest, value);
                if constexpr (SwapOut)
                    store<Out>(out + x * outStep, static_cast<Out>(swap_bytes(static_cast<uint16_t>(value))));
                else
                    store<Out>(out + x * outStep, static_cast<Out>(value));
            }
        }
    }
    return largest;
}

// Turns the run-time byte orders into one of the four compiled loops.
template <typename In, typename Out>
uint32_t copy_with_order(const TGeometry& geometry, const uint8_t* source, const TLayout& from, uint8_t* target,
                         const TLayout& to)
{
    const bool swapIn = swapped(from);
    const bool swapOut = swapped(to);
    if (swapIn && swapOut)
        return copy_plane_rows<In, Out, true, true>(geometry, source, from, target, to);
    if (swapIn)
        return copy_plane_rows<In, Out, true, false>(geometry, source, from, target, to);
    if (swapOut)
        return copy_plane_rows<In, Out, false, true>(geometry, source, from, target, to);
    return copy_plane_rows<In, Out, false, false>(geometry, source, from, target, to);
}

}  // namespace

TGeometry TGeometry::Full(int32_t width, int32_t height, int32_t components)
{
    TGeometry geometry;
    geometry.width = width;
    geometry.height = height;
    geometry.widths.assign(static_cast<size_t>(components), width);
    geometry.heights.assign(static_cast<size_t>(components), height);
    return geometry;
}

TLayout TLayout::Make(const TGeometry& geometry, int32_t sampleBytes, TByteOrder order, bool planar, size_t stride)
{
    TLayout layout;
    layout.sampleBytes = sampleBytes;
    layout.order = order;
    layout.planar = planar;
    const size_t components = static_cast<size_t>(geometry.Components());
    const size_t bytes = static_cast<size_t>(sampleBytes);
    if (components == 0)
        return layout;
    // Planes placed before the fault was met may already be in the vectors; clearing them is what
    // makes Valid() false.
    const auto refuse = [&](TLayoutFault why) {
        layout.start.clear();
        layout.rowStride.clear();
        layout.size = 0;
        layout.fault = why;
        return layout;
    };
    // `height` rows of `width` samples from `offset`, `pitch` apart (0: packed): where the
    // last one ends.
    const auto place = [&](size_t width, size_t height, size_t offset, size_t& pitch, size_t& end) {
        // Ends at the last sample, not at the end of the last stride: 3 rows of 5 two-byte samples
        // with stride 16 give row 10, body 32 and end 42. Expects a height of at least 1, as
        // height - 1 is unsigned.
        size_t row = 0;
        if (!CheckedProduct(width, bytes, row))
            return TLayoutFault::TooLarge;
        pitch = stride ? stride : row;
        if (pitch < row)
            return TLayoutFault::ShortStride;
        size_t body = 0;
        if (!CheckedProduct(height - 1, pitch, body) || !CheckedSum(offset, body, end) || !CheckedSum(end, row, end))
            return TLayoutFault::TooLarge;
        return TLayoutFault::None;
    };
    size_t end = 0;
    if (!planar) {
        size_t samples = 0;
        size_t rowStride = 0;
        const TLayoutFault fault = CheckedProduct(static_cast<size_t>(geometry.width), components, samples)
                                       ? place(samples, static_cast<size_t>(geometry.height), 0, rowStride, end)
                                       : TLayoutFault::TooLarge;
        if (fault != TLayoutFault::None)
            return refuse(fault);
        // Components share one stride and differ only in their start: three 8-bit components get
        // step 3 and starts 0, 1 and 2.
        layout.step = components * bytes;
        for (size_t c = 0; c < components; ++c) {
            layout.start.push_back(c * bytes);
            layout.rowStride.push_back(rowStride);
        }
    } else {
        layout.step = bytes;
        size_t offset = 0;
        for (size_t c = 0; c < components; ++c) {
            size_t rowStride = 0;
            const TLayoutFault fault =
                place(static_cast<size_t>(geometry.widths[c]), static_cast<size_t>(geometry.heights[c]), offset,
                      rowStride, end);
            if (fault != TLayoutFault::None)
                return refuse(fault);
            layout.start.push_back(offset);
            layout.rowStride.push_back(rowStride);
            // The next plane starts a whole stride after this one's last row starts.
            const size_t row = static_cast<size_t>(geometry.widths[c]) * bytes;
            // Here end - row is the start of the last row: with end 42, row 10 and stride 16 the
            // next plane begins at 32 + 16 = 48. The last plane is left out, so that an offset
            // nobody uses cannot refuse a layout that fits.
            if (c + 1 < components && !CheckedSum(end - row, rowStride, offset))
                return refuse(TLayoutFault::TooLarge);
        }
    }
    if (end > static_cast<size_t>(PTRDIFF_MAX))
        return refuse(TLayoutFault::TooLarge);
    layout.size = end;
    return layout;
}

// Compares where bytes lie and what they mean, not how the layout was asked for. Byte order is
// ignored for single bytes, and on a little-endian host both orders match. The planar flag is not
// compared, so one component laid out either way is the same.
bool TLayout::SameAs(const TLayout& other) const
{
    return sampleBytes == other.sampleBytes && (sampleBytes == 1 || swapped(*this) == swapped(other)) &&
           start == other.start && rowStride == other.rowStride && step == other.step;
}

// A sample size other than 1 is handled as 2 bytes.
uint32_t CopySamples(const TGeometry& geometry, const uint8_t* source, const TLayout& from, uint8_t* target,
                     const TLayout& to)
{
    if (from.sampleBytes == 1)
        return to.sampleBytes == 1 ? copy_with_order<uint8_t, uint8_t>(geometry, source, from, target, to)
                                   : copy_with_order<uint8_t, uint16_t>(geometry, source, from, target, to);
    return to.sampleBytes == 1 ? copy_with_order<uint16_t, uint8_t>(geometry, source, from, target, to)
                               : copy_with_order<uint16_t, uint16_t>(geometry, source, from, target, to);
}

// The largest of `count` samples that follow one another: a plain loop the compiler turns
// into vector code.
template <typename Sample>
KL_ROW_LOOP KL_LINE_CLONES uint32_t largest_of_run(const uint8_t* __restrict in, size_t count)
{
    // Kept in the sample's own type, so the comparison needs no widening. The samples are read in
    // host order, so swapped layouts must not come here.
    Sample largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, load<Sample>(in + i * sizeof(Sample)));
    return largest;
}

// Takes the fastest of three routes the layout allows: whole pixel rows, single-component rows, or
// one sample at a time.
uint32_t LargestSample(const TGeometry& geometry, const uint8_t* source, const TLayout& layout)
{
    uint32_t largest = 0;
    const bool swap = swapped(layout);
    const size_t sampleBytes = static_cast<size_t>(layout.sampleBytes);
    const auto run = [&](const uint8_t* in, size_t count) {
        largest = std::max(largest, sampleBytes == 1 ? largest_of_run<uint8_t>(in, count)
                                                     : largest_of_run<uint16_t>(in, count));
    };
    // Rows whose samples follow one another are taken whole: a plane's rows, or the rows of
    // an image interleaved without gaps, every component at once.
    const int32_t components = geometry.Components();
    // A step of exactly one pixel is not enough: the components must also start one sample apart
    // and share stride and size, or a run would read bytes that belong to no sample. Three 8-bit
    // components pass with step 3 and starts 0, 1 and 2; three planes have step 1 and fail at
    // once.
    bool packed = !swap && layout.step == sampleBytes * static_cast<size_t>(components);
    for (int32_t c = 0; packed && c < components; ++c) {
        const size_t ci = static_cast<size_t>(c);
        packed = layout.start[ci] == layout.start[0] + ci * sampleBytes &&
                 layout.rowStride[ci] == layout.rowStride[0] && geometry.widths[ci] == geometry.widths[0] &&
                 geometry.heights[ci] == geometry.heights[0];
    }
    if (packed) {
        // Each row is a separate run, so padding between rows is never taken for samples.
        for (size_t y = 0; y < static_cast<size_t>(geometry.heights[0]); ++y)
            run(source + layout.start[0] + y * layout.rowStride[0],
                static_cast<size_t>(geometry.widths[0]) * static_cast<size_t>(components));
        return largest;
    }
    for (int32_t c = 0; c < components; ++c) {
        const size_t ci = static_cast<size_t>(c);
        for (size_t y = 0; y < static_cast<size_t>(geometry.heights[ci]); ++y) {
            const uint8_t* in = source + layout.start[ci] + y * layout.rowStride[ci];
            // Planes fail the packed test when there are several, yet each row is still contiguous
            // and can go through the fast loop.
            if (!swap && layout.step == sampleBytes) {
                run(in, static_cast<size_t>(geometry.widths[ci]));
                continue;
            }
            // Left for swapped samples and for components with others or gaps between their
            // samples.
            for (size_t x = 0; x < static_cast<size_t>(geometry.widths[ci]); ++x) {
                uint32_t value = layout.sampleBytes == 1 ? in[x * layout.step] : load<uint16_t>(in + x * layout.step);
                if (swap)
                    value = swap_bytes(static_cast<uint16_t>(value));
                largest = std::max(largest, value);
            }
        }
    }
    return largest;
}

}  // namespace jls_internal
