#include "klJLSLossless.h"

#include "klJLSLineEntry.h"

void TklJLSLossless::lossless_doscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color)
{
    encode_component_line(*this, FImageInfo->bpp16, psl, sl, no, color);
}

int32_t TklJLSLossless::lossless_undoscanline(PPixelArray psl, PPixelArray sl, int32_t no, int32_t color)
{
    decode_component_line(*this, FImageInfo->bpp16, psl, sl, no, color);
    return 0;
}

void TklJLSLossless::lossless_doscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no)
{
    encode_interleaved_line(*this, *FImageInfo, psl, sl, no);
}

int32_t TklJLSLossless::lossless_undoscanline_pixel(PPixelArray psl, PPixelArray sl, int32_t no)
{
    decode_interleaved_line(*this, *FImageInfo, psl, sl, no);
    return 0;
}
