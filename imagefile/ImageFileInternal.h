#pragma once
// What the format readers share between them and with the file reader.
#include <cstdint>
#include <vector>

#include "ImageFile.h"

struct TPnmHeader {
    int64_t Width = 0;
    int64_t Height = 0;
    int64_t MAXVAL = 0;
    int32_t Components = 0;
    bool Plain = false;
    bool Pam = false;
    // PBM: one bit a pixel, 1 black; read as MAXVAL 1 with 1 white.
    bool Bitmap = false;
    // A PAM with alpha read with DropAlpha: the raster holds one more sample per pixel.
    bool AlphaToDrop = false;
    size_t RasterStart = 0;

    size_t RasterBytes() const
    {
        if (Bitmap)
            return (static_cast<size_t>(Width) + 7) / 8 * static_cast<size_t>(Height);
        return static_cast<size_t>(Width) * static_cast<size_t>(Height) *
               static_cast<size_t>(Components + (AlphaToDrop ? 1 : 0)) * (MAXVAL > 255 ? 2u : 1u);
    }
};

// Raises EImageFileError (OverPixelLimit) when width x height exceeds options.MaxPixels.
void CheckPixelLimit(int64_t width, int64_t height, const TReadOptions& options);

// The header of any PNM; refuses a size or maxval out of range, and one past the pixel limit.
TPnmHeader ReadPnmHeader(const uint8_t* data, size_t size, const TReadOptions& options);

// TIFF through libtiff: 8- and 16-bit grey and RGB, in strips or tiles.
TRawImage ReadTiff(const uint8_t* data, size_t size, const TReadOptions& options);
bool IsTiff(const uint8_t* data, size_t size);

// The "# KEYWORD: TEXT" comments of a PNM header.
std::vector<TImageText> ReadPnmText(const uint8_t* data, size_t size);
// The tEXt chunks before a PNG's image data.
std::vector<TImageText> ReadPngText(const uint8_t* data, size_t size);

// A binary raster read as it lies in the file: to host order, alpha dropped, samples checked.
void FinishBinaryRaster(TRawImage& image, bool alphaToDrop);
