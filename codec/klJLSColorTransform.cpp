/*
 * Maps RGB pixels to and from three decorrelated components, in place. color_transform_refusal()
 * states which streams qualify and must have returned null before color_transform_buffer() runs,
 * since the arithmetic relies on those conditions without testing them again. The buffer function
 * turns the sample layout into three pointers and a step, and the templates then run one loop for
 * planar and interleaved data alike.
 */
#include "klJLSColorTransform.h"

#include <bit>

namespace jls_internal {

namespace {

struct TByteSample {
    static int32_t load(const uint8_t* p) { return *p; }
    static void store(uint8_t* p, int32_t v) { *p = static_cast<uint8_t>(v); }
};

// The codec's sample buffer holds wide samples least significant byte first, on every host.
struct TWideSample {
    static int32_t load(const uint8_t* p) { return p[0] | p[1] << 8; }
    static void store(uint8_t* p, int32_t v)
    {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
};

// Works in place: the three samples are loaded before the first store, so the outputs may
// overwrite them. With maxval 255 and transform 1, R, G, B = 10, 200, 30 become 194, 200, 214, and
// the inverse gives 194 + 200 - 128 = 266, which the mask reduces to 10 again.
template <int32_t Transform, bool Inverse, class Sample>
void transform_pixels(int32_t maxval, uint8_t* c0, uint8_t* c1, uint8_t* c2, int64_t step, int64_t count)
{
    // All arithmetic modulo M = MAXVAL + 1, a power of two: `& mask` reduces.
    const int32_t mask = maxval;
    const int32_t half = (maxval + 1) / 2;
    const int32_t quarter = (maxval + 1) / 4;
    for (int64_t i = 0; i < count; ++i) {
        uint8_t* p0 = c0 + i * step;
        uint8_t* p1 = c1 + i * step;
        uint8_t* p2 = c2 + i * step;
        const int32_t a = Sample::load(p0), b = Sample::load(p1), c = Sample::load(p2);
        int32_t x = 0, y = 0, z = 0;
        if constexpr (!Inverse) {
            const int32_t R = a, G = b, B = c;
            if constexpr (Transform == 1) {
                x = R - G + half, y = G, z = B - G + half;
            } else if constexpr (Transform == 2) {
                x = R - G + half, y = G, z = B - ((R + G) >> 1) + half;
            } else {
                // y and z are reduced before they are summed because the inverse sees only the
                // stored, reduced values; both directions must shift the same sum.
                y = (B - G + half) & mask;
                z = (R - G + half) & mask;
                x = G + ((y + z) >> 2) - quarter;
            }
        } else {
            int32_t R = 0, G = 0, B = 0;
            if constexpr (Transform == 1) {
                G = b, R = a + G - half, B = c + G - half;
            } else if constexpr (Transform == 2) {
                G = b;
                // R is reduced before it enters the average: the forward direction averaged the
                // true R and G, and an unreduced R would shift to another value.
                R = (a + G - half) & mask;
                B = c + ((R + G) >> 1) - half;
            } else {
                G = (a - ((b + c) >> 2) + quarter) & mask;
                B = b + G - half;
                R = c + G - half;
            }
            x = R, y = G, z = B;
        }
        Sample::store(p0, x & mask);
        Sample::store(p1, y & mask);
        Sample::store(p2, z & mask);
    }
}

// Picks the compile-time transform once per buffer, not per pixel. Values other than 1 and 2 run
// transform 3, so 0 must not reach this point.
template <bool Inverse, class Sample>
void transform_pixels(int32_t transform, int32_t maxval, uint8_t* c0, uint8_t* c1, uint8_t* c2, int64_t step,
                      int64_t count)
{
    if (transform == 1)
        transform_pixels<1, Inverse, Sample>(maxval, c0, c1, c2, step, count);
    else if (transform == 2)
        transform_pixels<2, Inverse, Sample>(maxval, c0, c1, c2, step, count);
    else
        transform_pixels<3, Inverse, Sample>(maxval, c0, c1, c2, step, count);
}

}  // namespace

// The returned text completes a sentence that the caller starts with the transform's number.
const char* color_transform_refusal(int32_t transform, int32_t components, int32_t maxval, int32_t NEAR)
{
    if (transform < 1 || transform > LAST_COLOR_TRANSFORM)
        return "is not one this implementation knows";
    if (components != 3)
        return "needs three components";
    // An alphabet of at least 4 keeps `quarter` from becoming 0.
    if (maxval < 3 || !std::has_single_bit(static_cast<uint32_t>(maxval) + 1))
        return "needs a MAXVAL of 2^n - 1";
    if (NEAR != 0)
        return "cannot be undone exactly in near-lossless coding";
    return nullptr;
}

void color_transform_buffer(bool inverse, int32_t transform, int32_t maxval, int32_t sampleBytes, bool planar,
                            uint8_t* buffer, int64_t width, int64_t height)
{
    const int64_t pixels = width * height;
    const int64_t sample = sampleBytes;
    uint8_t* c0 = buffer;
    uint8_t* c1 = planar ? buffer + pixels * sample : buffer + sample;
    uint8_t* c2 = planar ? buffer + 2 * pixels * sample : buffer + 2 * sample;
    const int64_t step = planar ? sample : 3 * sample;
    if (sampleBytes == 1)
        inverse ? transform_pixels<true, TByteSample>(transform, maxval, c0, c1, c2, step, pixels)
                : transform_pixels<false, TByteSample>(transform, maxval, c0, c1, c2, step, pixels);
    else
        inverse ? transform_pixels<true, TWideSample>(transform, maxval, c0, c1, c2, step, pixels)
                : transform_pixels<false, TWideSample>(transform, maxval, c0, c1, c2, step, pixels);
}

}  // namespace jls_internal
