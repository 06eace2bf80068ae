#pragma once
// What the format readers share between them and with the file reader.
#include <cstdint>

#include "ImageFile.h"

struct TPnmHeader {
    int64_t Width = 0;
    int64_t Height = 0;
    int64_t MAXVAL = 0;
    int32_t Components = 0;
    bool Plain = false;
    bool Pam = false;
    // A PAM with alpha read with DropAlpha: the raster holds one more sample per pixel.
    bool AlphaToDrop = false;
    size_t RasterStart = 0;

    size_t RasterBytes() const
    {
        return static_cast<size_t>(Width) * Height * (Components + (AlphaToDrop ? 1 : 0)) * (MAXVAL > 255 ? 2 : 1);
    }
};

// Raises EImageFileError (OverPixelLimit) when width x height exceeds options.MaxPixels.
void CheckPixelLimit(int64_t width, int64_t height, const TReadOptions& options);

// The header of any PNM; refuses a size or maxval out of range, and one past the pixel limit.
TPnmHeader ReadPnmHeader(const uint8_t* data, size_t size, const TReadOptions& options);

// A binary raster read as it lies in the file: to host order, alpha dropped, samples checked.
void FinishBinaryRaster(TRawImage& image, bool alphaToDrop);
