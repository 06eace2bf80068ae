/*
 * Makes test images and lays them out in memory as a jls_format describes, for calls to the C API.
 * MakeImage gives samples ordered by row, column and component; ToBuffer spreads them over a
 * caller's buffer and FromBuffer gathers them again. These two compute the same offsets and must
 * change together, or a round trip would compare the wrong samples. ParamsFor and Encode complete
 * the path from an image to a stream.
 */
#pragma once
// Images and calls shared by the API tests.
#include <jls/jls.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace api_test {

// Smooth ramps with some texture: runs, small and large errors all occur.
inline TestImage MakeImage(int width, int height, int components, int maxval, unsigned seed = 1)
{
    TestImage image{width, height, components, maxval, {}};
    // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform. It
    // advances for each sample, used or not, so the noise at a position does not depend on the
    // pattern around it.
    uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                state = state * 1664525u + 1013904223u;
                // For an 8 x 6 grey image of maxval 255 the last sample is 17 * 255 / 60 = 72.
                // From the fourth component on the ramp can pass maxval, which the minimum below
                // catches.
                const int64_t ramp = static_cast<int64_t>(x + 2 * y + 17 * c) * maxval / (width + 2 * height + 40);
                // The top four bits give 0 to 15; the low bits of such a generator repeat after
                // short periods.
                const int64_t noise = (x / 4 + y / 3) % 3 == 0 ? static_cast<int64_t>(state >> 28) : 0;
                image.samples.push_back(static_cast<uint16_t>(std::min<int64_t>(maxval, ramp + noise)));
            }
    return image;
}

// The image in a caller's buffer of the given format.
inline std::vector<uint8_t> ToBuffer(const TestImage& image, const jls_format& format)
{
    const size_t sampleBytes = static_cast<size_t>(format.sample_bytes);
    const size_t w = static_cast<size_t>(image.width);
    const size_t h = static_cast<size_t>(image.height);
    const size_t comps = static_cast<size_t>(image.components);
    const bool planar = format.layout == JLS_LAYOUT_PLANAR;
    const size_t row = (planar ? w : w * comps) * sampleBytes;
    // A stride of 0 in the format means rows without padding.
    const size_t stride = format.stride ? format.stride : row;
    // The fill marks padding, so a test can see whether it was written to or taken for samples.
    // The last row is given its padding too.
    std::vector<uint8_t> buffer(stride * h * (planar ? comps : 1), 0xEE);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < comps; ++c) {
                const uint16_t value =
                    image.at(static_cast<int>(x), static_cast<int>(y), static_cast<int>(c));
                // Planes follow each other and share one stride. With h = 2 and stride 6, one-byte
                // sample x = 2, y = 1 of component 1 lies at (1 * 2 + 1) * 6 + 2 = 20.
                const size_t offset = planar ? (c * h + y) * stride + x * sampleBytes
                                             : y * stride + (x * comps + c) * sampleBytes;
                // Two-byte samples are copied in the machine's byte order. An odd stride can put
                // them at odd addresses, which memcpy allows and a uint16_t pointer would not.
                if (sampleBytes == 1)
                    buffer[offset] = static_cast<uint8_t>(value);
                else
                    std::memcpy(&buffer[offset], &value, 2);
            }
    return buffer;
}

// The values a caller's buffer holds, read back as an image of `shape`'s size.
inline TestImage FromBuffer(const std::vector<uint8_t>& buffer, const jls_format& format, const TestImage& shape)
{
    // Takes the size and the sample count from `shape`; the loops then overwrite every sample.
    TestImage image = shape;
    const size_t sampleBytes = static_cast<size_t>(format.sample_bytes);
    const size_t w = static_cast<size_t>(image.width);
    const size_t h = static_cast<size_t>(image.height);
    const size_t comps = static_cast<size_t>(image.components);
    const bool planar = format.layout == JLS_LAYOUT_PLANAR;
    const size_t row = (planar ? w : w * comps) * sampleBytes;
    const size_t stride = format.stride ? format.stride : row;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (size_t c = 0; c < comps; ++c) {
                const size_t offset = planar ? (c * h + y) * stride + x * sampleBytes
                                             : y * stride + (x * comps + c) * sampleBytes;
                uint16_t value = buffer[offset];
                if (sampleBytes == 2)
                    std::memcpy(&value, &buffer[offset], 2);
                image.samples[(y * w + x) * comps + c] = value;
            }
    return image;
}

inline jls_params ParamsFor(const TestImage& image, int near = 0, jls_interleave interleave = JLS_INTERLEAVE_NONE)
{
    // Fields not set below stay zero, among them the colour transform.
    jls_params params{};
    params.width = image.width;
    params.height = image.height;
    params.components = image.components;
    params.maxval = image.maxval;
    params.near = near;
    params.interleave = interleave;
    return params;
}

struct Encoded {
    jls_status status = JLS_OK;
    std::vector<uint8_t> stream;
};

// Encodes with the one-call function into a buffer of the bound's size.
inline Encoded Encode(const jls_params& params, const std::vector<uint8_t>& pixels, const jls_format& format)
{
    Encoded encoded;
    // The bound is 0 for parameters the library refuses. The call is then made with an empty
    // stream buffer, and its status tells why.
    encoded.stream.resize(jls_encode_bound(&params));
    // Starts at 0 so that a call failing before it reports a size leaves an empty stream.
    size_t written = 0;
    encoded.status = jls_encode(&params, pixels.data(), pixels.size(), &format, encoded.stream.data(),
                                encoded.stream.size(), &written);
    encoded.stream.resize(written);
    return encoded;
}

}  // namespace api_test
