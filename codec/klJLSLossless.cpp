#include "klJLSLossless.h"

void TklJLSLossless::lossless_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color)
{
    if (FImageInfo->bpp16)
        encode_line<true, 1>(psl + 5, sl + 5, no, color, 1);
    else
        encode_line<false, 1>(psl + 5, sl + 5, no, color, 1);
}

int32_t TklJLSLossless::lossless_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color)
{
    if (FImageInfo->bpp16)
        decode_line<true, 1>(psl + 5, sl + 5, no, color, 1);
    else
        decode_line<false, 1>(psl + 5, sl + 5, no, color, 1);
    return 0;
}

void TklJLSLossless::lossless_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no)
{
    const int32_t c = FImageInfo->components;
    if (FImageInfo->bpp16)
        encode_pixel_line<true, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
    else
        encode_pixel_line<false, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
}

int32_t TklJLSLossless::lossless_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no)
{
    const int32_t c = FImageInfo->components;
    if (FImageInfo->bpp16)
        decode_pixel_line<true, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
    else
        decode_pixel_line<false, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
    return 0;
}
