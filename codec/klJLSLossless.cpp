/*
 * Hands whole scan lines to the shared line drivers, passing the coder itself and the scan's image
 * information, so the coding state stays in those objects from one line to the next.
 */
#include "klJLSLossless.h"

namespace jls_internal {

void TklJLSLossless::lossless_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color, int32_t stride)
{
    encode_scanline_with(*this, *FImageInfo, psl, sl, no, color, stride);
}

int32_t TklJLSLossless::lossless_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color,
                                              int32_t stride)
{
    decode_scanline_with(*this, *FImageInfo, psl, sl, no, color, stride);
    // The constant 0 tells a caller nothing about damaged data.
    return 0;
}

void TklJLSLossless::lossless_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no)
{
    encode_pixel_scanline_with(*this, *FImageInfo, psl, sl, no);
}

int32_t TklJLSLossless::lossless_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no)
{
    decode_pixel_scanline_with(*this, *FImageInfo, psl, sl, no);
    return 0;
}

}  // namespace jls_internal
