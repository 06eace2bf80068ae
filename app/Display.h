#pragma once
// The picture shown for an image's samples, built straight from them: no bitmap in between,
// so the window holds the samples and this one image.
#include <QImage>
#include <cstdint>

#include "bridge/klJLSHelper.h"

// Grey images (and any with fewer than three components, by their first) as 8-bit grey,
// others as red, green, blue from their first three components; null for an empty image.
QImage MakeDisplayImage(const TklJLSImage& image);

// Fills display, made by MakeDisplayImage for image, with the samples mapped onto 0..255:
// low..high stretched to black..white when low < high, else the full range as ScaleTo8Bits.
void FillDisplayImage(QImage& display, const TklJLSImage& image, int32_t low = 0, int32_t high = 0);

// The sample of component c at pixel x, y; the caller keeps them within the image.
unsigned SampleAt(const TklJLSImage& image, int32_t x, int32_t y, int32_t c);

// The smallest and largest sample over every component.
void SampleRange(const TklJLSImage& image, int32_t& lowest, int32_t& highest);
