#include "SampleLayout.h"

#include <cstring>

#include "ToolErrors.h"

TRawImage WithMAXVAL(const TRawImage& image, int32_t maxval)
{
    TRawImage result = image;
    result.MAXVAL = maxval;
    const size_t count = image.SampleCount();
    if (result.BytesPerSample() != image.BytesPerSample())
        result.Samples.assign(count * result.BytesPerSample(), 0);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t value = image.Sample(i);
        if (value > maxval)
            throw EDataError("sample value " + std::to_string(value) + " above MAXVAL " + std::to_string(maxval));
        if (result.BytesPerSample() == 1) {
            result.Samples[i] = static_cast<uint8_t>(value);
        } else {
            std::memcpy(&result.Samples[2 * i], &value, 2);
        }
    }
    return result;
}

std::vector<uint8_t> InterleavedToPlanes(const TRawImage& image)
{
    const size_t pixels = static_cast<size_t>(image.Width) * image.Height;
    const size_t components = image.Components;
    const size_t bytes = image.BytesPerSample();
    std::vector<uint8_t> planes(image.Samples.size());
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < components; ++c)
            std::memcpy(&planes[(c * pixels + p) * bytes], &image.Samples[(p * components + c) * bytes], bytes);
    return planes;
}

std::vector<uint8_t> PlanesToInterleaved(const std::vector<uint8_t>& planes, int32_t width, int32_t height,
                                         int32_t components, int bytesPerSample)
{
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t count = static_cast<size_t>(components);
    const size_t bytes = bytesPerSample;
    std::vector<uint8_t> samples(planes.size());
    for (size_t p = 0; p < pixels; ++p)
        for (size_t c = 0; c < count; ++c)
            std::memcpy(&samples[(p * count + c) * bytes], &planes[(c * pixels + p) * bytes], bytes);
    return samples;
}
