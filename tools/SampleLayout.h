#pragma once
// Samples between an image file's layout and the codec's: another MAXVAL, or one plane per
// component as plane-by-plane coding reads and writes them.
#include <cstdint>
#include <vector>

#include "ImageFile.h"

// The same image with another MAXVAL, its samples moved to the matching width. Raises
// EDataError when a sample lies above the new MAXVAL.
TRawImage WithMAXVAL(const TRawImage& image, int32_t maxval);

std::vector<uint8_t> InterleavedToPlanes(const TRawImage& image);
std::vector<uint8_t> PlanesToInterleaved(const std::vector<uint8_t>& planes, int32_t width, int32_t height,
                                         int32_t components, int bytesPerSample);
