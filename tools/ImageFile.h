#pragma once
// Images as the codec sees them: a raw sample buffer with its geometry and MAXVAL, read from
// and written to binary PGM/PPM and PNG. Samples of a pixel lie together; a sample takes one
// byte when MAXVAL is at most 255, otherwise two bytes, least significant first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TRawImage {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Components = 0;
    int32_t MAXVAL = 0;
    std::vector<uint8_t> Samples;

    int BytesPerSample() const { return MAXVAL > 255 ? 2 : 1; }
    size_t SampleCount() const
    {
        return static_cast<size_t>(Width) * static_cast<size_t>(Height) * static_cast<size_t>(Components);
    }
    uint16_t Sample(size_t index) const
    {
        if (BytesPerSample() == 1)
            return Samples[index];
        return static_cast<uint16_t>(Samples[2 * index] | Samples[2 * index + 1] << 8);
    }
};

enum class TImageFormat { Pnm, Png };

// The format that a file name's extension asks for (.pgm, .ppm, .pnm, .png, in any case);
// "-" is PNM. Empty for any other name.
std::optional<TImageFormat> ImageFormatFromName(const std::string& fileName);

// Parse and build files in memory. Readers raise EDataError without a file name.
TRawImage ReadPnm(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> WritePnm(const TRawImage& image);
TRawImage ReadPng(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> WritePng(const TRawImage& image);
TRawImage ReadImage(const std::vector<uint8_t>& bytes, TImageFormat format);
std::vector<uint8_t> WriteImage(const TRawImage& image, TImageFormat format);

// The same image with another MAXVAL, its samples moved to the matching width. Raises
// EDataError when a sample lies above the new MAXVAL.
TRawImage WithMAXVAL(const TRawImage& image, int32_t maxval);

// Between pixel-interleaved samples and one plane per component, as plane-by-plane
// coding reads and writes them.
std::vector<uint8_t> InterleavedToPlanes(const TRawImage& image);
std::vector<uint8_t> PlanesToInterleaved(const std::vector<uint8_t>& planes, int32_t width, int32_t height,
                                         int32_t components, int bytesPerSample);
