/*
 * Renders an image's samples as an 8-bit picture and reads single samples or their range. The
 * functions work out the memory layout from the image's record through LayoutOf, so they agree on
 * where a sample lies. Filling first builds a table from sample value to brightness and then only
 * looks samples up. The picture must come from MakeDisplayImage for the same image, because
 * filling relies on its size and format.
 */
#include "Display.h"

#include <algorithm>
#include <vector>

namespace {

struct TLayout {
    // Here bytes is the size of one sample, 1 or 2, and pixels counts those of one component.
    int32_t width, height, components, bytes;
    bool planes;
    int64_t pixels;
};

TLayout LayoutOf(const TklJLSImage& image)
{
    const TklJlsParameters& r = image.Record;
    const int32_t maxval = r.Custom.MAXVAL > 0 ? r.Custom.MAXVAL : 255;
    return {r.Width, r.Height, r.Components, maxval > 255 ? 2 : 1, r.Components > 1 && r.InterleavedMode == 0,
            static_cast<int64_t>(r.Width) * r.Height};
}

template <int Bytes>
inline unsigned SampleAt(const uint8_t* samples, int64_t index)
{
    // The sample size is a template argument, so the choice is made at compile time and costs
    // nothing per pixel.
    if constexpr (Bytes == 1)
        return samples[index];
    else
        return samples[2 * index] | static_cast<unsigned>(samples[2 * index + 1]) << 8;
}

template <int Bytes>
void Fill(QImage& display, const TklJLSImage& image, const TLayout& l, const std::vector<uint8_t>& lut)
{
    const uint8_t* samples = image.Samples.Memory();
    const int shown = l.components >= 3 ? 3 : 1;
    const size_t top = lut.size() - 1;
    // A sample above MAXVAL takes the last entry instead of reading past the table.
    auto map = [&](unsigned sample) { return lut[std::min<size_t>(sample, top)]; };
    for (int32_t y = 0; y < l.height; ++y) {
        uint8_t* line = display.scanLine(y);
        const int64_t first = static_cast<int64_t>(y) * l.width;
        for (int32_t x = 0; x < l.width; ++x) {
            const int64_t pixel = first + x;
            for (int c = 0; c < shown; ++c) {
                // In a 4 by 2 image of three components, the second sample of pixel 5 is at 1 * 8
                // + 5 = 13 in planes and at 5 * 3 + 1 = 16 when interleaved.
                const int64_t index = l.planes ? c * l.pixels + pixel : pixel * l.components + c;
                line[x * shown + c] = map(SampleAt<Bytes>(samples, index));
            }
        }
    }
}

}  // namespace

QImage MakeDisplayImage(const TklJLSImage& image)
{
    if (image.Empty())
        return {};
    const TLayout l = LayoutOf(image);
    return QImage(l.width, l.height, l.components >= 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
}

void FillDisplayImage(QImage& display, const TklJLSImage& image, int32_t low, int32_t high)
{
    if (image.Empty() || display.isNull())
        return;
    const TLayout l = LayoutOf(image);
    // With fewer samples than the record promises, the display stays as it was.
    if (image.Samples.Size() < l.pixels * l.components * l.bytes)
        return;
    const int32_t maxval = image.Record.Custom.MAXVAL > 0 ? image.Record.Custom.MAXVAL : 255;
    std::vector<uint8_t> lut(static_cast<size_t>(maxval) + 1);
    for (int32_t v = 0; v <= maxval; ++v) {
        uint8_t& entry = lut[static_cast<size_t>(v)];
        if (low < high) {
            // Half the window's width is added to round to nearest: for 100..300, value 200 gives
            // (25500 + 100) / 200 = 128. Values outside the window fall below 0 or above 255 and
            // are clamped.
            const int64_t scaled = (static_cast<int64_t>(v - low) * 255 + (high - low) / 2) / (high - low);
            entry = static_cast<uint8_t>(std::clamp<int64_t>(scaled, 0, 255));
        } else {
            entry = ScaleTo8Bits(static_cast<unsigned>(v), maxval);
        }
    }
    if (l.bytes == 1)
        Fill<1>(display, image, l, lut);
    else
        Fill<2>(display, image, l, lut);
}

unsigned SampleAt(const TklJLSImage& image, int32_t x, int32_t y, int32_t c)
{
    const TLayout l = LayoutOf(image);
    const int64_t pixel = static_cast<int64_t>(y) * l.width + x;
    const int64_t index = l.planes ? c * l.pixels + pixel : pixel * l.components + c;
    // Compares the end of the sample, so a two-byte sample counts only when both its bytes are
    // there.
    if ((index + 1) * l.bytes > image.Samples.Size())
        return 0;
    return l.bytes == 1 ? SampleAt<1>(image.Samples.Memory(), index) : SampleAt<2>(image.Samples.Memory(), index);
}

void SampleRange(const TklJLSImage& image, int32_t& lowest, int32_t& highest)
{
    lowest = highest = 0;
    if (image.Empty())
        return;
    const TLayout l = LayoutOf(image);
    // Looks only at samples that are really there when the buffer is shorter than the record says.
    const int64_t count = std::min<int64_t>(l.pixels * l.components, image.Samples.Size() / l.bytes);
    const uint8_t* samples = image.Samples.Memory();
    // The extremes start reversed, so the first sample sets both; without any samples the results
    // stay 0.
    unsigned lo = 0xFFFF, hi = 0;
    for (int64_t i = 0; i < count; ++i) {
        const unsigned v = l.bytes == 1 ? SampleAt<1>(samples, i) : SampleAt<2>(samples, i);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (count > 0) {
        lowest = static_cast<int32_t>(lo);
        highest = static_cast<int32_t>(hi);
    }
}
