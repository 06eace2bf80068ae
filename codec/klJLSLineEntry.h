/*
 * Picks the coder's template instance for a line's sample width, with one branch per line so that
 * the sample loops need none. The single-component functions take the width from their caller and
 * fix the stride at 1, while the interleaved ones read it from info.bpp16.
 */
#pragma once
// The line routines on the codec's own line layout (a line's samples from position 5, or a
// pixel-interleaved line's from position 4 + c), for either coder.
#include "klJLSGlobal.h"

template <class Coder>
void encode_component_line(Coder& coder, bool wide, Pixel* psl, Pixel* sl, int32_t no, int32_t color)
{
    if (wide)
        coder.template encode_line<true, 1>(psl + 5, sl + 5, no, color, 1);
    else
        coder.template encode_line<false, 1>(psl + 5, sl + 5, no, color, 1);
}

template <class Coder>
void decode_component_line(Coder& coder, bool wide, Pixel* psl, Pixel* sl, int32_t no, int32_t color)
{
    // PowerOfTwo stays at its default of true, so the lossless decoder reduces samples with a
    // mask.
    if (wide)
        coder.template decode_line<true, 1>(psl + 5, sl + 5, no, color, 1);
    else
        coder.template decode_line<false, 1>(psl + 5, sl + 5, no, color, 1);
}

template <class Coder>
void encode_interleaved_line(Coder& coder, const TImageInfo& info, Pixel* psl, Pixel* sl, int32_t no)
{
    // The coder counts pixels, not samples: no = 12 with c = 3 gives 4 pixels, from position 7.
    const int32_t c = info.components;
    if (info.bpp16)
        coder.template encode_pixel_line<true, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
    else
        coder.template encode_pixel_line<false, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
}

template <class Coder>
void decode_interleaved_line(Coder& coder, const TImageInfo& info, Pixel* psl, Pixel* sl, int32_t no)
{
    const int32_t c = info.components;
    if (info.bpp16)
        coder.template decode_pixel_line<true, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
    else
        coder.template decode_pixel_line<false, 0>(psl + 4 + c, sl + 4 + c, no / c, c);
}
