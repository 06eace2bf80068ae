/*
 * Gives an image another MAXVAL without rescaling: values stay as they are and only their storage
 * changes between one and two bytes.
 */
#include "SampleLayout.h"

#include <cstring>

#include "ToolErrors.h"

TRawImage WithMAXVAL(const TRawImage& image, int32_t maxval)
{
    TRawImage result = image;
    result.MAXVAL = maxval;
    const size_t count = image.SampleCount();
    if (result.BytesPerSample() != image.BytesPerSample())
        result.Samples.assign(count * static_cast<size_t>(result.BytesPerSample()), 0);
    for (size_t i = 0; i < count; ++i) {
        // Read from the untouched source, as result may already be resized. A value of 300 is
        // refused for MAXVAL 255.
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
